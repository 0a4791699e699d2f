#include "tile_stream_reading.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "document_reader.hpp"
#include "failure.hpp"
#include "tile_parallel_reading.hpp"
#include "tile_spans.hpp"

namespace norv_profile::io::detail {
namespace {

namespace od = simdjson::ondemand;

using norv_package::TileProfile;

// The records of one tile, or nullopt where its text is no tile.
class TileReader {
 public:
  explicit TileReader(simdjson::padded_string_view json)
      : json_(json), reader_(json.data(), json.size(), silent_, nullptr, ArrayCheck::Fast) {}

  std::optional<TileProfile> read(TextSpan span) {
    od::document document;
    if (parser_
            .iterate(simdjson::padded_string_view(json_.data() + span.begin, span.end - span.begin,
                                                  json_.capacity() - span.begin))
            .get(document)) {
      return std::nullopt;
    }
    TileProfile tile;
    try {
      reader_.read_tile(document, tile);
    } catch (const Failure&) {
      return std::nullopt;
    }
    return tile;
  }

 private:
  simdjson::padded_string_view json_;
  const ReadProgress silent_;
  DocumentReader reader_;
  od::parser parser_;
};

/*
 * Helper threads read the tiles ahead, each with a parser of its own, into a window of slots no
 * more than a few tiles wide; the calling thread takes them out in the document's order and hands
 * them over, so that the sink's work and the reading overlap and the tiles held stay few whatever
 * the file's size. A tile at fault, or an exception in a helper, stops them all.
 */
class OrderedTiles {
 public:
  OrderedTiles(simdjson::padded_string_view json, const std::vector<TextSpan>& spans,
               std::size_t helpers)
      : json_(json), spans_(spans), slots_(2 * helpers) {}

  // Starts the helpers; none where the system refuses threads, the caller then reading alone.
  std::vector<std::jthread> start(std::size_t helpers) {
    std::vector<std::jthread> threads;
    for (std::size_t helper = 0; helper < helpers; ++helper) {
      try {
        threads.emplace_back([this] { read_ahead(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return threads;
  }

  // Tile `index`, once read; nullopt where it is at fault. Rethrows what a helper met.
  std::optional<TileProfile> take(std::size_t index) {
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[index % slots_.size()];
    changed_.wait(lock, [&] { return slot.done || error_; });
    if (error_) {
      std::rethrow_exception(error_);
    }
    std::optional<TileProfile> tile = std::move(slot.tile);
    slot = Slot{};
    ++delivered_;
    lock.unlock();
    changed_.notify_all();
    return tile;
  }

  // No more tiles are wanted: the helpers end once the tile in hand is read.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<TileProfile> tile;
  };

  void read_ahead() {
    try {
      TileReader reader(json_);
      while (true) {
        std::size_t index = 0;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] {
            return stopped_ || next_ == spans_.size() || next_ < delivered_ + slots_.size();
          });
          if (stopped_ || next_ == spans_.size()) {
            return;
          }
          index = next_++;
        }
        std::optional<TileProfile> tile = reader.read(spans_[index]);
        {
          const std::lock_guard lock(mutex_);
          Slot& slot = slots_[index % slots_.size()];
          slot.tile = std::move(tile);
          slot.done = true;
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        stopped_ = true;
      }
      changed_.notify_all();
    }
  }

  simdjson::padded_string_view json_;
  const std::vector<TextSpan>& spans_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;    // tile i in slot i % size
  std::size_t next_ = 0;       // the first tile no helper has taken
  std::size_t delivered_ = 0;  // the tiles taken out
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace

bool read_tiles_in_order(simdjson::padded_string_view json, const TileSink& sink,
                         const ReadProgress& progress, MappedFile& mapped) {
  // The head may follow the tiles, and goes first: the tiles are found before any is read. Their
  // places take a few bytes a tile, not the tiles' size.
  std::vector<TextSpan> spans;
  const auto array =
      find_tile_spans(std::string_view(json.data(), json.size()), [&](TextSpan span) {
        spans.push_back(span);
        mapped.release_before(json.data() + span.begin);
      });
  mapped.release_all();
  if (!array) {
    return false;
  }
  const auto head = read_head(json, *array);
  if (!head) {
    return false;
  }
  sink.on_head(ProfileHead{.clock_hz = head->clock_hz});

  // Every tile before the one handed over is read: the pages up to its end are done with.
  const auto hand_over = [&](std::size_t index, TileProfile&& tile) {
    mapped.release_before(json.data() + spans[index].end);
    if (progress) {
      progress(spans[index].end, json.size());
    }
    sink.on_tile(std::move(tile));
  };
  const std::size_t helpers = thread_count(json.size()) > 1 ? thread_count(json.size()) : 0;
  OrderedTiles ordered(json, spans, std::max<std::size_t>(helpers, 1));
  // The helpers are told to stop on every way out, before they are joined.
  const std::vector<std::jthread> threads = ordered.start(helpers);
  struct Stop {
    OrderedTiles& tiles;
    ~Stop() { tiles.stop(); }
  } const stop{ordered};
  std::optional<TileReader> alone;
  if (threads.empty()) {
    alone.emplace(json);
  }
  for (std::size_t index = 0; index < spans.size(); ++index) {
    std::optional<TileProfile> tile = alone ? alone->read(spans[index]) : ordered.take(index);
    if (!tile) {
      return false;
    }
    hand_over(index, std::move(*tile));
  }
  if (progress) {
    progress(json.size(), json.size());
  }
  return true;
}

}  // namespace norv_profile::io::detail
