// Lookups that fail the running check with a clear message instead of reading past a list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include <catch2/catch.hpp>

#include <norv_profile/query.hpp>

namespace norv_profile::tests {

template <typename T>
const T& at(const std::vector<T>& list, std::size_t index, std::string_view what) {
  if (index >= list.size()) {
    FAIL("index " << index << " is out of range for " << what << " of size " << list.size());
  }
  return list[index];
}

inline const GroupSummary& group_named(const QueryReport& report, std::string_view name) {
  const auto found = std::find_if(report.groups.begin(), report.groups.end(),
                                  [&](const GroupSummary& group) { return group.name == name; });
  if (found == report.groups.end()) {
    FAIL("missing group \"" << name << "\"");
  }
  return *found;
}

}  // namespace norv_profile::tests
