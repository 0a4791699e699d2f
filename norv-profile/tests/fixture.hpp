// Builders shared by the scenario checks and the unit tests.
#pragma once

#include <cstdint>
#include <string_view>

#include <norv_profile/records.hpp>

namespace norv_profile::tests {

// A sample whose step is fully described by its phase: local index and phase `phase`, epoch 0,
// operation "operation <phase>", the one metadata entry "block" = "<phase>", no exchange activity.
[[nodiscard]] norv_package::CycleSample sample(std::uint32_t phase,
                                               norv_package::ProfileStepKind kind,
                                               std::string_view kernel, std::uint32_t start,
                                               std::uint32_t end);

}  // namespace norv_profile::tests
