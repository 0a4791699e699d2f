// Text forms of the result records, so that a failed comparison shows the values.
#pragma once

#include <cstdint>
#include <ostream>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/compare.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile {

// Catch2 turns a record into text through operator<<, which it finds by argument-dependent lookup;
// the overloads must therefore stay in the namespace of the record types, and inline lets several
// test files include them. The name gets quotes, so an empty one still shows as a pair of quotes.
inline std::ostream& operator<<(std::ostream& out, const GroupSummary& g) {
  out << "GroupSummary { name: \"" << g.name << "\", dimensions: {";
  for (const auto& [key, value] : g.dimensions) {
    out << " " << key << ": \"" << value << "\"";
  }
  out << " }, samples: " << g.sample_count << ", tiles: " << g.tile_count
      << ", phases: " << g.phase_count << ", phase_cycles: " << g.phase_cycles
      << ", phase_ms: " << g.phase_ms << ", work_cycles: " << g.work_cycles
      << ", average_active_tiles: " << g.average_active_tiles << ", mean: " << g.mean_cycles
      << ", p50: " << g.p50_cycles << ", p95: " << g.p95_cycles << ", maximum: " << g.maximum_cycles
      << ", first_offset: " << g.first_offset << ", last_offset: " << g.last_offset
      << ", p99: " << g.p99_cycles << ", stddev: " << g.stddev_cycles << ", histogram: [";
  // Counts come out in stored order without bucket labels, so a mismatch is located by its
  // position. An empty histogram leaves just the brackets.
  for (const std::uint64_t count : g.histogram) {
    out << " " << count;
  }
  return out << " ] }";
}

inline std::ostream& operator<<(std::ostream& out, const FigureChange& c) {
  out << "FigureChange { base: " << c.base << ", candidate: " << c.candidate
      << ", absolute: " << c.absolute << ", relative: ";
  // The relative change is optional, and reading it while empty is undefined behaviour. Printing a
  // word in its place also keeps a missing ratio apart from a ratio of 0.
  if (c.relative) {
    out << *c.relative;
  } else {
    out << "unset";
  }
  return out << " }";
}

inline std::ostream& operator<<(std::ostream& out, const SampleRecord& s) {
  out << "SampleRecord { tile: " << s.physical_tile << ", offset: " << s.offset
      << ", duration: " << s.duration << ", phase: " << s.phase << ", epoch: " << s.epoch
      << ", kind: " << s.kind << ", operation: \"" << s.operation << "\", kernel: \"" << s.kernel
      << "\", metadata: {";
  // Entries keep their order and repeated names are all printed, so two records that differ only
  // in metadata order also differ in their text.
  for (const auto& entry : s.metadata) {
    out << " " << entry.name << ": \"" << entry.value << "\"";
  }
  return out << " } }";
}

// The kernel and dimensions are read through the measurement's key, while the figures come from
// the measurement itself.
inline std::ostream& operator<<(std::ostream& out, const CalibrationMeasurement& m) {
  out << "CalibrationMeasurement { kernel: \"" << m.key.kernel << "\", dimensions: {";
  for (const auto& [key, value] : m.key.dimensions) {
    out << " " << key << ": \"" << value << "\"";
  }
  return out << " }, samples: " << m.samples << ", minimum: " << m.minimum_cycles
             << ", median: " << m.median_cycles << ", p95: " << m.p95_cycles
             << ", maximum: " << m.maximum_cycles << " }";
}

// Floating-point figures use the stream's default precision of six significant digits: a mean of
// 380.0 / 3 prints as 126.667. Two means that compare unequal can thus look the same in a failure
// message.
inline std::ostream& operator<<(std::ostream& out, const StepBalance& s) {
  out << "StepBalance { phase: " << s.phase << ", epoch: " << s.epoch << ", tiles: " << s.tile_count
      << ", first_offset: " << s.first_offset << ", span: " << s.span_cycles
      << ", critical_tile: " << s.critical_tile << ", critical_busy: " << s.critical_busy_cycles
      << ", second_busy: " << s.second_busy_cycles << ", mean_busy: " << s.mean_busy_cycles
      << ", waiting: " << s.waiting_cycles << ", lost: " << s.lost_tile_cycles
      << ", critical_kernel: ";
  // Quotes surround a real kernel name only, so a kernel that happened to be called unset could
  // not be mistaken for a step without one.
  if (s.critical_kernel) {
    out << '"' << *s.critical_kernel << '"';
  } else {
    out << "unset";
  }
  return out << " }";
}

inline std::ostream& operator<<(std::ostream& out, const KernelBalance& k) {
  return out << "KernelBalance { kernel: \"" << k.kernel
             << "\", critical_steps: " << k.critical_steps << ", excess: " << k.excess_cycles
             << ", lost: " << k.lost_tile_cycles << " }";
}

inline std::ostream& operator<<(std::ostream& out, const TileBalance& t) {
  return out << "TileBalance { tile: " << t.physical_tile
             << ", critical_steps: " << t.critical_steps << ", excess: " << t.excess_cycles << " }";
}

}  // namespace norv_profile
