// `synth --scale KERNEL=FACTOR`: a known slowdown (or speedup) of one kernel in a synthetic
// profile, so that a comparison of two runs has an answer known in advance.
#pragma once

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

// Multiplies the duration of every sample running a scaled kernel, rounded to the nearest cycle,
// and moves the later samples of its tile by the cycles it gained or lost, so that a tile's
// samples still follow one another with the same gaps. A kernel named twice or run by no sample,
// or a duration beyond 2^32 - 1 cycles, is a usage error.
void scale_kernels(norv_package::ProfileReport& report, const std::vector<KernelScale>& scales);

}  // namespace norv_profile::cli
