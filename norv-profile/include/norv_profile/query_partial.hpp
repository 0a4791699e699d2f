// A query in parts that may run in other processes: the state of a query over a range of a
// profile's tiles, continued by the states of the ranges that follow, finished into the answer
// that `query` gives over the whole profile, and carried between processes as bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile {

class QueryPartial {
 public:
  struct State;

  explicit QueryPartial(std::unique_ptr<State> state);
  QueryPartial(QueryPartial&&) noexcept;
  QueryPartial& operator=(QueryPartial&&) noexcept;
  QueryPartial(const QueryPartial&) = delete;
  QueryPartial& operator=(const QueryPartial&) = delete;
  ~QueryPartial();

  [[nodiscard]] const Query& query() const;
  [[nodiscard]] TileRange tiles() const;         // the tiles it has taken in
  [[nodiscard]] std::size_t tile_count() const;  // of the whole profile

 private:
  // The operations below are the only ones that see a state's inside.
  friend QueryPartial query_partial(const ProfileColumns& columns, const Query& query,
                                    TileRange tiles);
  friend void merge(QueryPartial& into, QueryPartial&& later);
  friend QueryReport finish(QueryPartial&& state);
  friend std::string encode(const QueryPartial& state);
  friend QueryPartial decode_query_partial(std::string_view bytes);

  std::unique_ptr<State> state_;
};

/* The state of `query` over the tiles `tiles` of `columns`, placed on the timeline of the whole
 * profile as `query` places them. Keeps nothing of the columns. Throws std::invalid_argument for
 * an empty window or tiles that are not a range of the profile's. */
[[nodiscard]] QueryPartial query_partial(const ProfileColumns& columns, const Query& query,
                                         TileRange tiles);

/* Continues `into` with `later`: the state of the same query over the tiles that follow those of
 * `into` in the same profile. Throws std::invalid_argument, leaving both as they were, when the
 * queries or the profiles' tile counts differ or the tiles do not follow. */
void merge(QueryPartial& into, QueryPartial&& later);

// The answer of the state's query: `query(columns, query)` once the state has taken in every
// tile. Throws std::invalid_argument when it has not.
[[nodiscard]] QueryReport finish(QueryPartial&& state);

/* The state as bytes that cross process boundaries (docs/partial-states.md), the query among
 * them: versioned, with lengths and a checksum. Decoding checks everything the state promises
 * and throws std::invalid_argument, naming what is wrong, for bytes that are not such a state. */
[[nodiscard]] std::string encode(const QueryPartial& state);
[[nodiscard]] QueryPartial decode_query_partial(std::string_view bytes);

}  // namespace norv_profile
