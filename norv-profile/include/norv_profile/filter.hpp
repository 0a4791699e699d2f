// What a query does with one sample: whether it is selected and under which group it counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile {

struct GroupKey {
  std::string name;
  std::map<std::string, std::string> dimensions;
};

[[nodiscard]] norv_package::ProfileStepKind kind_of(const norv_package::CycleSample& sample);

// "exchange", "compute", "synchronization" or "idle"; a constant of the program.
[[nodiscard]] std::string_view kind_name(const norv_package::CycleSample& sample);

// True when the sample passes every filter of `query`. `offset` and `sample_duration` are the
// sample's place on the cropped common timeline; the point-in-time filter is half-open.
[[nodiscard]] bool matches_query(const Query& query, std::uint32_t tile,
                                 const norv_package::CycleSample& sample, std::uint64_t offset,
                                 std::uint32_t sample_duration);

// The group name and dimensions of a sample under `query.group_by`.
[[nodiscard]] GroupKey group_key(const Query& query, std::uint32_t tile,
                                 const norv_package::CycleSample& sample);

}  // namespace norv_profile
