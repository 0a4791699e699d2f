/*
 * Answers questions about a loaded profile, which is either a store or a report of records, held
 * in the variant `loaded_`. Facts that both forms share go through `visit`; the others test for
 * the store first and otherwise take the report.
 */
#include <norv_profile/frontend/open_profile.hpp>

namespace norv_profile::frontend {

ProfileFormat OpenProfile::format() const {
  return std::holds_alternative<store::Store>(loaded_) ? ProfileFormat::Store : ProfileFormat::Json;
}

std::uint64_t OpenProfile::clock_hz() const {
  return visit([](const auto& source) { return source.clock_hz; });
}

std::size_t OpenProfile::tile_count() const {
  return visit([](const auto& source) { return source.tiles.size(); });
}

std::size_t OpenProfile::sample_count() const {
  if (const auto* store = std::get_if<store::Store>(&loaded_)) {
    return store->sample_count();
  }
  std::size_t count = 0;
  for (const auto& tile : std::get<norv_package::ProfileReport>(loaded_).tiles) {
    count += tile.samples.size();
  }
  return count;
}

std::vector<TileRange> OpenProfile::row_groups() const {
  std::vector<TileRange> ranges;
  if (const auto* store = std::get_if<store::Store>(&loaded_)) {
    // Ranges are half open: a group of 4 tiles that starts at tile 8 gives {8, 12}. A JSON profile
    // has no groups and gives an empty list.
    for (const auto& group : store->row_groups()) {
      ranges.push_back({group.first_tile, group.first_tile + group.tile_count});
    }
  }
  return ranges;
}

// Copies a JSON profile's report and leaves this object as it was; `take_records` moves it out
// instead, for a caller that is done with the profile.
norv_package::ProfileReport OpenProfile::records() const& {
  if (const auto* store = std::get_if<store::Store>(&loaded_)) {
    return to_records(store->columns());
  }
  return std::get<norv_package::ProfileReport>(loaded_);
}

norv_package::ProfileReport OpenProfile::take_records() && {
  if (auto* records = std::get_if<norv_package::ProfileReport>(&loaded_)) {
    return std::move(*records);
  }
  return to_records(std::get<store::Store>(loaded_).columns());
}

void OpenProfile::for_each_tile(
    const NumberRanges& physical_tiles,
    const std::function<void(const norv_package::TileProfile&)>& visit) const {
  // An empty list of ranges selects every tile.
  const auto selected = [&](std::uint32_t physical_tile) {
    return physical_tiles.empty() || contains(physical_tiles, physical_tile);
  };
  if (const auto* store = std::get_if<store::Store>(&loaded_)) {
    const ProfileColumns& columns = store->columns();
    for (const TileColumns& tile : columns.tiles) {
      if (selected(tile.physical_tile)) {
        // The records of one tile are built for this call and gone after it, so a store is never
        // converted whole, and the visitor must not keep the reference.
        visit(to_records(columns, tile));
      }
    }
    return;
  }
  for (const auto& tile : std::get<norv_package::ProfileReport>(loaded_).tiles) {
    if (selected(tile.physical_tile)) {
      visit(tile);
    }
  }
}

}  // namespace norv_profile::frontend
