// What every part of a query shares, read only: the selector, the origin of its offsets, and the
// placement of samples on its timeline, worked out once from the source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <norv_profile/query.hpp>

#include "query/origin.hpp"
#include "rules/selector.hpp"

namespace norv_profile::detail {

struct Plan {
  const Query& query;
  Selector selector;
  Origin origin;
  std::uint32_t shared_base;
  std::uint64_t crop;
  bool tiles_unique;
};

inline void check_window(const Query& asked) {
  if (asked.window && asked.window->from >= asked.window->to) {
    throw std::invalid_argument("query window [" + std::to_string(asked.window->from) + ", " +
                                std::to_string(asked.window->to) +
                                "): the start must be below the end");
  }
}

// The plan of `asked` over `source`, which it prepares for the pass.
template <typename Source>
Plan prepare_plan(Source& source, const Query& asked) {
  std::vector<std::uint32_t> physical_tiles;
  physical_tiles.reserve(source.tile_count());
  for (std::size_t position = 0; position < source.tile_count(); ++position) {
    physical_tiles.push_back(source.physical_tile(position));
  }
  std::sort(physical_tiles.begin(), physical_tiles.end());
  const std::uint32_t shared_base = source.cycle_origin();
  Plan plan{
      .query = asked,
      .selector = Selector(asked),
      .origin = Origin(asked),
      .shared_base = shared_base,
      .crop = asked.shared_clock ? 0 : source.entry_span(shared_base),
      .tiles_unique =
          std::adjacent_find(physical_tiles.begin(), physical_tiles.end()) == physical_tiles.end(),
  };
  source.prepare(plan.selector);
  return plan;
}

// The samples of the tiles `tiles` of `source`, selected or not.
template <typename Source>
std::size_t sample_count_of(const Source& source, TileRange tiles) {
  std::size_t count = 0;
  for (std::size_t position = tiles.first; position < tiles.last; ++position) {
    count += source.sample_count(position);
  }
  return count;
}

}  // namespace norv_profile::detail
