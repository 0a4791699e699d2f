// A query over records or over columns: its parts' passes on threads, merged in order and
// finished into the report.

#include <norv_profile/query.hpp>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/pieces.hpp"
#include "common/thread_pool.hpp"
#include "common/tile_range.hpp"
#include "query/column_source.hpp"
#include "query/listing.hpp"
#include "query/partial_answer.hpp"
#include "query/pass.hpp"
#include "query/plan.hpp"
#include "query/record_source.hpp"

namespace norv_profile {
namespace {

// Runs `parts` on up to `threads` threads, each into its own answer, and merges them in order.
template <typename Source>
detail::PartialAnswer run_parts(const Source& source, const detail::Plan& plan,
                                std::span<const TileRange> parts, std::size_t threads,
                                const detail::Pieces* pieces) {
  // One answer per part, and one even when there are no parts, so that `front()` below is valid
  // and an empty answer can still be finished. All are built before the jobs start: the vector
  // doesn't grow while threads hold references into it.
  std::vector<detail::PartialAnswer> answers;
  answers.reserve(std::max<std::size_t>(parts.size(), 1));
  for (std::size_t part = 0; part < std::max<std::size_t>(parts.size(), 1); ++part) {
    answers.emplace_back(plan.query);
  }
  // Jobs may end in any order, as each writes to `answers[part]` alone and shares only the const
  // source and plan.
  detail::for_each_job(parts.size(), threads, [&](std::size_t part, std::size_t /*worker*/) {
    // A pass over consecutive ranges into one answer is the pass over their union.
    detail::read_in_pieces(parts[part], 0, pieces, [&](TileRange tiles) {
      detail::run_pass(source, plan, tiles, answers[part]);
    });
    // Only after the part's last piece, since a further pass into this answer would fill the rows
    // again.
    answers[part].phase_numbers.release_rows();
  });
  // Part order matters: a merge shifts the later part's pass positions by the samples matched so
  // far, and these break ties in the listing. With 5 and 3 samples matched in the first two parts,
  // position 1 of the third becomes 9.
  for (std::size_t part = 1; part < answers.size(); ++part) {
    answers.front().merge(answers[part]);
  }
  // An element of a vector isn't moved implicitly on return, so without the move it would be
  // copied.
  return std::move(answers.front());
}

template <typename Source>
QueryReport answer(Source& source, const Query& asked, std::span<const TileRange> parts,
                   std::size_t threads, const detail::Pieces* pieces = nullptr) {
  detail::check_window(asked);
  detail::check_parts("query", parts, source.tile_count());
  // The plan keeps a reference to `asked`, and making it prepares `source`, so this comes before
  // the passes on threads.
  const detail::Plan plan = detail::prepare_plan(source, asked);
  detail::PartialAnswer whole = run_parts(source, plan, parts, threads, pieces);
  // Listed candidates hold positions, not texts, so `source` must still be alive here to describe
  // them. The sample count covers every tile, selected or not.
  return whole.finish(
      asked, source.clock_hz(), source.tile_count(),
      detail::sample_count_of(source, {0, source.tile_count()}),
      [&](const detail::Candidate& candidate) { return source.describe(candidate); }, threads);
}

}  // namespace

QueryReport query(const norv_package::ProfileReport& report, const Query& asked) {
  detail::RecordSource source(report);
  const TileRange whole{0, report.tiles.size()};
  return answer(source, asked, std::span(&whole, 1), 1);
}

QueryReport query(const ProfileColumns& columns, const Query& asked) {
  const TileRange whole{0, columns.tiles.size()};
  return query(columns, asked, std::span(&whole, 1), 1);
}

QueryReport query(const ProfileColumns& columns, const Query& asked,
                  std::span<const TileRange> parts, std::size_t threads) {
  // Null pieces: the caller's columns are read without a piece plan.
  return detail::query(columns, asked, parts, threads, nullptr);
}

QueryReport detail::query(const ProfileColumns& columns, const Query& asked,
                          std::span<const TileRange> parts, std::size_t threads,
                          const Pieces* pieces) {
  ColumnSource source(columns, asked);
  return answer(source, asked, parts, threads, pieces);
}

}  // namespace norv_profile
