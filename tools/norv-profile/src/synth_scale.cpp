#include "synth_scale.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "exit_error.hpp"

namespace norv_profile::cli {

KernelScale parse_kernel_scale(std::string_view text) {
  const std::size_t equals = text.rfind('=');
  if (equals == std::string_view::npos || equals == 0) {
    usage_error("--scale: \"" + std::string(text) + "\" is not KERNEL=FACTOR");
  }
  const std::string_view number = text.substr(equals + 1);
  double factor = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), factor);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(factor) ||
      factor <= 0.0) {
    usage_error("--scale: the factor \"" + std::string(number) + "\" in \"" + std::string(text) +
                "\" is not a positive number");
  }
  return {std::string(text.substr(0, equals)), factor};
}

KernelScaler::KernelScaler(const std::vector<KernelScale>& scales) {
  for (const auto& scale : scales) {
    if (!factors_.emplace(scale.kernel, scale.factor).second) {
      usage_error("--scale: kernel \"" + scale.kernel + "\" is scaled twice");
    }
    unused_.insert(scale.kernel);
  }
}

void KernelScaler::scale(norv_package::TileProfile& tile) {
  // Cycles added to every later sample of the tile, modulo 2^32 as the readings wrap.
  std::uint32_t shift = 0;
  for (auto& sample : tile.samples) {
    const std::uint32_t duration = sample.end_cycle - sample.start_cycle;
    sample.start_cycle += shift;
    sample.end_cycle += shift;
    const auto found = factors_.find(sample.step.kernel);
    if (found == factors_.end()) {
      continue;
    }
    if (!unused_.empty()) {
      unused_.erase(found->first);
    }
    const double scaled = std::round(duration * found->second);
    if (scaled > std::numeric_limits<std::uint32_t>::max()) {
      usage_error("--scale: a sample of kernel \"" + sample.step.kernel +
                  "\" would run longer than 4294967295 cycles");
    }
    const auto new_duration = static_cast<std::uint32_t>(scaled);
    sample.end_cycle = sample.start_cycle + new_duration;
    shift += new_duration - duration;
  }
}

void KernelScaler::check_every_kernel_ran() const {
  if (!unused_.empty()) {
    usage_error("--scale: no sample runs kernel \"" + *unused_.begin() + "\"");
  }
}

void scale_kernels(norv_package::ProfileReport& report, const std::vector<KernelScale>& scales) {
  KernelScaler scaler(scales);
  for (auto& tile : report.tiles) {
    scaler.scale(tile);
  }
  scaler.check_every_kernel_ran();
}

}  // namespace norv_profile::cli
