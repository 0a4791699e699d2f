// A query in parts: the state of a part's pass, continued by the parts that follow, finished
// into the whole query's report.

#include <norv_profile/query_partial.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/tile_range.hpp"
#include "query/column_source.hpp"
#include "query/pass.hpp"
#include "query/plan.hpp"
#include "query/query_partial_state.hpp"

namespace norv_profile {

// Runs a query over a contiguous range of a profile's tiles and joins such parts into one report.
// query_partial makes the pass and stores in a heap-allocated State all that is needed later, so
// the columns are not read again. merge appends the part whose tiles come next, and finish accepts
// only a state that has grown to cover every tile.
QueryPartial::QueryPartial(std::unique_ptr<State> state) : state_(std::move(state)) {}
QueryPartial::QueryPartial(QueryPartial&&) noexcept = default;
QueryPartial& QueryPartial::operator=(QueryPartial&&) noexcept = default;
QueryPartial::~QueryPartial() = default;

const Query& QueryPartial::query() const {
  return state_->query;
}
TileRange QueryPartial::tiles() const {
  return state_->tiles;
}
std::size_t QueryPartial::tile_count() const {
  return state_->tile_count;
}

QueryPartial query_partial(const ProfileColumns& columns, const Query& asked, TileRange tiles) {
  detail::check_window(asked);
  detail::check_tiles("query", tiles, columns.tiles.size());
  // The state copies the query first, because the source, the plan and the answer are all tied to
  // that copy. It stays at one address when the QueryPartial is moved.
  auto state = std::make_unique<QueryPartial::State>(asked);
  detail::ColumnSource source(columns, state->query);
  const detail::Plan plan = detail::prepare_plan(source, state->query);
  detail::run_pass(source, plan, tiles, state->answer);
  state->answer.phase_numbers.release_rows();
  state->clock_hz = columns.clock_hz;
  state->tile_count = columns.tiles.size();
  state->tiles = tiles;
  state->sample_count = detail::sample_count_of(source, tiles);
  for (const detail::Candidate& candidate : state->answer.listing.kept()) {
    state->records.push_back({candidate.position, candidate.index, source.describe(candidate)});
  }
  // record_of finds records by binary search on (position, index), so they must be in that order.
  std::sort(state->records.begin(), state->records.end(), [](const auto& left, const auto& right) {
    return std::pair(left.position, left.index) < std::pair(right.position, right.index);
  });
  state->answer.groups.own_texts(state->texts);
  return QueryPartial(std::move(state));
}

void merge(QueryPartial& into, QueryPartial&& later) {
  QueryPartial::State& first = *into.state_;
  QueryPartial::State& next = *later.state_;
  // All three checks come before the first change, so a refused merge leaves both states as they
  // were.
  if (!(first.query == next.query)) {
    throw std::invalid_argument("query states of different queries cannot be merged");
  }
  if (first.tile_count != next.tile_count || first.clock_hz != next.clock_hz) {
    throw std::invalid_argument("query states of different profiles cannot be merged");
  }
  // Ranges are half-open: a state of tiles 0 to 4 takes one that starts at 4, and if that ends at
  // 9 the result covers 0 to 9.
  if (next.tiles.first != first.tiles.last) {
    throw std::invalid_argument("a query state must continue with the tiles that follow its own");
  }
  // The groups taken over keep viewing the texts they came with.
  std::move(next.texts.begin(), next.texts.end(), std::back_inserter(first.texts));
  next.texts.clear();
  first.answer.merge(next.answer);
  std::move(next.records.begin(), next.records.end(), std::back_inserter(first.records));
  // Needs the merged listing and both sets of records: it drops the records of samples the joined
  // listing no longer keeps.
  first.keep_listed_records();
  first.tiles.last = next.tiles.last;
  first.sample_count += next.sample_count;
}

QueryReport finish(QueryPartial&& state) {
  QueryPartial::State& whole = *state.state_;
  if (whole.tiles != TileRange{0, whole.tile_count}) {
    throw std::invalid_argument("a query state must take in every tile before it finishes");
  }
  return whole.answer.finish(
      whole.query, whole.clock_hz, whole.tile_count, whole.sample_count,
      [&](const detail::Candidate& candidate) { return *whole.record_of(candidate); }, 1);
}

}  // namespace norv_profile
