#include "tile_parallel_reading.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "document_reader.hpp"
#include "failure.hpp"
#include "tile_spans.hpp"

namespace norv_profile::io::detail {
namespace {

namespace od = simdjson::ondemand;

using norv_package::ProfileReport;
using norv_package::TileProfile;

// A tile the search has found, and the records read from it.
struct FoundTile {
  TextSpan span;
  TileProfile tile;
  std::atomic<bool> read{false};
};

// The tiles found so far, handed to the threads that read them one at a time while the search
// goes on. A deque, so that a tile keeps its place while more are found.
class FoundTiles {
 public:
  void add(TextSpan span) {
    {
      const std::lock_guard lock(mutex_);
      tiles_.emplace_back().span = span;
    }
    changed_.notify_one();
  }

  // No more tiles come: the search has ended, or given up.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The next tile nobody has taken; null once the search has ended and every tile is taken.
  FoundTile* take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return taken_ < tiles_.size() || closed_; });
    return taken_ < tiles_.size() ? &tiles_[taken_++] : nullptr;
  }

  // All of them, in the document's order; only once closed, when the deque no longer changes.
  [[nodiscard]] std::deque<FoundTile>& all() { return tiles_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FoundTile> tiles_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

/*
 * The calling thread searches for the tiles while the helpers already read the ones found, each
 * with a parser of its own whose buffers stay the size of one tile; then it reads tiles too, and
 * alone reports progress and hands back the pages of the file that every thread is done with.
 * Any thread that meets a fault stops them all: the whole reading then finds the message.
 */
class TileParallelReading {
 public:
  TileParallelReading(simdjson::padded_string_view json, const ReadProgress& progress,
                      MappedFile* mapped)
      : json_(json), progress_(progress), mapped_(mapped), outcomes_(thread_count(json.size())) {}

  std::optional<ProfileReport> run() {
    if (json_.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) {
      return std::nullopt;
    }
    {
      const std::vector<std::jthread> helpers = start_helpers();
      search_while_helpers_read();
      if (head_) {
        read_tiles(outcomes_[0], Reports::Progress);
      }
    }
    return assemble();
  }

 private:
  // How one thread's reading ended; only the thread itself writes it, until it is joined.
  struct Outcome {
    bool refused = false;
    std::exception_ptr error;
  };

  enum class Reports : bool { Nothing, Progress };

  // As many as the machine and the file are worth; where the system refuses more threads, the
  // ones started so far do the work.
  std::vector<std::jthread> start_helpers() {
    std::vector<std::jthread> helpers;
    for (std::size_t helper = 1; helper < outcomes_.size(); ++helper) {
      try {
        helpers.emplace_back(
            [this, &outcome = outcomes_[helper]] { read_tiles(outcome, Reports::Nothing); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return helpers;
  }

  // Hands each tile to the helpers as soon as it is found, then reads the head. On every way out
  // the helpers are told that no more tiles come, and to stop unless the document came apart;
  // otherwise they would wait for tiles forever.
  void search_while_helpers_read() {
    struct SearchEnd {
      TileParallelReading& reading;
      ~SearchEnd() {
        if (!reading.head_) {
          reading.stop_ = true;
        }
        reading.found_.close();
      }
    } const search_end{*this};
    if (const auto array = find_tile_spans(json_, [&](TextSpan span) { found_.add(span); })) {
      head_ = read_head(json_, *array);
    }
  }

  // Takes tiles until none is left or another thread has met a fault.
  void read_tiles(Outcome& outcome, Reports reports) {
    try {
      const ReadProgress silent;
      DocumentReader reader(json_.data(), json_.size(), silent, nullptr, ArrayCheck::Fast);
      od::parser parser;
      while (FoundTile* const tile = stop_ ? nullptr : found_.take()) {
        if (!read_tile(parser, reader, *tile)) {
          outcome.refused = true;
          stop_ = true;
          return;
        }
        if (reports == Reports::Progress) {
          report_progress();
        }
      }
    } catch (const Failure&) {
      outcome.refused = true;
      stop_ = true;
    } catch (...) {
      outcome.error = std::current_exception();
      stop_ = true;
    }
  }

  // False where the tile's text is no JSON value at all; throws Failure where it is no tile.
  bool read_tile(od::parser& parser, DocumentReader& reader, FoundTile& tile) const {
    const TextSpan span = tile.span;
    od::document document;
    if (parser
            .iterate(simdjson::padded_string_view(json_.data() + span.begin, span.end - span.begin,
                                                  json_.capacity() - span.begin))
            .get(document)) {
      return false;
    }
    reader.read_tile(document, tile.tile);
    tile.read = true;
    return true;
  }

  // Up to the first tile not yet read, every byte is done with. Only the calling thread reports,
  // and only once the search has ended: the tiles no longer change.
  void report_progress() {
    const std::deque<FoundTile>& tiles = found_.all();
    while (read_before_ < tiles.size() && tiles[read_before_].read) {
      ++read_before_;
    }
    const std::size_t position =
        read_before_ < tiles.size() ? tiles[read_before_].span.begin : json_.size();
    if (mapped_ != nullptr) {
      mapped_->release_before(json_.data() + position);
    }
    if (progress_) {
      progress_(position, json_.size());
    }
  }

  // The head with its tiles in the document's order, once every thread has ended.
  std::optional<ProfileReport> assemble() {
    bool refused = !head_;
    for (const Outcome& outcome : outcomes_) {
      if (outcome.error) {
        std::rethrow_exception(outcome.error);
      }
      refused = refused || outcome.refused;
    }
    if (refused) {
      return std::nullopt;
    }
    head_->tiles.reserve(found_.all().size());
    for (FoundTile& tile : found_.all()) {
      head_->tiles.push_back(std::move(tile.tile));
    }
    if (progress_) {
      progress_(json_.size(), json_.size());
    }
    return std::move(head_);
  }

  simdjson::padded_string_view json_;
  const ReadProgress& progress_;
  MappedFile* mapped_;
  std::vector<Outcome> outcomes_;  // [0] is the calling thread's
  FoundTiles found_;
  std::atomic<bool> stop_{false};
  std::optional<ProfileReport> head_;
  std::size_t read_before_ = 0;  // every tile before it is read
};

}  // namespace

std::size_t thread_count(std::size_t bytes) {
  // A thread is worth starting for this many bytes of the file.
  constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;
  const std::size_t machine = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::max<std::size_t>(std::min(machine, bytes / kBytesPerThread), 1);
}

std::optional<ProfileReport> read_head(simdjson::padded_string_view json, TextSpan array) {
  const std::string_view text(json.data(), json.size());
  std::string head(text.substr(0, array.begin + 1));
  head += text.substr(array.end - 1);
  const simdjson::padded_string padded(head);
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document)) {
    return std::nullopt;
  }
  try {
    const ReadProgress silent;
    DocumentReader reader(padded.data(), padded.size(), silent, nullptr, ArrayCheck::Fast);
    return reader.read(document);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

std::optional<ProfileReport> read_in_pieces(simdjson::padded_string_view json,
                                            const ReadProgress& progress, MappedFile* mapped) {
  return TileParallelReading(json, progress, mapped).run();
}

}  // namespace norv_profile::io::detail
