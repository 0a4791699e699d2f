// A profile open in either format, chosen once when it is opened: a store stays mapped and its
// columns are analysed in place; a JSON file is read into records. What a front end asks of a
// profile is asked here, so that no front end looks at the format to get at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include <norv_package/profile.hpp>
#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/frontend/selection_texts.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/store/store.hpp>

namespace norv_profile::frontend {

enum class ProfileFormat { Json, Store };

class OpenProfile {
 public:
  explicit OpenProfile(norv_package::ProfileReport records) : loaded_(std::move(records)) {}
  explicit OpenProfile(store::Store store) : loaded_(std::move(store)) {}

  [[nodiscard]] ProfileFormat format() const;
  [[nodiscard]] std::uint64_t clock_hz() const;
  [[nodiscard]] std::size_t tile_count() const;
  [[nodiscard]] std::size_t sample_count() const;
  // The tile ranges of a store's row groups, in order; none for JSON.
  [[nodiscard]] std::vector<TileRange> row_groups() const;

  // The records: a copy of a JSON file's, those of a store rebuilt from its columns.
  [[nodiscard]] norv_package::ProfileReport records() const&;
  // The same, a JSON file's taken rather than copied.
  [[nodiscard]] norv_package::ProfileReport take_records() &&;
  // The records of each tile whose physical tile is within `physical_tiles` (all when empty),
  // in profile order; a store's are rebuilt one tile at a time, so that no whole copy is made.
  void for_each_tile(const NumberRanges& physical_tiles,
                     const std::function<void(const norv_package::TileProfile&)>& visit) const;

  // `visitor(source)` with the records or the columns as they are, for analyses that take
  // either and give the same answer of both.
  template <typename Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    if (const auto* store = std::get_if<store::Store>(&loaded_)) {
      return std::forward<Visitor>(visitor)(store->columns());
    }
    return std::forward<Visitor>(visitor)(std::get<norv_package::ProfileReport>(loaded_));
  }

  // The store's own analyses, which work by row groups on several threads, need the store.
  friend QueryReport query_profile(const OpenProfile& profile, const Query& query,
                                   std::size_t threads);
  friend BalanceReport balance_profile(const OpenProfile& profile, const Query& selection,
                                       BalanceLimits limits, std::size_t threads);
  friend std::variant<CalibrationDatabase, CalibrationError> calibrate(
      std::span<const OpenProfile* const> profiles, std::string_view target,
      std::string_view build_id, std::size_t threads);

 private:
  // Null for JSON.
  [[nodiscard]] const store::Store* store() const { return std::get_if<store::Store>(&loaded_); }

  std::variant<norv_package::ProfileReport, store::Store> loaded_;
};

}  // namespace norv_profile::frontend
