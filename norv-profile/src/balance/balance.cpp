// The balance of steps over records or over columns: each part's tiles read into a state on
// threads, the states merged and finished into the report.

#include <norv_profile/balance.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "balance/balance_pass.hpp"
#include "balance/balance_state.hpp"
#include "common/pieces.hpp"
#include "common/thread_pool.hpp"
#include "common/tile_range.hpp"
#include "query/column_source.hpp"
#include "query/pass.hpp"
#include "query/plan.hpp"
#include "query/record_source.hpp"

namespace norv_profile {
namespace {

// The parts run on up to `threads` workers, each into a state of its own: the states merge in any
// order into the same report, so a worker keeps one state for all the parts it takes.
template <typename Source>
BalanceReport answer(Source& source, const Query& selection, const BalanceLimits& limits,
                     std::span<const TileRange> parts, std::size_t threads,
                     const detail::Pieces* pieces = nullptr) {
  detail::check_window(selection);
  detail::check_parts("balance", parts, source.tile_count());
  const detail::Plan plan = detail::prepare_plan(source, selection);
  const std::size_t workers = std::max<std::size_t>(1, std::min(threads, parts.size()));
  std::vector<detail::BalanceState> states;
  states.reserve(workers);
  for (std::size_t worker = 0; worker < workers; ++worker) {
    states.emplace_back(plan.tiles_unique);
  }
  detail::for_each_job(parts.size(), threads, [&](std::size_t part, std::size_t worker) {
    detail::read_in_pieces(parts[part], 0, pieces, [&](TileRange tiles) {
      detail::read_tiles(source, plan, tiles, states[worker]);
    });
  });
  for (std::size_t worker = 1; worker < workers; ++worker) {
    states.front().merge(states[worker]);
  }
  return states.front().finish(source.clock_hz(), limits);
}

}  // namespace

BalanceReport balance(const norv_package::ProfileReport& report, const Query& selection,
                      BalanceLimits limits) {
  detail::RecordSource source(report);
  const TileRange whole{0, report.tiles.size()};
  return answer(source, selection, limits, std::span(&whole, 1), 1);
}

BalanceReport balance(const ProfileColumns& columns, const Query& selection, BalanceLimits limits) {
  const TileRange whole{0, columns.tiles.size()};
  return balance(columns, selection, limits, std::span(&whole, 1), 1);
}

BalanceReport balance(const ProfileColumns& columns, const Query& selection, BalanceLimits limits,
                      std::span<const TileRange> parts, std::size_t threads) {
  return detail::balance(columns, selection, limits, parts, threads, nullptr);
}

BalanceReport detail::balance(const ProfileColumns& columns, const Query& selection,
                              BalanceLimits limits, std::span<const TileRange> parts,
                              std::size_t threads, const Pieces* pieces) {
  ColumnSource source(columns, selection, ColumnSource::Reads::KindsAndKernels);
  return answer(source, selection, limits, parts, threads, pieces);
}

}  // namespace norv_profile
