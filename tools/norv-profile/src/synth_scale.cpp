/*
 * Stretches or shrinks chosen samples of a profile by factors given on the command line. The two
 * parsers share one NAME=FACTOR splitter and yield the entries of a Scales; a SampleScaler indexes
 * these once, then rewrites tiles in place, one call per tile. Scaling also strikes names off two
 * sets of factors not yet used, which the closing check reads, so that check must follow the last
 * tile. The code after a usage_error call counts on that call not returning.
 */
#include "synth_scale.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "exit_error.hpp"

namespace norv_profile::cli {
namespace {

struct Assignment {
  std::string_view name;
  double factor;
};

// NAME=FACTOR, split at the last '=': a kernel's name may hold one, a factor cannot.
Assignment parse_assignment(const std::string& option, std::string_view form,
                            std::string_view text) {
  // "k=a=1.5" gives the name "k=a" and the factor 1.5.
  const std::size_t equals = text.rfind('=');
  if (equals == std::string_view::npos || equals == 0) {
    usage_error(option + ": \"" + std::string(text) + "\" is not " + std::string(form));
  }
  const std::string_view number = text.substr(equals + 1);
  double factor = 0.0;
  // from_chars stops at the first character it cannot use, so "1.5x" parses and is caught only by
  // comparing `end`. It also reads "inf" and "nan", hence the isfinite test.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), factor);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(factor) ||
      factor <= 0.0) {
    usage_error(option + ": the factor \"" + std::string(number) + "\" in \"" + std::string(text) +
                "\" is not a positive number");
  }
  // The name is a view into the caller's text, which must outlive the Assignment.
  return {text.substr(0, equals), factor};
}

}  // namespace

KernelScale parse_kernel_scale(std::string_view text) {
  const Assignment assignment = parse_assignment("--scale", "KERNEL=FACTOR", text);
  return {std::string(assignment.name), assignment.factor};
}

TileScale parse_tile_scale(std::string_view text) {
  const Assignment assignment = parse_assignment("--slow-tile", "TILE=FACTOR", text);
  const std::string_view name = assignment.name;
  std::uint32_t tile = 0;
  // An unsigned target makes from_chars refuse a minus sign, and 4294967296 comes back as an
  // out-of-range error rather than wrapped.
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), tile);
  if (error != std::errc() || end != name.data() + name.size()) {
    usage_error("--slow-tile: the tile \"" + std::string(name) + "\" in \"" + std::string(text) +
                "\" is not a whole number from 0 to 4294967295");
  }
  return {tile, assignment.factor};
}

SampleScaler::SampleScaler(const Scales& scales) {
  for (const auto& scale : scales.kernels) {
    // emplace keeps the first entry and reports false for a second one, so a repeated name is
    // refused instead of one factor silently winning.
    if (!kernel_factors_.emplace(scale.kernel, scale.factor).second) {
      usage_error("--scale: kernel \"" + scale.kernel + "\" is scaled twice");
    }
    unused_kernels_.insert(scale.kernel);
  }
  for (const auto& scale : scales.tiles) {
    if (!tile_factors_.emplace(scale.tile, scale.factor).second) {
      usage_error("--slow-tile: tile " + std::to_string(scale.tile) + " is slowed twice");
    }
    unused_tiles_.insert(scale.tile);
  }
}

void SampleScaler::check_tiles_held(std::uint32_t tile_count) const {
  // The map is ordered, so the first key not below tile_count is the lowest tile outside: with a
  // count of 4 and factors for 2 and 7, it is 7.
  const auto outside = tile_factors_.lower_bound(tile_count);
  if (outside == tile_factors_.end()) {
    return;
  }
  std::string message = "--slow-tile: tile " + std::to_string(outside->first);
  // Zero is handled apart because tile_count - 1 would wrap to 4294967295.
  message += tile_count == 0
                 ? " is not in the profile, which has no tile"
                 : " is not in the profile, whose tiles are 0 to " + std::to_string(tile_count - 1);
  usage_error(std::move(message));
}

void SampleScaler::scale(norv_package::TileProfile& tile) {
  const auto slowed = tile_factors_.find(tile.physical_tile);
  // Cycles added to every later sample of the tile, modulo 2^32 as the readings wrap.
  std::uint32_t shift = 0;
  for (auto& sample : tile.samples) {
    // Unsigned subtraction gives the right length across a wrap: from 4294967290 to 10 is 16
    // cycles.
    const std::uint32_t duration = sample.end_cycle - sample.start_cycle;
    // The shift comes before the test for a factor, so samples that are not scaled still move with
    // the earlier ones.
    sample.start_cycle += shift;
    sample.end_cycle += shift;
    const auto kernel = kernel_factors_.find(sample.step.kernel);
    const bool by_kernel = kernel != kernel_factors_.end();
    const bool by_tile =
        slowed != tile_factors_.end() && sample.step.kind == norv_package::ProfileStepKind::Compute;
    if (!by_kernel && !by_tile) {
      continue;
    }
    double factor = 1.0;
    if (by_kernel) {
      factor *= kernel->second;
      if (!unused_kernels_.empty()) {
        unused_kernels_.erase(kernel->first);
      }
    }
    if (by_tile) {
      factor *= slowed->second;
      if (!unused_tiles_.empty()) {
        unused_tiles_.erase(slowed->first);
      }
    }
    // Rounding once matters: 3 cycles at 1.5 and 1.5 make 6.75, so 7, while rounding in between
    // would give 5 and then 8.
    const double scaled = std::round(duration * factor);
    // Tested before the cast, since converting a double beyond the range of uint32_t is undefined.
    if (scaled > std::numeric_limits<std::uint32_t>::max()) {
      const std::string options = by_kernel && by_tile ? "--scale and --slow-tile"
                                  : by_kernel          ? "--scale"
                                                       : "--slow-tile";
      usage_error(options + ": a sample of kernel \"" + sample.step.kernel + "\" on tile " +
                  std::to_string(tile.physical_tile) + " would run longer than 4294967295 cycles");
    }
    const auto new_duration = static_cast<std::uint32_t>(scaled);
    sample.end_cycle = sample.start_cycle + new_duration;
    // A shortened sample adds a wrapped negative: from 100 to 50 cycles adds 4294967246, which
    // moves later samples back by 50.
    shift += new_duration - duration;
  }
}

void SampleScaler::check_every_scale_applied() const {
  if (!unused_kernels_.empty()) {
    usage_error("--scale: no sample runs kernel \"" + *unused_kernels_.begin() + "\"");
  }
  if (!unused_tiles_.empty()) {
    usage_error("--slow-tile: no compute sample runs on tile " +
                std::to_string(*unused_tiles_.begin()));
  }
}

// A slowed tile that the report lacks is reported by the final check, after the samples have been
// changed in place.
void scale_samples(norv_package::ProfileReport& report, const Scales& scales) {
  SampleScaler scaler(scales);
  for (auto& tile : report.tiles) {
    scaler.scale(tile);
  }
  scaler.check_every_scale_applied();
}

}  // namespace norv_profile::cli
