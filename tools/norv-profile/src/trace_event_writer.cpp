/*
 * Writes trace events as JSON piece by piece, in the order of the calls, without collecting them
 * first. The constructor opens the event array and writes one event, so each later event can start
 * with its own comma and newline. Samples and activities share `complete`, which leaves the
 * argument object open for them to extend and close. Both also raise a counter that `finish`
 * writes out, so `finish` has to be the last call, made once.
 */
#include "trace_event_writer.hpp"

namespace norv_profile::cli {
namespace {

// The one process of a profile. Viewers set pid 0 apart, so it is 1.
constexpr std::string_view kPid = "1";

}  // namespace

TraceEventWriter::TraceEventWriter(JsonText& text, std::uint64_t clock_hz,
                                   std::string_view process_name)
    : text_(text), clock_hz_(clock_hz), microseconds_(clock_hz) {
  text_.raw("{\"traceEvents\":[\n");
  // "M" marks a metadata event. This one describes the process, and its tid is 0 because
  // begin_event writes one for every event.
  begin_event("process_name", "M", 0);
  text_.raw(",\"args\":{\"name\":");
  text_.string(process_name);
  text_.raw("}}");
}

// Leaves the event's object open, so the caller adds the remaining members, each with a leading
// comma, and the closing brace. `phase` goes between quotes through raw and so must need no
// escaping.
void TraceEventWriter::begin_event(std::string_view name, std::string_view phase,
                                   std::uint32_t tid) {
  text_.raw("{\"name\":");
  text_.string(name);
  text_.raw(",\"ph\":\"");
  text_.raw(phase);
  text_.raw("\",\"pid\":");
  text_.raw(kPid);
  text_.raw(",\"tid\":");
  text_.number(tid);
}

void TraceEventWriter::thread(std::uint32_t tid, std::size_t sort_index) {
  text_.raw(",\n");
  begin_event("thread_name", "M", tid);
  text_.raw(",\"args\":{\"name\":\"tile ");
  text_.number(tid);
  text_.raw("\"}},\n");
  begin_event("thread_sort_index", "M", tid);
  text_.raw(",\"args\":{\"sort_index\":");
  text_.number(sort_index);
  text_.raw("}}");
}

// Both ends are rounded alike, so the duration is the difference of the rounded ends: what nests
// in cycles nests in the text's numbers too.
void TraceEventWriter::times(CycleSpan shown) {
  const std::uint64_t start = microseconds_.units(shown.start);
  text_.raw(",\"ts\":");
  text_.fixed(start, microseconds_.decimals());
  text_.raw(",\"dur\":");
  text_.fixed(microseconds_.units(shown.end) - start, microseconds_.decimals());
}

// Writes members without braces of their own: the caller has already opened the object. A span of
// 100 to 150 becomes a start_cycle of 100 and cycles of 50; the subtraction is unsigned, so an end
// must not lie before its start.
void TraceEventWriter::cycles(CycleSpan shown, std::optional<CycleSpan> placed) {
  const auto span = [&](CycleSpan cycles) {
    text_.raw("\"start_cycle\":");
    text_.number(cycles.start);
    text_.raw(",\"cycles\":");
    text_.number(cycles.end - cycles.start);
  };
  span(shown);
  if (placed) {
    text_.raw(",\"placed\":{");
    span(*placed);
    text_.raw('}');
  }
}

void TraceEventWriter::complete(std::string_view name, std::string_view category, std::uint32_t tid,
                                CycleSpan shown, std::optional<CycleSpan> placed) {
  text_.raw(",\n");
  begin_event(name, "X", tid);
  text_.raw(",\"cat\":");
  text_.string(category);
  times(shown);
  text_.raw(",\"args\":{");
  cycles(shown, placed);
}

void TraceEventWriter::sample(std::uint32_t tid, const TraceSample& sample, CycleSpan shown,
                              std::optional<CycleSpan> placed) {
  // The name falls back from kernel to operation to kind, so a sample without a kernel still gets
  // a label.
  complete(!sample.kernel.empty()      ? sample.kernel
           : !sample.operation.empty() ? sample.operation
                                       : sample.kind,
           sample.kind, tid, shown, placed);
  text_.raw(",\"index\":");
  text_.number(sample.index);
  text_.raw(",\"phase\":");
  text_.number(sample.phase);
  text_.raw(",\"epoch\":");
  text_.number(sample.epoch);
  text_.raw(",\"operation\":");
  text_.string(sample.operation);
  text_.raw(",\"kernel\":");
  text_.string(sample.kernel);
  // An array of name and value pairs, not an object keyed by name, keeps the order and any
  // repeated names.
  text_.raw(",\"metadata\":[");
  bool first = true;
  for (const auto& [name, value] : sample.metadata) {
    text_.raw(first ? "{\"name\":" : ",{\"name\":");
    first = false;
    text_.string(name);
    text_.raw(",\"value\":");
    text_.string(value);
    text_.raw('}');
  }
  // Closes the metadata array, the arguments left open by `complete`, and the event.
  text_.raw("]}}");
  ++samples_;
}

void TraceEventWriter::activity(std::uint32_t tid, const TraceActivity& activity, CycleSpan shown,
                                std::optional<CycleSpan> placed) {
  complete(activity.kind, "exchange_activity", tid, shown, placed);
  // These are the activity's own cycles as given, kept beside a shown span that may have been cut
  // or moved.
  text_.raw(",\"exchange_start_cycle\":");
  text_.number(activity.start_cycle);
  text_.raw(",\"exchange_end_cycle\":");
  text_.number(activity.end_cycle);
  text_.raw("}}");
  ++activities_;
}

void TraceEventWriter::finish() {
  // Separators lead the events, so the last one has no trailing comma to remove before the array
  // closes.
  text_.raw("\n],\"displayTimeUnit\":\"ns\",\"otherData\":{\"clock_hz\":");
  text_.number(clock_hz_);
  text_.raw(",\"samples\":");
  text_.number(samples_);
  text_.raw(",\"exchange_activities\":");
  text_.number(activities_);
  text_.raw("}}\n");
  text_.flush();
}

}  // namespace norv_profile::cli
