// `synth --scale KERNEL=FACTOR`: a known slowdown (or speedup) of one kernel in a synthetic
// profile, so that a comparison of two runs has an answer known in advance.
#pragma once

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

// "k3=1.5": a kernel name and a positive finite factor; anything else is a usage error naming
// --scale.
[[nodiscard]] KernelScale parse_kernel_scale(std::string_view text);

/* Multiplies the duration of every sample running a scaled kernel, rounded to the nearest cycle,
 * and moves the later samples of its tile by the cycles it gained or lost, so that a tile's
 * samples still follow one another with the same gaps. Tile by tile, for profiles made one tile
 * at a time. A kernel named twice, or a duration beyond 2^32 - 1 cycles, is a usage error; so is,
 * once every tile is scaled, a kernel run by no sample. */
class KernelScaler {
 public:
  explicit KernelScaler(const std::vector<KernelScale>& scales);

  void scale(norv_package::TileProfile& tile);
  // Once every tile is scaled.
  void check_every_kernel_ran() const;

 private:
  std::map<std::string, double, std::less<>> factors_;
  std::set<std::string, std::less<>> unused_;
};

// The whole report at once.
void scale_kernels(norv_package::ProfileReport& report, const std::vector<KernelScale>& scales);

}  // namespace norv_profile::cli
