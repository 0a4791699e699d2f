#include <norv_profile/io/read.hpp>

#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include <simdjson.h>

#include <norv_profile/io/kind_names.hpp>

#include "json_path.hpp"
#include "mapped_file.hpp"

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
// ever leaves them. `path` is empty where the whole document is at fault.
struct Failure {
  std::string path;
  std::string message;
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
constexpr std::array<std::string_view, 9> kStepFields = {"local_index",
                                                         "phase",
                                                         "epoch",
                                                         "operation",
                                                         "kind",
                                                         "kernel",
                                                         "metadata",
                                                         "exchange_activities",
                                                         "exchange_event_cycles"};

enum class SampleField : std::size_t { Step, StartCycle, EndCycle };
constexpr std::array<std::string_view, 3> kSampleFields = {"step", "start_cycle", "end_cycle"};

enum class TileField : std::size_t { PhysicalTile, Samples };
constexpr std::array<std::string_view, 2> kTileFields = {"physical_tile", "samples"};

enum class ReportField : std::size_t { Format, Version, ClockHz, Tiles };
constexpr std::array<std::string_view, 4> kReportFields = {"format", "version", "clock_hz",
                                                           "tiles"};

enum class MetadataField : std::size_t { Name, Value };
constexpr std::array<std::string_view, 2> kMetadataFields = {"name", "value"};

enum class ActivityField : std::size_t { Kind, StartCycle, EndCycle };
constexpr std::array<std::string_view, 3> kActivityFields = {"kind", "start_cycle", "end_cycle"};

template <typename Field>
constexpr std::uint32_t bit(Field field) {
  return std::uint32_t{1} << static_cast<std::size_t>(field);
}

/*
 * One forward pass over the On-Demand document, writing straight into the records: no value is
 * skipped (unknown fields are refused), so every byte of the file is validated on the way. The
 * path stack is updated per field and read only when a Failure is thrown.
 */
class Reader {
 public:
  Reader(od::document& document, const char* begin, std::uint64_t size,
         const ReadProgress& progress, detail::MappedFile* mapped)
      : document_(document), begin_(begin), size_(size), progress_(progress), mapped_(mapped) {}

  ProfileReport read() {
    od::object object;
    if (const auto error = document_.get_object().get(object)) {
      od::json_type type{};
      std::string_view token;
      if (error == simdjson::INCORRECT_TYPE && !document_.type().get(type) &&
          !document_.raw_json_token().get(token)) {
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
              if (read_string(value) != kFormatName) {
                fail("expected \"" + std::string(kFormatName) + "\", found \"" + scratch_ + "\"");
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
              read_array(value, [&](od::value& element, std::size_t) {
                report.tiles.push_back(read_tile(element));
              });
              break;
          }
        });
    require(seen, bit(ReportField::Format), "format");
    require(seen, bit(ReportField::Version), "version");
    // The document has no end test of its own; a location past the object means more input.
    const char* rest = nullptr;
    if (!document_.current_location().get(rest)) {
      fail("unexpected content after the profile");
    }
    return report;
  }

 private:
  [[noreturn]] void fail(std::string message) const {
    throw Failure{path_.str(), std::move(message)};
  }

  void require(std::uint32_t seen, std::uint32_t wanted, std::string_view name) const {
    if ((seen & wanted) == 0) {
      fail("missing field \"" + std::string(name) + "\"");
    }
  }

  [[noreturn]] void fail_type(od::value& value, std::string_view expected,
                              simdjson::error_code error) const {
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
  std::uint32_t read_fields(od::object& object, const std::array<std::string_view, N>& names,
                            OnField&& on_field) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (auto result : object) {
      od::field field;
      if (const auto error = std::move(result).get(field)) {
        fail(json_error_text(error));
      }
      const od::raw_json_string key = field.key();
      std::size_t index = 0;
      while (index < N && !(key == names[index])) {
        ++index;
      }
      if (index == N) {
        fail("unknown field \"" + key_text(key) + "\"");
      }
      path_.push_key(names[index]);
      if ((seen & (std::uint32_t{1} << index)) != 0) {
        fail("duplicate field");
      }
      seen |= std::uint32_t{1} << index;
      on_field(index, field.value());
      path_.pop();
    }
    return seen;
  }

  template <std::size_t N, typename OnField>
  std::uint32_t read_object(od::value& value, const std::array<std::string_view, N>& names,
                            OnField&& on_field) {
    od::object object;
    if (const auto error = value.get_object().get(object)) {
      fail_type(value, "an object", error);
    }
    return read_fields(object, names, std::forward<OnField>(on_field));
  }

  struct Uncounted {};

  // Calls on_element(value, index) for each element.
  template <typename OnElement>
  void read_array(od::value& value, OnElement&& on_element) {
    read_array(value, Uncounted{}, std::forward<OnElement>(on_element));
  }

  // The same, after on_count(number of elements), for reserving exactly: a short walk over the
  // array's structural indices, cheaper than the copies and the spare capacity of a growing
  // vector. The walk rewinds the array, which is opened only once: a value is read only once.
  template <typename OnCount, typename OnElement>
  void read_array(od::value& value, OnCount&& on_count, OnElement&& on_element) {
    od::array array;
    if (const auto error = value.get_array().get(array)) {
      fail_type(value, "an array", error);
    }
    if constexpr (!std::is_same_v<std::remove_cvref_t<OnCount>, Uncounted>) {
      std::size_t elements = 0;
      if (const auto error = array.count_elements().get(elements)) {
        fail(json_error_text(error));
      }
      on_count(elements);
    }
    path_.push_index(0);
    std::size_t index = 0;
    for (auto result : array) {
      path_.set_index(index);
      od::value element;
      if (const auto error = std::move(result).get(element)) {
        fail(json_error_text(error));
      }
      on_element(element, index);
      ++index;
    }
    path_.pop();
  }

  std::uint64_t read_unsigned(od::value& value, std::uint64_t maximum) {
    std::uint64_t number = 0;
    const auto error = value.get_uint64().get(number);
    if (!error && number <= maximum) {
      return number;
    }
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

  std::uint32_t read_uint32(od::value& value) {
    return static_cast<std::uint32_t>(read_unsigned(value, kMaxUint32));
  }

  // The string stays valid until the next read_string.
  const std::string& read_string(od::value& value) {
    std::string_view text;
    if (const auto error = value.get_string().get(text)) {
      fail_type(value, "a string", error);
    }
    scratch_.assign(text);
    return scratch_;
  }

  void read_string(od::value& value, std::string& out) {
    std::string_view text;
    if (const auto error = value.get_string().get(text)) {
      fail_type(value, "a string", error);
    }
    out.assign(text);
  }

  TileProfile read_tile(od::value& value) {
    TileProfile tile{};
    read_object(value, kTileFields, [&](std::size_t field, od::value& field_value) {
      switch (static_cast<TileField>(field)) {
        case TileField::PhysicalTile:
          tile.physical_tile = read_uint32(field_value);
          break;
        case TileField::Samples:
          read_array(
              field_value, [&](std::size_t count) { tile.samples.reserve(count); },
              [&](od::value& element, std::size_t) {
                tile.samples.push_back(read_sample(element));
                if (++samples_read_ % kProgressInterval == 0) {
                  report_progress();
                }
              });
          break;
      }
    });
    return tile;
  }

  CycleSample read_sample(od::value& value) {
    CycleSample sample{};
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
    return sample;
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
              read_string(field_value, step.operation);
              break;
            case StepField::Kind:
              step.kind = read_step_kind(field_value);
              break;
            case StepField::Kernel:
              read_string(field_value, step.kernel);
              break;
            case StepField::Metadata:
              read_array(
                  field_value, [&](std::size_t count) { step.metadata.reserve(count); },
                  [&](od::value& element, std::size_t) {
                    step.metadata.push_back(read_metadata(element));
                  });
              break;
            case StepField::ExchangeActivities:
              read_array(
                  field_value, [&](std::size_t count) { step.exchange_activities.reserve(count); },
                  [&](od::value& element, std::size_t) {
                    step.exchange_activities.push_back(read_activity(element));
                  });
              break;
            case StepField::ExchangeEventCycles:
              step.exchange_event_cycles = read_uint32(field_value);
              break;
          }
        });
    require(seen, bit(StepField::Kind), "kind");
  }

  norv_package::ProfileStepKind read_step_kind(od::value& value) {
    const std::string& name = read_string(value);
    const auto kind = step_kind_from_name(name);
    if (!kind) {
      fail("unknown step kind \"" + name +
           "\" (expected exchange, compute, synchronization or idle)");
    }
    return *kind;
  }

  ProfileMetadata read_metadata(od::value& value) {
    ProfileMetadata entry{};
    read_object(value, kMetadataFields, [&](std::size_t field, od::value& field_value) {
      read_string(field_value, static_cast<MetadataField>(field) == MetadataField::Name
                                   ? entry.name
                                   : entry.value);
    });
    return entry;
  }

  ProfileExchangeActivity read_activity(od::value& value) {
    ProfileExchangeActivity activity{};
    const std::uint32_t seen =
        read_object(value, kActivityFields, [&](std::size_t field, od::value& field_value) {
          switch (static_cast<ActivityField>(field)) {
            case ActivityField::Kind: {
              const std::string& name = read_string(field_value);
              const auto kind = activity_kind_from_name(name);
              if (!kind) {
                fail("unknown activity kind \"" + name +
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
    return activity;
  }

  // Also hands back the pages of the file already parsed, so that the records grow while the
  // mapped file shrinks instead of on top of it.
  void report_progress() {
    const char* location = nullptr;
    if (document_.current_location().get(location)) {
      return;
    }
    if (mapped_ != nullptr) {
      mapped_->release_before(location);
    }
    if (progress_) {
      progress_(static_cast<std::uint64_t>(location - begin_), size_);
    }
  }

  od::document& document_;
  const char* begin_;
  std::uint64_t size_;
  const ReadProgress& progress_;
  detail::MappedFile* mapped_;
  detail::JsonPath path_;
  std::string scratch_;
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

std::variant<ProfileReport, ReadError> parse_padded(simdjson::padded_string_view json,
                                                    std::string_view source,
                                                    const ReadProgress& progress,
                                                    detail::MappedFile* mapped) {
  od::parser parser;
  od::document document;
  if (const auto error = parser.iterate(json).get(document)) {
    return read_error(source, "", json_error_text(error));
  }
  try {
    Reader reader(document, json.data(), json.size(), progress, mapped);
    ProfileReport report = reader.read();
    if (progress) {
      progress(json.size(), json.size());
    }
    return report;
  } catch (const Failure& failure) {
    return read_error(source, failure.path, failure.message);
  }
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
                      file.string(), progress, &input);
}

std::variant<ProfileReport, ReadError> parse_profile(std::string_view json,
                                                     std::string_view source) {
  const simdjson::padded_string padded(json);
  return parse_padded(padded, source, {}, nullptr);
}

}  // namespace norv_profile::io
