// Where the events of one thread of a trace go, so that they nest as the trace format needs: two
// events of a thread either do not overlap or one holds the other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norv_profile::cli {

// The cycles [start, end) of the common timeline.
struct CycleSpan {
  std::uint64_t start;
  std::uint64_t end;

  friend bool operator==(const CycleSpan&, const CycleSpan&) = default;
};

/* Lays `wanted` out one after another inside [floor, ceiling], in order of start (spans with the
 * same start keep their order), into `order` (indices into `wanted`) and `shown` (by index): a
 * span that begins before the end of one laid before it is cut to begin there, and is empty when
 * that one holds it whole. The samples of one tile may overlap on the timeline (their counter
 * readings are independent, and a tile's samples may even run backwards), so they are laid out
 * this way, as are the activities of an exchange sample inside its span: what is shown never
 * overlaps, and nothing is left out. Returns the end of the last span, `floor` when there is
 * none. */
std::uint64_t lay_out_in_sequence(std::span<const CycleSpan> wanted, std::uint64_t floor,
                                  std::uint64_t ceiling, std::vector<std::uint32_t>& order,
                                  std::vector<CycleSpan>& shown);

}  // namespace norv_profile::cli
