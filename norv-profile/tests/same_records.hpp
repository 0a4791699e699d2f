// Whether two reports hold the same records, field by field.
#pragma once

#include <algorithm>

#include <norv_package/profile.hpp>

namespace norv_profile::tests {

// Order counts: the same tiles, samples or metadata in another sequence make the reports
// different. A field added to the records must be added here too, or differences in it go
// unnoticed.
inline bool same_records(const norv_package::ProfileReport& left,
                         const norv_package::ProfileReport& right) {
  // Comparing the sizes first keeps the indexing of the right-hand report in bounds; the sample
  // counts are checked below for the same reason.
  if (left.clock_hz != right.clock_hz || left.tiles.size() != right.tiles.size()) {
    return false;
  }
  for (std::size_t t = 0; t < left.tiles.size(); ++t) {
    const auto& a = left.tiles[t];
    const auto& b = right.tiles[t];
    if (a.physical_tile != b.physical_tile || a.samples.size() != b.samples.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
      const auto& x = a.samples[i];
      const auto& y = b.samples[i];
      // Given both ends of both ranges, std::equal returns false for unequal lengths instead of
      // reading past the shorter one.
      const bool same_metadata = std::equal(
          x.step.metadata.begin(), x.step.metadata.end(), y.step.metadata.begin(),
          y.step.metadata.end(),
          [](const auto& m, const auto& n) { return m.name == n.name && m.value == n.value; });
      // Activities are compared through a lambda, field by field, so their type needs no equality
      // operator of its own.
      const bool same_activities = std::equal(
          x.step.exchange_activities.begin(), x.step.exchange_activities.end(),
          y.step.exchange_activities.begin(), y.step.exchange_activities.end(),
          [](const auto& m, const auto& n) {
            return m.kind == n.kind && m.start_cycle == n.start_cycle && m.end_cycle == n.end_cycle;
          });
      if (x.start_cycle != y.start_cycle || x.end_cycle != y.end_cycle ||
          x.step.local_index != y.step.local_index || x.step.phase != y.step.phase ||
          x.step.epoch != y.step.epoch || x.step.operation != y.step.operation ||
          x.step.kind != y.step.kind || x.step.kernel != y.step.kernel ||
          x.step.exchange_event_cycles != y.step.exchange_event_cycles || !same_metadata ||
          !same_activities) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace norv_profile::tests
