/*
 * Turns the samples a query selects into timeline lanes, from either form a profile is held in.
 * The four public functions share one collector: start_tile opens a lane, add fills it, and take
 * hands over the whole result, or last_lane and forget_lanes pass it on a tile at a time. Groups
 * are matched to the answer by name, so a sample carries its group's rank rather than the id used
 * during selection. The selected_lanes pair also numbers the distinct steps and their texts, while
 * the for_each_selected_lane pair skips that work.
 */
#include "report_lanes.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>

#include <norv_profile/selection.hpp>

namespace norv_profile::cli {
namespace {

// What tells two samples' steps apart: the samples of a run repeat few of them, so the page
// holds each once and a sample only its number.
template <typename Text>
struct StepKey {
  // Text is a string_view for a ProfileReport, and a number into the columns' texts for
  // ProfileColumns, where comparing two keys then touches no characters.
  Text operation;
  Text kernel;
  std::uint8_t kind;
  // Rank among the answer's groups, or -1. It is part of the key, so the same operation and kernel
  // under two groups make two steps.
  std::int32_t group;

  friend bool operator==(const StepKey&, const StepKey&) = default;
};

template <typename Text>
struct StepKeyHash {
  std::size_t operator()(const StepKey<Text>& key) const {
    const std::hash<Text> hash;
    std::size_t h = hash(key.operation);
    h = h * 31 + hash(key.kernel);
    // A group of -1 wraps to the largest size_t, which is well defined for unsigned sums and only
    // shifts the hash.
    return h * 31 + static_cast<std::size_t>(key.kind) * 8191 + static_cast<std::size_t>(key.group);
  }
};

// Holds the lanes built so far and the tables that number groups, steps and texts. start_tile must
// come before group and add, which rely on its rank table and on the lane it opened.
class LaneCollector {
 public:
  explicit LaneCollector(const QueryReport& answer) {
    for (std::size_t i = 0; i < answer.groups.size(); ++i) {
      ranks_.emplace(answer.groups[i].name, static_cast<std::int32_t>(i));
    }
  }

  // Extends the id-to-rank table by the names this tile brings, then opens its lane. With 5 names
  // known and 7 in the tile, only ids 5 and 6 are looked up.
  void start_tile(const TileSelection& tile) {
    // Group ids only ever grow, so the names met before keep their ranks.
    for (std::size_t id = groups_.size(); id < tile.group_names.size(); ++id) {
      const auto rank = ranks_.find(tile.group_names[id]);
      // -1 marks a group that has no row in the answer; its samples are still drawn.
      groups_.push_back(rank == ranks_.end() ? -1 : rank->second);
    }
    result_.lanes.push_back({tile.physical_tile, std::move(spare_)});
    // A moved-from vector is valid but its content is unspecified, so it is emptied before its
    // next use.
    spare_.clear();
    result_.lanes.back().samples.reserve(tile.samples.size());
  }

  [[nodiscard]] std::int32_t group(const PlacedSample& sample) const {
    return groups_[sample.group];
  }

  // The step's number, made from the caller's texts the first time the key is met.
  template <typename Text, typename MakeStep>
  std::uint32_t step(std::unordered_map<StepKey<Text>, std::uint32_t, StepKeyHash<Text>>& steps,
                     const StepKey<Text>& key, MakeStep make_step) {
    // The candidate number is the size of the step list before insertion, so the third distinct
    // key gets 2, the index its step is about to take. This holds only while a collector is used
    // with a single `steps` map.
    const auto [at, added] =
        steps.try_emplace(key, static_cast<std::uint32_t>(result_.steps.size()));
    if (added) {
      result_.steps.push_back(make_step());
    }
    return at->second;
  }

  // Numbers a text by first appearance, as step does for keys. The lookup builds a std::string, a
  // cost paid only for new steps because the calls sit inside make_step.
  std::uint32_t text(std::string_view text) {
    const auto [at, added] =
        texts_.try_emplace(std::string(text), static_cast<std::uint32_t>(result_.texts.size()));
    if (added) {
      result_.texts.emplace_back(text);
    }
    return at->second;
  }

  void add(const PlacedSample& sample, std::uint8_t kind, std::int32_t group, std::uint32_t step) {
    // With kTopGroups at 12, rank 11 keeps class 11, while rank 12 and -1 both become kOtherGroup.
    // The sign is tested first, since the cast would turn -1 into a huge number.
    const auto group_class = group >= 0 && static_cast<std::size_t>(group) < kTopGroups
                                 ? static_cast<std::uint8_t>(group)
                                 : kOtherGroup;
    result_.lanes.back().samples.push_back({.offset = sample.offset,
                                            .duration = sample.duration,
                                            .kind = kind,
                                            .group_class = group_class,
                                            .step = step});
  }

  // Callable only on an rvalue, because it empties the collector: callers write
  // std::move(collector).take() as their last use of it.
  SelectedLanes take() && { return std::move(result_); }

  [[nodiscard]] const Lane& last_lane() const { return result_.lanes.back(); }
  // Keeps the last lane's buffer for the next tile, so that lanes visited one at a time need
  // memory for one tile only.
  void forget_lanes() {
    Lane last = std::move(result_.lanes.back());
    // clear() keeps the capacity, which is what makes handing the buffer to the next start_tile
    // worthwhile.
    last.samples.clear();
    result_.lanes.clear();
    spare_ = std::move(last.samples);
  }

 private:
  std::unordered_map<std::string, std::int32_t> ranks_;
  // Indexed by the group id of a PlacedSample; holds the rank or -1.
  std::vector<std::int32_t> groups_;
  std::unordered_map<std::string, std::uint32_t> texts_;
  SelectedLanes result_;
  std::vector<LaneSample> spare_;
};

// Each tile's lane in turn, in one buffer, each sample's kind read by `kind_of(position,
// index)`: no step is told apart, which is most of selected_lanes' work per sample.
template <typename Source, typename KindOf>
void visit_lanes(const Source& source, const Query& query, const QueryReport& answer,
                 KindOf kind_of, const LaneVisitor& visit) {
  LaneCollector collector(answer);
  for_each_selected_sample(source, query, [&](const TileSelection& tile) {
    collector.start_tile(tile);
    for (const PlacedSample& placed : tile.samples) {
      // `placed.index` counts within the tile's samples in the profile, not within the selection,
      // so kind_of can index the source directly.
      collector.add(placed, kind_of(tile.position, placed.index), collector.group(placed), 0);
    }
    visit(collector.last_lane());
    // Must follow the visit: it takes the samples out of the lane the visitor was just given.
    collector.forget_lanes();
  });
}

}  // namespace

void for_each_selected_lane(const norv_package::ProfileReport& report, const Query& query,
                            const QueryReport& answer, const LaneVisitor& visit) {
  visit_lanes(
      report, query, answer,
      [&](std::size_t position, std::size_t index) {
        return static_cast<std::uint8_t>(report.tiles[position].samples[index].step.kind);
      },
      visit);
}

void for_each_selected_lane(const ProfileColumns& columns, const Query& query,
                            const QueryReport& answer, const LaneVisitor& visit) {
  visit_lanes(
      columns, query, answer,
      [&](std::size_t position, std::size_t index) {
        return static_cast<std::uint8_t>(columns.tiles[position].kinds[index]);
      },
      visit);
}

SelectedLanes selected_lanes(const norv_package::ProfileReport& report, const Query& query,
                             const QueryReport& answer) {
  LaneCollector collector(answer);
  // The keys view strings owned by `report`, which outlives this local map, so looking up a
  // sample's step copies no text.
  std::unordered_map<StepKey<std::string_view>, std::uint32_t, StepKeyHash<std::string_view>> steps;
  for_each_selected_sample(report, query, [&](const TileSelection& tile) {
    collector.start_tile(tile);
    const auto& samples = report.tiles[tile.position].samples;
    for (const PlacedSample& placed : tile.samples) {
      const norv_package::ProfileStep& step = samples[placed.index].step;
      const auto kind = static_cast<std::uint8_t>(step.kind);
      const std::int32_t group = collector.group(placed);
      const StepKey<std::string_view> key{step.operation, step.kernel, kind, group};
      // The step's number is worked out before add runs; the lambda runs only for a key not met
      // before, so texts enter the result once a step needs them.
      collector.add(placed, kind, group, collector.step(steps, key, [&] {
        return ReportStep{kind, collector.text(step.operation), collector.text(step.kernel), group};
      }));
    }
  });
  return std::move(collector).take();
}

SelectedLanes selected_lanes(const ProfileColumns& columns, const Query& query,
                             const QueryReport& answer) {
  LaneCollector collector(answer);
  std::unordered_map<StepKey<std::uint32_t>, std::uint32_t, StepKeyHash<std::uint32_t>> steps;
  for_each_selected_sample(columns, query, [&](const TileSelection& tile) {
    collector.start_tile(tile);
    const TileColumns& tile_columns = columns.tiles[tile.position];
    for (const PlacedSample& placed : tile.samples) {
      const auto kind = static_cast<std::uint8_t>(tile_columns.kinds[placed.index]);
      const std::int32_t group = collector.group(placed);
      // The key uses the columns' own text numbers. The lambda below translates them into the
      // result's numbering, which holds only the texts that selected steps use.
      const StepKey<std::uint32_t> key{tile_columns.operations[placed.index],
                                       tile_columns.kernels[placed.index], kind, group};
      collector.add(placed, kind, group, collector.step(steps, key, [&] {
        return ReportStep{kind, collector.text(columns.texts[key.operation]),
                          collector.text(columns.texts[key.kernel]), group};
      }));
    }
  });
  return std::move(collector).take();
}

}  // namespace norv_profile::cli
