// The server's own answers as JSON: those that no command prints (a profile's facts, a view of
// the timeline, the samples of a range). Answers that a command prints are that command's JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <norv_profile/query.hpp>

#include "step_tiles.hpp"
#include "timeline_view.hpp"

namespace norv_profile::cli {

struct RunFacts {
  std::string_view file;
  std::string_view format;  // "json" or "store"
  std::uint64_t clock_hz;
  std::size_t tiles;
  std::size_t samples;
  std::uint64_t span_cycles;
};

// The served run's facts, and the base's when there is one (null otherwise).
[[nodiscard]] nlohmann::ordered_json profile_json(const RunFacts& run,
                                                  const std::optional<RunFacts>& base);

// `groups`: the answer whose first kTopGroups groups the group classes rank. Written straight
// into the text, without indentation: megabytes of buckets for a wide view of many lanes.
[[nodiscard]] std::string timeline_json(const TimelineView& view, std::size_t width,
                                        std::span<const GroupSummary> groups);

struct ListedSample {
  std::uint32_t physical_tile;
  std::uint64_t offset;    // on the common timeline, clipped to the range
  std::uint32_t duration;  // clipped
  std::string_view kind;
  std::string_view operation;
  std::string_view kernel;
  std::uint32_t phase;
  std::uint32_t epoch;
};

// The tiles of the step (`phase`, `epoch`), the busiest first.
[[nodiscard]] nlohmann::ordered_json step_json(std::uint32_t phase, std::uint32_t epoch,
                                               std::span<const StepTile> tiles);

// `matched`: the samples selected, of which `listed` are the first in tile then time order.
[[nodiscard]] nlohmann::ordered_json samples_json(std::size_t matched,
                                                  std::span<const ListedSample> listed);

}  // namespace norv_profile::cli
