// The analyses of columns read piece by piece, telling their caller as each piece is read: what
// lets a caller that maps the columns from a file hand a piece's pages back once they have been
// read. Private to the library and the store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/query.hpp>

namespace norv_profile::detail {

/* The caller's pieces of each profile's tiles (a store's row groups), and what it is told: each
 * part of an analysis reads its tiles a piece at a time, and `passed` hears of each piece, or of
 * the share of one that the part holds, once its columns have been read, on the thread that read
 * them, so on several threads at once. Only a query's listing reads columns again afterwards: the
 * few samples it lists. Nothing of the answers depends on the pieces. */
class Pieces {
 public:
  // Past the last tile of the piece of profile `profile` (0 but in calibration) that holds tile
  // `position`.
  [[nodiscard]] virtual std::size_t piece_end(std::size_t profile, std::size_t position) const = 0;
  virtual void passed(std::size_t profile, TileRange tiles) const = 0;

 protected:
  Pieces() = default;
  Pieces(const Pieces&) = default;
  Pieces& operator=(const Pieces&) = default;
  ~Pieces() = default;
};

/* `read(tiles)` for the tiles of `part` a piece at a time, in order, `pieces` told of each: the
 * same reads as one `read(part)`, which is what happens without pieces. */
template <typename Read>
void read_in_pieces(TileRange part, std::size_t profile, const Pieces* pieces, Read read) {
  if (pieces == nullptr) {
    read(part);
    return;
  }
  for (std::size_t first = part.first; first < part.last;) {
    const TileRange tiles{first,
                          std::clamp(pieces->piece_end(profile, first), first + 1, part.last)};
    read(tiles);
    pieces->passed(profile, tiles);
    first = tiles.last;
  }
}

// The public analyses of the same names, their parts read in `pieces` (none when null).
[[nodiscard]] QueryReport query(const ProfileColumns& columns, const Query& query,
                                std::span<const TileRange> parts, std::size_t threads,
                                const Pieces* pieces);
[[nodiscard]] BalanceReport balance(const ProfileColumns& columns, const Query& selection,
                                    BalanceLimits limits, std::span<const TileRange> parts,
                                    std::size_t threads, const Pieces* pieces);
[[nodiscard]] std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileColumns> profiles, std::span<const std::vector<TileRange>> parts,
    std::string_view target, std::string_view build_id, std::size_t threads, const Pieces* pieces);

}  // namespace norv_profile::detail
