#include <norv_profile/io/read.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <simdjson.h>

#include <norv_profile/io/kind_names.hpp>

#include "mapped_file.hpp"
#include "read_way.hpp"
#include "tile_spans.hpp"

namespace norv_profile::io {
namespace {

namespace od = simdjson::ondemand;

using norv_package::CycleSample;
using norv_package::ProfileExchangeActivity;
using norv_package::ProfileMetadata;
using norv_package::ProfileReport;
using norv_package::ProfileStep;
using norv_package::TileProfile;

constexpr std::uint64_t kMaxUint32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxUint64 = std::numeric_limits<std::uint64_t>::max();

// How often, in samples, the reader reports progress: rare enough to cost nothing measurable.
constexpr std::size_t kProgressInterval = 16384;

// Thrown inside the reader only and caught by its entry points, so that no partly filled report
// ever leaves them. `path` is empty where the whole document is at fault. It is written on the way
// out: each object and array the failure leaves through puts its key or index in front, giving
// "tiles[3].samples[17].end_cycle".
struct Failure {
  std::string path;
  std::string message;
  // Raised within an array of samples, metadata or activities (see ArrayCheck).
  bool within_checked_array = false;

  void prepend_key(std::string_view key) { prepend(std::string(key)); }

  void prepend_index(std::size_t index) {
    std::string text = "[";
    text += std::to_string(index);
    text += ']';
    prepend(std::move(text));
  }

 private:
  // A level is joined to a key after it with a dot, to an index after it directly.
  void prepend(std::string level) {
    if (!path.empty() && path.front() != '[') {
      level += '.';
    }
    level += path;
    path = std::move(level);
  }
};

std::string json_error_text(simdjson::error_code error) {
  switch (error) {
    case simdjson::EMPTY:
      return "no JSON found (the file is empty or blank)";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "invalid or truncated JSON: braces or brackets do not balance";
    case simdjson::UNCLOSED_STRING:
      return "invalid or truncated JSON: a string is not closed";
    case simdjson::TAPE_ERROR:
      return "invalid JSON: a comma, colon, brace or bracket is missing or out of place";
    case simdjson::CAPACITY:
      return "the file is too large to parse (4 GiB at most)";
    case simdjson::MEMALLOC:
      return "out of memory while parsing";
    default:
      return std::string("invalid JSON (") + simdjson::error_message(error) + ")";
  }
}

std::string_view type_name(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "an unknown value";
}

// The type peeked from a value's first byte, unless that byte starts no valid JSON value (the
// peek reads "f" as false and "n" as null).
std::string found_text(od::json_type type, std::string_view token) {
  const auto is_literal = [&](std::string_view literal) {
    return token.starts_with(literal) &&
           (token.size() == literal.size() ||
            std::string_view(" \t\r\n,]}").find(token[literal.size()]) != std::string_view::npos);
  };
  const bool valid = type == od::json_type::boolean ? is_literal("true") || is_literal("false")
                     : type == od::json_type::null  ? is_literal("null")
                                                    : true;
  if (!valid) {
    return "invalid JSON: unexpected \"" +
           std::string(token.substr(0, token.find_first_of(" \t\r\n,]}:"))).substr(0, 32) + "\"";
  }
  return std::string(type_name(type));
}

// A key as written, cut at its closing quote, for messages only.
std::string key_text(const od::raw_json_string& key) {
  const char* text = key.raw();
  std::string out;
  for (std::size_t i = 0; i < 64 && text[i] != '"'; ++i) {
    out += text[i];
    if (text[i] == '\\' && text[i + 1] != '\0') {
      out += text[++i];
    }
  }
  return out;
}

// The field names of one kind of object, matched against a key as written in the file: nothing is
// unescaped, so a key spelt with \u escapes matches no field. A key is compared together with its
// closing quote as three masked 8-byte words; the parser's padding behind the document keeps those
// reads inside the buffer. The key's first byte narrows the candidates to at most three, so a key
// costs a table look-up and a few word compares instead of a string compare per known name.
template <std::size_t N>
class FieldNames {
 public:
  static constexpr std::size_t kNone = N;

  constexpr explicit FieldNames(const std::array<std::string_view, N>& names) : names_(names) {
    static_assert(N <= 16);
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (name.empty() || name.size() >= kWords * 8) {
        throw "a field name must have 1 to 23 bytes";  // only ever evaluated at compile time
      }
      for (std::size_t at = 0; at <= name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(at < name.size() ? name[at] : '"');
        const std::size_t shift =
            std::endian::native == std::endian::little ? 8 * (at % 8) : 8 * (7 - at % 8);
        words_[i][at / 8] |= std::uint64_t{byte} << shift;
        masks_[i][at / 8] |= std::uint64_t{0xff} << shift;
      }
      by_first_byte_[static_cast<unsigned char>(name[0])] |= static_cast<std::uint16_t>(1U << i);
    }
  }

  std::string_view operator[](std::size_t index) const { return names_[index]; }

  // The index of the field named by `key` (the raw key, from the byte after its opening quote),
  // or kNone.
  std::size_t find(const char* key) const {
    unsigned candidates = by_first_byte_[static_cast<unsigned char>(key[0])];
    while (candidates != 0) {
      const auto index = static_cast<std::size_t>(std::countr_zero(candidates));
      std::uint64_t difference = 0;
      for (std::size_t word = 0; word < kWords; ++word) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, key + 8 * word, sizeof bytes);
        difference |= (bytes ^ words_[index][word]) & masks_[index][word];
      }
      if (difference == 0) {
        return index;
      }
      candidates &= candidates - 1;
    }
    return kNone;
  }

 private:
  static constexpr std::size_t kWords = 3;
  static_assert(kWords * 8 < simdjson::SIMDJSON_PADDING);

  std::array<std::string_view, N> names_;
  std::array<std::array<std::uint64_t, kWords>, N> words_{};
  std::array<std::array<std::uint64_t, kWords>, N> masks_{};
  std::array<std::uint16_t, 256> by_first_byte_{};
};

template <std::size_t N>
FieldNames(const std::array<std::string_view, N>&) -> FieldNames<N>;

enum class StepField : std::size_t {
  LocalIndex,
  Phase,
  Epoch,
  Operation,
  Kind,
  Kernel,
  Metadata,
  ExchangeActivities,
  ExchangeEventCycles
};
constexpr FieldNames kStepFields(std::array<std::string_view, 9>{
    "local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata",
    "exchange_activities", "exchange_event_cycles"});

enum class SampleField : std::size_t { Step, StartCycle, EndCycle };
constexpr FieldNames kSampleFields(std::array<std::string_view, 3>{"step", "start_cycle",
                                                                   "end_cycle"});

enum class TileField : std::size_t { PhysicalTile, Samples };
constexpr FieldNames kTileFields(std::array<std::string_view, 2>{"physical_tile", "samples"});

enum class ReportField : std::size_t { Format, Version, ClockHz, Tiles };
constexpr FieldNames kReportFields(std::array<std::string_view, 4>{"format", "version", "clock_hz",
                                                                   "tiles"});

enum class MetadataField : std::size_t { Name, Value };
constexpr FieldNames kMetadataFields(std::array<std::string_view, 2>{"name", "value"});

enum class ActivityField : std::size_t { Kind, StartCycle, EndCycle };
constexpr FieldNames kActivityFields(std::array<std::string_view, 3>{"kind", "start_cycle",
                                                                     "end_cycle"});

template <typename Field>
constexpr std::uint32_t bit(Field field) {
  return std::uint32_t{1} << static_cast<std::size_t>(field);
}

// Which fault a broken file is refused for follows a fixed order: an array of samples, metadata
// or activities is checked whole (the commas and brackets between its elements) before any of its
// elements is read, so a broken array is reported at the array rather than at whichever element
// the reader had reached, and before a fault in an earlier element. Checking ahead walks each such
// array twice, so the reader first runs without (Fast); only a failure within such an array makes
// it read the document again with the checks (Ordered), to report the first fault in that order.
enum class ArrayCheck : bool { Fast, Ordered };

/*
 * One forward pass over the On-Demand document, writing straight into the records: no value is
 * skipped (unknown fields are refused), so every byte of the file is validated on the way. No path
 * is kept while reading: a Failure collects the keys and indices of the levels it leaves through.
 */
class Reader {
 public:
  Reader(const char* begin, std::uint64_t size, const ReadProgress& progress,
         detail::MappedFile* mapped, ArrayCheck check)
      : begin_(begin), size_(size), progress_(progress), mapped_(mapped), check_(check) {}

  // A whole profile.
  ProfileReport read(od::document& document) {
    document_ = &document;
    od::object object;
    if (const auto error = document.get_object().get(object)) {
      od::json_type type{};
      std::string_view token;
      if (error == simdjson::INCORRECT_TYPE && !document.type().get(type) &&
          !document.raw_json_token().get(token)) {
        const std::string found = found_text(type, token);
        fail(found.starts_with("invalid") ? found
                                          : "expected an object at the top level, found " + found);
      }
      fail(json_error_text(error));
    }
    ProfileReport report{};
    const std::uint32_t seen =
        read_fields(object, kReportFields, [&](std::size_t field, od::value& value) {
          switch (static_cast<ReportField>(field)) {
            case ReportField::Format:
              if (const std::string_view format = read_text(value); format != kFormatName) {
                fail("expected \"" + std::string(kFormatName) + "\", found \"" +
                     std::string(format) + "\"");
              }
              break;
            case ReportField::Version:
              if (const std::uint64_t version = read_unsigned(value, kMaxUint32);
                  version != kFormatVersion) {
                fail("unsupported version " + std::to_string(version) + " (this reader knows " +
                     std::to_string(kFormatVersion) + ")");
              }
              break;
            case ReportField::ClockHz:
              report.clock_hz = read_unsigned(value, kMaxUint64);
              break;
            case ReportField::Tiles:
              read_array(value, [&](od::value& element) {
                read_tile(element, report.tiles.emplace_back());
              });
              break;
          }
        });
    require(seen, bit(ReportField::Format), "format");
    require(seen, bit(ReportField::Version), "version");
    require_end();
    return report;
  }

  // A document that is one tile of a profile alone.
  void read_tile(od::document& document, TileProfile& tile) {
    document_ = &document;
    od::value value;
    if (const auto error = document.get_value().get(value)) {
      fail(json_error_text(error));
    }
    read_tile(value, tile);
    require_end();
  }

 private:
  [[noreturn]] static void fail(std::string message) { throw Failure{{}, std::move(message)}; }

  // The document has no end test of its own; a location past the value means more input.
  void require_end() {
    const char* rest = nullptr;
    if (!document_->current_location().get(rest)) {
      fail("unexpected content after the profile");
    }
  }

  static void require(std::uint32_t seen, std::uint32_t wanted, std::string_view name) {
    if ((seen & wanted) == 0) {
      fail("missing field \"" + std::string(name) + "\"");
    }
  }

  [[noreturn]] static void fail_type(od::value& value, std::string_view expected,
                                     simdjson::error_code error) {
    od::json_type type{};
    if (error != simdjson::INCORRECT_TYPE || value.type().get(type)) {
      fail(json_error_text(error));
    }
    const std::string found = found_text(type, value.raw_json_token());
    fail(found.starts_with("invalid") ? found
                                      : "expected " + std::string(expected) + ", found " + found);
  }

  // Calls on_field(index into `names`, value) for each field; returns the set of fields seen.
  template <std::size_t N, typename OnField>
  static std::uint32_t read_fields(od::object& object, const FieldNames<N>& names,
                                   OnField&& on_field) {
    std::uint32_t seen = 0;
    for (auto result : object) {
      od::field field;
      if (const auto error = std::move(result).get(field)) {
        fail(json_error_text(error));
      }
      const std::size_t index = names.find(field.key().raw());
      if (index == FieldNames<N>::kNone) {
        fail("unknown field \"" + key_text(field.key()) + "\"");
      }
      const std::uint32_t field_bit = std::uint32_t{1} << index;
      try {
        if ((seen & field_bit) != 0) {
          fail("duplicate field");
        }
        seen |= field_bit;
        on_field(index, field.value());
      } catch (Failure& failure) {
        failure.prepend_key(names[index]);
        throw;
      }
    }
    return seen;
  }

  template <std::size_t N, typename OnField>
  static std::uint32_t read_object(od::value& value, const FieldNames<N>& names,
                                   OnField&& on_field) {
    od::object object;
    if (const auto error = value.get_object().get(object)) {
      fail_type(value, "an object", error);
    }
    return read_fields(object, names, std::forward<OnField>(on_field));
  }

  // Calls on_element(value) for each element. An array of samples, metadata or activities is
  // `checked` (see ArrayCheck).
  template <bool checked = false, typename OnElement>
  void read_array(od::value& value, OnElement&& on_element) {
    od::array array;
    if (const auto error = value.get_array().get(array)) {
      fail_type(value, "an array", error);
    }
    if constexpr (checked) {
      if (check_ == ArrayCheck::Ordered) {
        // Counting walks the whole array and rewinds it.
        std::size_t elements = 0;
        if (const auto error = array.count_elements().get(elements)) {
          fail(json_error_text(error));
        }
      }
    }
    std::size_t index = 0;
    try {
      for (auto result : array) {
        od::value element;
        if (const auto error = std::move(result).get(element)) {
          fail(json_error_text(error));
        }
        on_element(element);
        ++index;
      }
    } catch (Failure& failure) {
      failure.prepend_index(index);
      failure.within_checked_array = failure.within_checked_array || checked;
      throw;
    }
  }

  static std::uint64_t read_unsigned(od::value& value, std::uint64_t maximum) {
    std::uint64_t number = 0;
    if (const auto error = value.get_uint64().get(number); error || number > maximum) {
      fail_unsigned(value, maximum);
    }
    return number;
  }

  // Kept out of line, so that reading a number stays small enough to inline.
  [[noreturn, gnu::cold, gnu::noinline]] static void fail_unsigned(od::value& value,
                                                                   std::uint64_t maximum) {
    const std::string expected = "an integer from 0 to " + std::to_string(maximum);
    od::json_type type{};
    if (value.type().get(type) || type != od::json_type::number) {
      fail_type(value, expected, simdjson::INCORRECT_TYPE);
    }
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t')) {
      token.remove_suffix(1);
    }
    fail("expected " + expected + ", found " + std::string(token.substr(0, 64)));
  }

  static std::uint32_t read_uint32(od::value& value) {
    return static_cast<std::uint32_t>(read_unsigned(value, kMaxUint32));
  }

  // A string value's text, valid while the document is. Most strings hold no escape: those are
  // taken straight from the file, without the copy into the parser's string buffer (whose pages
  // would otherwise grow with every string read). The others go through the parser, which also
  // checks their escapes.
  static std::string_view read_text(od::value& value) {
    const std::string_view token = value.raw_json_token();
    if (token.starts_with('"')) {
      // The token runs to the next structural character, so it may end in white space. The
      // strings are mostly short: plain loops beat library calls here.
      std::size_t close = token.size() - 1;
      while (close > 0 && token[close] != '"') {
        --close;
      }
      bool plain = close > 0;
      for (std::size_t at = 1; at < close; ++at) {
        plain = plain && token[at] != '\\';
      }
      od::raw_json_string raw;
      if (plain && !value.get_raw_json_string().get(raw)) {
        // Taken as a string all the same, so that the parser moves on exactly as it would after
        // get_string: what follows is checked the same way.
        return token.substr(1, close - 1);
      }
    }
    std::string_view text;
    if (const auto error = value.get_string().get(text)) {
      fail_type(value, "a string", error);
    }
    return text;
  }

  // The vector of `out` gets exactly the elements read: they are gathered in `scratch`, which keeps
  // its capacity from one array to the next, and moved over in one allocation.
  template <typename Element, typename ReadElement>
  void read_exact_array(od::value& value, std::vector<Element>& scratch, std::vector<Element>& out,
                        ReadElement&& read_element) {
    scratch.clear();
    read_array<true>(value,
                     [&](od::value& element) { read_element(element, scratch.emplace_back()); });
    out.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
  }

  void read_tile(od::value& value, TileProfile& tile) {
    read_object(value, kTileFields, [&](std::size_t field, od::value& field_value) {
      switch (static_cast<TileField>(field)) {
        case TileField::PhysicalTile:
          tile.physical_tile = read_uint32(field_value);
          break;
        case TileField::Samples:
          read_samples(field_value, tile.samples);
          break;
      }
    });
  }

  // Tiles of one profile mostly hold as many samples as each other, so the previous tile's count
  // sizes the vector; where it was wrong, one copy trims the vector to its size, keeping the
  // records exactly as large as their contents.
  void read_samples(od::value& value, std::vector<CycleSample>& samples) {
    samples.reserve(expected_samples_);
    read_array<true>(value, [&](od::value& element) {
      read_sample(element, samples.emplace_back());
      if (++samples_read_ % kProgressInterval == 0) {
        report_progress();
      }
    });
    if (samples.capacity() != samples.size()) {
      samples.shrink_to_fit();
    }
    expected_samples_ = samples.size();
  }

  void read_sample(od::value& value, CycleSample& sample) {
    const std::uint32_t seen =
        read_object(value, kSampleFields, [&](std::size_t field, od::value& field_value) {
          switch (static_cast<SampleField>(field)) {
            case SampleField::Step:
              read_step(field_value, sample.step);
              break;
            case SampleField::StartCycle:
              sample.start_cycle = read_uint32(field_value);
              break;
            case SampleField::EndCycle:
              sample.end_cycle = read_uint32(field_value);
              break;
          }
        });
    require(seen, bit(SampleField::Step), "step");
  }

  void read_step(od::value& value, ProfileStep& step) {
    const std::uint32_t seen =
        read_object(value, kStepFields, [&](std::size_t field, od::value& field_value) {
          switch (static_cast<StepField>(field)) {
            case StepField::LocalIndex:
              step.local_index = read_uint32(field_value);
              break;
            case StepField::Phase:
              step.phase = read_uint32(field_value);
              break;
            case StepField::Epoch:
              step.epoch = read_uint32(field_value);
              break;
            case StepField::Operation:
              step.operation.assign(read_text(field_value));
              break;
            case StepField::Kind:
              step.kind = read_step_kind(field_value);
              break;
            case StepField::Kernel:
              step.kernel.assign(read_text(field_value));
              break;
            case StepField::Metadata:
              read_exact_array(field_value, metadata_scratch_, step.metadata,
                               [](od::value& element, ProfileMetadata& entry) {
                                 read_metadata(element, entry);
                               });
              break;
            case StepField::ExchangeActivities:
              read_exact_array(field_value, activity_scratch_, step.exchange_activities,
                               [](od::value& element, ProfileExchangeActivity& activity) {
                                 read_activity(element, activity);
                               });
              break;
            case StepField::ExchangeEventCycles:
              step.exchange_event_cycles = read_uint32(field_value);
              break;
          }
        });
    require(seen, bit(StepField::Kind), "kind");
  }

  static norv_package::ProfileStepKind read_step_kind(od::value& value) {
    const std::string_view name = read_text(value);
    const auto kind = step_kind_from_name(name);
    if (!kind) {
      fail("unknown step kind \"" + std::string(name) +
           "\" (expected exchange, compute, synchronization or idle)");
    }
    return *kind;
  }

  static void read_metadata(od::value& value, ProfileMetadata& entry) {
    read_object(value, kMetadataFields, [&](std::size_t field, od::value& field_value) {
      (static_cast<MetadataField>(field) == MetadataField::Name ? entry.name : entry.value)
          .assign(read_text(field_value));
    });
  }

  static void read_activity(od::value& value, ProfileExchangeActivity& activity) {
    const std::uint32_t seen =
        read_object(value, kActivityFields, [&](std::size_t field, od::value& field_value) {
          switch (static_cast<ActivityField>(field)) {
            case ActivityField::Kind: {
              const std::string_view name = read_text(field_value);
              const auto kind = activity_kind_from_name(name);
              if (!kind) {
                fail("unknown activity kind \"" + std::string(name) +
                     "\" (expected send, receive or partner_busy)");
              }
              activity.kind = *kind;
              break;
            }
            case ActivityField::StartCycle:
              activity.start_cycle = read_uint32(field_value);
              break;
            case ActivityField::EndCycle:
              activity.end_cycle = read_uint32(field_value);
              break;
          }
        });
    require(seen, bit(ActivityField::Kind), "kind");
  }

  // Also hands back the pages of the file already parsed, so that the records grow while the
  // mapped file shrinks instead of on top of it.
  void report_progress() {
    const char* location = nullptr;
    if (document_->current_location().get(location)) {
      return;
    }
    if (mapped_ != nullptr) {
      mapped_->release_before(location);
    }
    if (progress_) {
      progress_(static_cast<std::uint64_t>(location - begin_), size_);
    }
  }

  od::document* document_ = nullptr;
  const char* begin_;
  std::uint64_t size_;
  const ReadProgress& progress_;
  detail::MappedFile* mapped_;
  ArrayCheck check_;
  std::vector<ProfileMetadata> metadata_scratch_;
  std::vector<ProfileExchangeActivity> activity_scratch_;
  std::size_t expected_samples_ = 0;
  std::size_t samples_read_ = 0;
};

ReadError read_error(std::string_view source, std::string_view path, std::string_view message) {
  std::string text(source);
  text += ": ";
  if (!path.empty()) {
    text += path;
    text += ": ";
  }
  text += message;
  return ReadError{std::move(text)};
}

// Everything of the profile but its tiles: the document with its tiles array emptied.
std::optional<ProfileReport> read_head(std::string_view json, detail::TextSpan array) {
  std::string head(json.substr(0, array.begin + 1));
  head += json.substr(array.end - 1);
  const simdjson::padded_string padded(head);
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document)) {
    return std::nullopt;
  }
  try {
    const ReadProgress silent;
    Reader reader(padded.data(), padded.size(), silent, nullptr, ArrayCheck::Fast);
    return reader.read(document);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// A thread is worth starting for this many bytes of the file.
constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;

std::size_t thread_count(std::size_t bytes) {
  const std::size_t machine = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::max<std::size_t>(std::min(machine, bytes / kBytesPerThread), 1);
}

// A tile the search has found, and the records read from it.
struct FoundTile {
  detail::TextSpan span;
  TileProfile tile;
  std::atomic<bool> read{false};
};

// The tiles found so far, handed to the threads that read them one at a time while the search
// goes on. A deque, so that a tile keeps its place while more are found.
class FoundTiles {
 public:
  void add(detail::TextSpan span) {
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

// The document read as its head and its tiles, each parsed on its own; nullopt where it does not
// come apart that way or any piece is at fault.
//
// The calling thread searches for the tiles while the others already read the ones found, each
// with a parser of its own whose buffers stay the size of one tile; then it reads tiles too, and
// alone reports progress and hands back the pages of the file that every thread is done with.
std::optional<ProfileReport> read_in_pieces(simdjson::padded_string_view json,
                                            const ReadProgress& progress,
                                            detail::MappedFile* mapped) {
  if (json.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) {
    return std::nullopt;
  }
  struct Outcome {
    bool refused = false;
    std::exception_ptr error;
  };
  FoundTiles found;
  std::atomic<bool> stop{false};

  const auto work = [&](Outcome& outcome, bool reports) {
    try {
      const ReadProgress silent;
      Reader reader(json.data(), json.size(), silent, nullptr, ArrayCheck::Fast);
      od::parser parser;
      std::size_t read_before = 0;  // every tile before it is read
      while (FoundTile* const tile = stop ? nullptr : found.take()) {
        const detail::TextSpan span = tile->span;
        od::document document;
        if (parser
                .iterate(simdjson::padded_string_view(
                    json.data() + span.begin, span.end - span.begin, json.capacity() - span.begin))
                .get(document)) {
          outcome.refused = true;
          stop = true;
          return;
        }
        reader.read_tile(document, tile->tile);
        tile->read = true;
        if (reports) {
          // Only the calling thread reports, and only once the search has ended: the tiles no
          // longer change.
          const std::deque<FoundTile>& tiles = found.all();
          while (read_before < tiles.size() && tiles[read_before].read) {
            ++read_before;
          }
          const std::size_t position =
              read_before < tiles.size() ? tiles[read_before].span.begin : json.size();
          if (mapped != nullptr) {
            mapped->release_before(json.data() + position);
          }
          if (progress) {
            progress(position, json.size());
          }
        }
      }
    } catch (const Failure&) {
      outcome.refused = true;
      stop = true;
    } catch (...) {
      outcome.error = std::current_exception();
      stop = true;
    }
  };

  std::vector<Outcome> outcomes(thread_count(json.size()));
  std::optional<ProfileReport> report;
  {
    std::vector<std::jthread> helpers;
    for (std::size_t helper = 1; helper < outcomes.size(); ++helper) {
      try {
        helpers.emplace_back(work, std::ref(outcomes[helper]), false);
      } catch (const std::system_error&) {
        break;  // the threads started so far do the work
      }
    }
    {
      // On every way out of the search the helpers are told that no more tiles come, and to stop
      // unless the document came apart; otherwise they would wait for tiles forever.
      struct SearchEnd {
        FoundTiles& found;
        std::atomic<bool>& stop;
        const std::optional<ProfileReport>& report;
        ~SearchEnd() {
          if (!report) {
            stop = true;
          }
          found.close();
        }
      } const search_end{found, stop, report};
      if (const auto array =
              detail::find_tile_spans(json, [&](detail::TextSpan span) { found.add(span); })) {
        report = read_head(json, *array);
      }
    }
    if (report) {
      work(outcomes[0], true);
    }
  }
  bool refused = !report;
  for (const Outcome& outcome : outcomes) {
    if (outcome.error) {
      std::rethrow_exception(outcome.error);
    }
    refused = refused || outcome.refused;
  }
  if (refused) {
    return std::nullopt;
  }
  report->tiles.reserve(found.all().size());
  for (FoundTile& tile : found.all()) {
    report->tiles.push_back(std::move(tile.tile));
  }
  if (progress) {
    progress(json.size(), json.size());
  }
  return report;
}

// A document that does not come apart into its tiles, or is at fault, is read whole: that reading
// finds the first fault, in the order the messages promise.
std::variant<ProfileReport, ReadError> parse_padded(simdjson::padded_string_view json,
                                                    std::string_view source,
                                                    const ReadProgress& progress,
                                                    detail::MappedFile* mapped,
                                                    detail::ReadWay way) {
  if (way == detail::ReadWay::InPieces) {
    if (auto report = read_in_pieces(json, progress, mapped)) {
      return std::move(*report);
    }
  }
  od::parser parser;
  od::document document;
  if (const auto error = parser.iterate(json).get(document)) {
    return read_error(source, "", json_error_text(error));
  }
  try {
    Reader reader(json.data(), json.size(), progress, mapped, ArrayCheck::Fast);
    ProfileReport report = reader.read(document);
    if (progress) {
      progress(json.size(), json.size());
    }
    return report;
  } catch (const Failure& failure) {
    if (!failure.within_checked_array || parser.iterate(json).get(document)) {
      return read_error(source, failure.path, failure.message);
    }
  }
  // Pages of the file that were handed back come in again from the file, unchanged.
  try {
    const ReadProgress silent;
    Reader reader(json.data(), json.size(), silent, mapped, ArrayCheck::Ordered);
    [[maybe_unused]] const ProfileReport report = reader.read(document);
  } catch (const Failure& failure) {
    return read_error(source, failure.path, failure.message);
  }
  // Unreachable: the ordered reading refuses whatever the fast one refused.
  return read_error(source, "", "refused, but the fault could not be found again");
}

}  // namespace

std::variant<ProfileReport, ReadError> read_profile(const std::filesystem::path& file,
                                                    const ReadProgress& progress) {
  auto mapped = detail::MappedFile::open(file, simdjson::SIMDJSON_PADDING);
  if (auto* error = std::get_if<std::string>(&mapped)) {
    return read_error(file.string(), "", *error);
  }
  auto& input = std::get<detail::MappedFile>(mapped);
  return parse_padded(simdjson::padded_string_view(input.data(), input.size(), input.capacity()),
                      file.string(), progress, &input, detail::ReadWay::InPieces);
}

std::variant<ProfileReport, ReadError> parse_profile(std::string_view json,
                                                     std::string_view source) {
  return detail::parse_profile(json, source, detail::ReadWay::InPieces);
}

std::variant<ProfileReport, ReadError> detail::parse_profile(std::string_view json,
                                                             std::string_view source, ReadWay way) {
  const simdjson::padded_string padded(json);
  return parse_padded(padded, source, {}, nullptr, way);
}

}  // namespace norv_profile::io
