#include "document_reader.hpp"

#include <array>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <norv_profile/io/kind_names.hpp>

#include "failure.hpp"
#include "field_names.hpp"

namespace norv_profile::io::detail {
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

// The reading of one document, over the state its DocumentReader keeps between documents.
class Reading {
 public:
  explicit Reading(DocumentReader::State& state) : state_(state) {}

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
              if (state_.on_tile == nullptr) {
                read_array(value, [&](od::value& element) {
                  read_tile(element, report.tiles.emplace_back());
                });
              } else {
                read_array(value, [&](od::value& element) {
                  TileProfile tile;
                  read_tile(element, tile);
                  (*state_.on_tile)(std::move(tile));
                });
              }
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
      if (state_.check == ArrayCheck::Ordered) {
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
        // get() takes the result as an rvalue only; the move is what lets it be called.
        // NOLINTNEXTLINE(performance-move-const-arg)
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
    samples.reserve(state_.expected_samples);
    read_array<true>(value, [&](od::value& element) {
      read_sample(element, samples.emplace_back());
      if (++state_.samples_read % kProgressInterval == 0) {
        report_progress();
      }
    });
    if (samples.capacity() != samples.size()) {
      samples.shrink_to_fit();
    }
    state_.expected_samples = samples.size();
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
              read_exact_array(field_value, state_.metadata_scratch, step.metadata,
                               [](od::value& element, ProfileMetadata& entry) {
                                 read_metadata(element, entry);
                               });
              break;
            case StepField::ExchangeActivities:
              read_exact_array(field_value, state_.activity_scratch, step.exchange_activities,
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
    if (state_.mapped != nullptr) {
      state_.mapped->release_before(location);
    }
    if (state_.progress) {
      state_.progress(static_cast<std::uint64_t>(location - state_.begin), state_.size);
    }
  }

  DocumentReader::State& state_;
  od::document* document_ = nullptr;
};

}  // namespace

ProfileReport DocumentReader::read(od::document& document) {
  return Reading(state_).read(document);
}

void DocumentReader::read_tile(od::document& document, TileProfile& tile) {
  Reading(state_).read_tile(document, tile);
}

}  // namespace norv_profile::io::detail
