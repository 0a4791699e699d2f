// The trace event format, in its JSON object form: the text of each event the export lays out,
// written as it is given. It formats only; what is selected and where it goes on the timeline
// is decided before (trace_export.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "json_text.hpp"
#include "trace_layout.hpp"

namespace norv_profile::cli {

struct TraceSample {
  std::uint32_t index;  // in its tile's samples
  std::string_view kind;
  std::string_view operation;
  std::string_view kernel;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::span<const std::pair<std::string_view, std::string_view>> metadata;  // name, value
};

struct TraceActivity {
  std::string_view kind;
  // As the profile gives them: cycles from the start of the exchange event.
  std::uint32_t start_cycle;
  std::uint32_t end_cycle;
};

/* One process for the profile, one thread per tile (its tid the physical tile), complete events
 * ("X") with their times in microseconds of the profile's clock and the same times in whole
 * cycles among their arguments. One event a line. */
class TraceEventWriter {
 public:
  // `clock_hz` above 0. Writes the head of the document and the process's name.
  TraceEventWriter(JsonText& text, std::uint64_t clock_hz, std::string_view process_name);

  // Names thread `tid` "tile N" and sorts it at `sort_index`.
  void thread(std::uint32_t tid, std::size_t sort_index);
  // An event shown at `shown`, and `placed` where it is on the timeline when that differs (when
  // the events of its thread were laid out so that they nest).
  void sample(std::uint32_t tid, const TraceSample& sample, CycleSpan shown,
              std::optional<CycleSpan> placed);
  void activity(std::uint32_t tid, const TraceActivity& activity, CycleSpan shown,
                std::optional<CycleSpan> placed);
  // Ends the document, with the counts of samples and activities written among its other data.
  void finish();

 private:
  void begin_event(std::string_view name, std::string_view phase, std::uint32_t tid);
  // A complete event up to its arguments' cycles, its arguments' object left open.
  void complete(std::string_view name, std::string_view category, std::uint32_t tid,
                CycleSpan shown, std::optional<CycleSpan> placed);
  void times(CycleSpan shown);
  void cycles(CycleSpan shown, std::optional<CycleSpan> placed);

  JsonText& text_;
  std::uint64_t clock_hz_;
  Microseconds microseconds_;
  std::size_t samples_ = 0;
  std::size_t activities_ = 0;
};

}  // namespace norv_profile::cli
