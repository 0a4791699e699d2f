// `synth --scale KERNEL=FACTOR` and `synth --slow-tile TILE=FACTOR`: a known slowdown (or
// speedup) of one kernel, or of the compute of one tile, in a synthetic profile, so that a
// comparison of two runs has an answer known in advance.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <norv_package/profile.hpp>

namespace norv_profile::cli {

struct KernelScale {
  std::string kernel;
  double factor;
};

struct TileScale {
  std::uint32_t tile;
  double factor;
};

// What to scale: every sample of a kernel, and the compute samples of a physical tile.
struct Scales {
  std::vector<KernelScale> kernels;
  std::vector<TileScale> tiles;
};

// "k3=1.5": a kernel name and a positive finite factor; anything else is a usage error naming
// --scale.
[[nodiscard]] KernelScale parse_kernel_scale(std::string_view text);
// "7=2": a physical tile's number and a positive finite factor; anything else is a usage error
// naming --slow-tile.
[[nodiscard]] TileScale parse_tile_scale(std::string_view text);

/* Multiplies the duration of every scaled sample, rounded to the nearest cycle, and moves the
 * later samples of its tile by the cycles it gained or lost, so that a tile's samples still
 * follow one another with the same gaps. A sample of a scaled kernel on a slowed tile takes the
 * product of the two factors, rounded once. Tile by tile, for profiles made one tile at a time.
 * A kernel or a tile named twice, or a duration beyond 2^32 - 1 cycles, is a usage error; so is,
 * once every tile is scaled, a kernel run by no sample or a slowed tile with no compute sample. */
class SampleScaler {
 public:
  explicit SampleScaler(const Scales& scales);

  // Before any tile, for a profile whose tiles are 0 to tile_count - 1: a slowed tile outside
  // them is refused before anything is written.
  void check_tiles_held(std::uint32_t tile_count) const;
  void scale(norv_package::TileProfile& tile);
  // Once every tile is scaled.
  void check_every_scale_applied() const;

 private:
  std::map<std::string, double, std::less<>> kernel_factors_;
  std::map<std::uint32_t, double> tile_factors_;
  std::set<std::string, std::less<>> unused_kernels_;
  std::set<std::uint32_t> unused_tiles_;
};

// The whole report at once.
void scale_samples(norv_package::ProfileReport& report, const Scales& scales);

}  // namespace norv_profile::cli
