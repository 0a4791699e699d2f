#include <norv_profile/io/write.hpp>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <norv_profile/io/json_strings.hpp>
#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/io/read.hpp>

namespace norv_profile::io {
namespace {

using norv_package::CycleSample;
using norv_package::ProfileReport;
using norv_package::ProfileStep;
using norv_package::TileProfile;

// Text collects in a block that goes to the stream whole: a stream call per value, not the bytes,
// is what a writer of small values spends its time on.
class BlockWriter {
 public:
  explicit BlockWriter(std::ostream& out) : out_(out), block_(std::make_unique<char[]>(kSize)) {}

  void flush() {
    out_.write(block_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

  void put(char c) {
    if (used_ == kSize) {
      flush();
    }
    block_[used_++] = c;
  }

  void put(std::string_view text) {
    if (kSize - used_ < text.size()) {
      flush();
      if (text.size() > kSize) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
      }
    }
    std::memcpy(block_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }

  void number(std::uint64_t value) {
    constexpr std::size_t kDigits = 20;  // of 2^64 - 1
    if (kSize - used_ < kDigits) {
      flush();
    }
    used_ = static_cast<std::size_t>(
        std::to_chars(block_.get() + used_, block_.get() + kSize, value).ptr - block_.get());
  }

  // `text` quoted and escaped; text outside ASCII stays as it is. The index of the first byte
  // that is not UTF-8, the text then being written only in part.
  std::optional<std::size_t> string(std::string_view text) {
    // Most texts have nothing to escape and are copied whole.
    const auto plain = [&](std::size_t i) {
      const auto c = static_cast<unsigned char>(text[i]);
      return c < 0x80 && kJsonEscapes[c] == 0;
    };
    std::size_t i = 0;
    while (i < text.size() && plain(i)) {
      ++i;
    }
    if (i == text.size() && text.size() <= kSize - 2) {
      if (kSize - used_ < text.size() + 2) {
        flush();
      }
      char* const at = block_.get() + used_;
      at[0] = '"';
      std::memcpy(at + 1, text.data(), text.size());
      at[text.size() + 1] = '"';
      used_ += text.size() + 2;
      return std::nullopt;
    }
    return escaped_string(text);
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 18;

  std::optional<std::size_t> escaped_string(std::string_view text) {
    put('"');
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        if (kJsonEscapes[c] != 0) {
          put(text.substr(copied, i - copied));
          put(JsonEscape(c).text());
          copied = i + 1;
        }
        ++i;
        continue;
      }
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        return i;
      }
      i += length;
    }
    put(text.substr(copied));
    put('"');
    return std::nullopt;
  }

  std::ostream& out_;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
};

// The document in the layout of the format's description: one sample per line, fields in the
// order of the records, numbers and texts that are zero or empty left out, the kinds always in.
// The head, the tiles one at a time and the end, each written as soon as it is given.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::ostream& out) : out_(out) {}

  void head(std::uint64_t clock_hz) {
    out_.put("{\"format\":");
    name(kFormatName);
    keyed_number(",\"version\":", kFormatVersion);
    keyed_number(",\"clock_hz\":", clock_hz);
    out_.put(",\"tiles\":[");
  }

  void tile(const TileProfile& tile) {
    out_.put(tile_ == 0 ? "\n" : ",\n");
    keyed_number("{\"physical_tile\":", tile.physical_tile);
    out_.put(",\"samples\":[");
    std::string_view sample_separator = "\n";
    for (sample_ = 0; sample_ < tile.samples.size(); ++sample_) {
      out_.put(sample_separator);
      sample(tile.samples[sample_]);
      sample_separator = ",\n";
    }
    out_.put("\n]}");
    ++tile_;
  }

  void end() {
    out_.put("\n]}\n");
    out_.flush();
  }

 private:
  void sample(const CycleSample& sample) {
    out_.put("{\"step\":");
    step(sample.step);
    optional_number(",\"start_cycle\":", sample.start_cycle);
    optional_number(",\"end_cycle\":", sample.end_cycle);
    out_.put('}');
  }

  // A step always has its kind, so the first field written opens the object.
  void step(const ProfileStep& step) {
    char separator = '{';
    const auto field = [&](std::string_view quoted_name) {
      out_.put(separator);
      out_.put(quoted_name);
      separator = ',';
    };
    if (step.local_index != 0) {
      field("\"local_index\":");
      out_.number(step.local_index);
    }
    if (step.phase != 0) {
      field("\"phase\":");
      out_.number(step.phase);
    }
    if (step.epoch != 0) {
      field("\"epoch\":");
      out_.number(step.epoch);
    }
    if (!step.operation.empty()) {
      field("\"operation\":");
      text(step.operation, [] { return std::string("step.operation"); });
    }
    field("\"kind\":");
    name(step_kind_name(step.kind));
    if (!step.kernel.empty()) {
      field("\"kernel\":");
      text(step.kernel, [] { return std::string("step.kernel"); });
    }
    if (!step.metadata.empty()) {
      field("\"metadata\":[");
      for (std::size_t m = 0; m < step.metadata.size(); ++m) {
        const auto entry_place = [m](const char* member) {
          return "step.metadata[" + std::to_string(m) + "]." + member;
        };
        out_.put(m == 0 ? "{\"name\":" : ",{\"name\":");
        text(step.metadata[m].name, [&] { return entry_place("name"); });
        out_.put(",\"value\":");
        text(step.metadata[m].value, [&] { return entry_place("value"); });
        out_.put('}');
      }
      out_.put(']');
    }
    if (!step.exchange_activities.empty()) {
      field("\"exchange_activities\":[");
      std::string_view activity_start = "{\"kind\":";
      for (const auto& activity : step.exchange_activities) {
        out_.put(activity_start);
        name(activity_kind_name(activity.kind));
        optional_number(",\"start_cycle\":", activity.start_cycle);
        optional_number(",\"end_cycle\":", activity.end_cycle);
        out_.put('}');
        activity_start = ",{\"kind\":";
      }
      out_.put(']');
    }
    if (step.exchange_event_cycles != 0) {
      field("\"exchange_event_cycles\":");
      out_.number(step.exchange_event_cycles);
    }
    out_.put('}');
  }

  // `key` is the quoted name with the punctuation before it and the colon after.
  void keyed_number(std::string_view key, std::uint64_t value) {
    out_.put(key);
    out_.number(value);
  }

  void optional_number(std::string_view key, std::uint32_t value) {
    if (value != 0) {
      keyed_number(key, value);
    }
  }

  // The format's name and the kind names are words of ASCII letters and underscores, with nothing
  // to escape.
  void name(std::string_view word) {
    out_.put('"');
    out_.put(word);
    out_.put('"');
  }

  // `place` names the field below the current sample, built only for a message.
  template <typename Place>
  void text(std::string_view value, const Place& place) {
    if (const auto bad = out_.string(value)) {
      throw std::invalid_argument("tiles[" + std::to_string(tile_) + "].samples[" +
                                  std::to_string(sample_) + "]." + place() +
                                  ": not UTF-8 from byte " + std::to_string(*bad));
    }
  }

  BlockWriter out_;
  std::size_t tile_ = 0;  // the number of tiles written before the one being written
  std::size_t sample_ = 0;
};

std::string system_reason() {
  return std::generic_category().message(errno);
}

}  // namespace

struct ProfileWriter::State {
  // `out` null: the writer's own file.
  State(std::ostream* out, std::filesystem::path path)
      : file(std::move(path)), writer(out != nullptr ? *out : stream) {}

  void fail(const std::string& reason) {
    fault = WriteError{file.empty() ? reason : file.string() + ": " + reason};
  }

  // A file that was not written whole goes; only a regular file, never a device or a pipe that
  // the path may name.
  void discard() {
    if (file.empty()) {
      return;
    }
    stream.close();
    if (remove_unfinished) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      remove_unfinished = false;
    }
  }

  std::filesystem::path file;  // empty when writing to a stream of the caller's
  std::ofstream stream;
  DocumentWriter writer;
  bool remove_unfinished = false;
  bool complete = false;
  std::optional<WriteError> fault;
};

ProfileWriter::ProfileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

ProfileWriter::ProfileWriter(std::ostream& out, std::uint64_t clock_hz)
    : state_(std::make_unique<State>(&out, std::filesystem::path())) {
  state_->writer.head(clock_hz);
}

std::variant<ProfileWriter, WriteError> ProfileWriter::create(const std::filesystem::path& file,
                                                              std::uint64_t clock_hz) {
  auto state = std::make_unique<State>(nullptr, file);
  state->stream.open(file, std::ios::binary | std::ios::trunc);
  if (!state->stream) {
    return WriteError{file.string() + ": cannot open for writing: " + system_reason()};
  }
  std::error_code ignored;
  state->remove_unfinished = std::filesystem::is_regular_file(file, ignored);
  state->writer.head(clock_hz);
  return ProfileWriter(std::move(state));
}

ProfileWriter::ProfileWriter(ProfileWriter&&) noexcept = default;

ProfileWriter& ProfileWriter::operator=(ProfileWriter&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->complete) {
      state_->discard();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

ProfileWriter::~ProfileWriter() {
  if (state_ && !state_->complete) {
    state_->discard();
  }
}

std::optional<WriteError> ProfileWriter::add(const TileProfile& tile) {
  State& state = *state_;
  if (!state.fault) {
    try {
      state.writer.tile(tile);
    } catch (const std::invalid_argument& error) {
      state.fail(error.what());
    }
    // A file that can no longer be written is given up at once rather than at the end.
    if (!state.fault && !state.file.empty() && !state.stream) {
      state.fail("write failed: " + system_reason());
    }
  }
  return state.fault;
}

std::optional<WriteError> ProfileWriter::finish() {
  State& state = *state_;
  if (!state.fault) {
    state.writer.end();
    if (!state.file.empty()) {
      state.stream.close();
      if (!state.stream) {
        state.fail("write failed: " + system_reason());
      }
    }
  }
  state.complete = !state.fault;
  if (state.fault) {
    state.discard();
  }
  return state.fault;
}

void write_profile(std::ostream& out, const ProfileReport& report) {
  ProfileWriter writer(out, report.clock_hz);
  for (const TileProfile& tile : report.tiles) {
    if (const auto error = writer.add(tile)) {
      throw std::invalid_argument(error->message);
    }
  }
  // Writing to a stream, only the records can be at fault, and add() has seen them all.
  [[maybe_unused]] const auto unfaulted = writer.finish();
}

std::optional<WriteError> write_profile(const std::filesystem::path& file,
                                        const ProfileReport& report) {
  auto created = ProfileWriter::create(file, report.clock_hz);
  if (auto* error = std::get_if<WriteError>(&created)) {
    return std::move(*error);
  }
  auto& writer = std::get<ProfileWriter>(created);
  for (const TileProfile& tile : report.tiles) {
    if (auto error = writer.add(tile)) {
      return error;
    }
  }
  return writer.finish();
}

}  // namespace norv_profile::io
