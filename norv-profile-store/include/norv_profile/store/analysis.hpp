// The analyses of the library run on an open store, row group by row group on several threads
// (on one, the store in one pass): answers identical to those of the same functions on the
// records the store holds.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <variant>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/store/store.hpp>

namespace norv_profile::store {

// The row groups run on `threads` threads (0: as many as the machine has), their partial answers
// merged in order: the answer does not depend on the threads.
[[nodiscard]] QueryReport query(const Store& store, const Query& query, std::size_t threads = 0);

// The balance of steps, the row groups run on `threads` threads (0: as many as the machine has):
// the answer does not depend on the threads.
[[nodiscard]] BalanceReport balance(const Store& store, const Query& selection,
                                    BalanceLimits limits = {}, std::size_t threads = 0);

// The row groups of every store measured into partial states on `threads` threads (0: as many as
// the machine has), merged: the database does not depend on the threads.
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const Store* const> stores, std::string_view target, std::string_view build_id,
    std::size_t threads = 0);

}  // namespace norv_profile::store
