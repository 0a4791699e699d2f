/*
 * Computes query, exchange-role, calibration and balance results from profile records with ordered
 * maps, full sorts and plain counting. query and balance share a path: timeline_of fixes the base
 * and the crop, taken_part places, filters and clips a sample, and the kept parts are gathered by
 * key, then summed, sorted and cut to the limits. calibrate_profiles works on raw sample lengths
 * without that timeline, and exchange_role_cycles walks an event one cycle at a time. Nothing is
 * kept between calls.
 */
#include "model.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace norv_profile::model {
namespace {

// Unsigned subtraction works modulo 2^32, so a sample from 4294967290 to 10 lasts 16 cycles
// although its end is the smaller number.
std::uint32_t length(const CycleSample& sample) {
  return sample.end_cycle - sample.start_cycle;
}

std::string kind_text(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // Reached only by a value outside the four enumerators.
  return "unknown";
}

// A half-open part of the common timeline, in cycles after the crop. Both place and taken_part
// keep end equal to offset + duration.
struct Placed {
  std::uint64_t offset;
  std::uint64_t end;
  std::uint32_t duration;
};

// The distance from the base is taken modulo 2^32, which puts starts after a counter wrap in their
// place; the end is added in 64 bits so that it cannot wrap again. What lies before the crop is
// cut off: with a crop of 30, a raw part 10 to 50 becomes 0 to 20, and 10 to 25 shrinks to
// duration 0, which taken_part drops.
Placed place(const CycleSample& sample, std::uint32_t base, std::uint64_t crop) {
  const std::uint64_t raw = static_cast<std::uint32_t>(sample.start_cycle - base);
  const std::uint64_t raw_end = raw + length(sample);
  const std::uint64_t offset = raw >= crop ? raw - crop : 0;
  const std::uint64_t end = raw_end >= crop ? raw_end - crop : 0;
  return {offset, end, static_cast<std::uint32_t>(end - offset)};
}

// All filters given must hold, and an absent or empty one accepts any sample. The test sees the
// sample before it is clipped to the window, so at_offset may match a cycle that the window later
// cuts away.
bool selected(const Query& q, std::uint32_t tile, const CycleSample& sample, const Placed& at) {
  const ProfileStep& step = sample.step;
  if (q.kind && *q.kind != step.kind)
    return false;
  if (q.kernel && *q.kernel != step.kernel)
    return false;
  if (q.operation_contains && step.operation.find(*q.operation_contains) == std::string::npos)
    return false;
  if (!q.tiles.empty() && q.tiles.count(tile) == 0)
    return false;
  if (!q.phases.empty() && q.phases.count(step.phase) == 0)
    return false;
  if (q.at_offset && !(at.offset <= *q.at_offset && *q.at_offset < at.offset + at.duration))
    return false;
  // Each filter needs at least one matching entry, and a filter without a value asks for the name
  // only. If a name is repeated, any of its entries may match.
  for (const MetadataFilter& filter : q.metadata) {
    bool found = false;
    for (const ProfileMetadata& entry : step.metadata) {
      found =
          found || (entry.name == filter.name && (!filter.value || *filter.value == entry.value));
    }
    if (!found)
      return false;
  }
  return true;
}

// The part of a sample that `q` takes: placed, selected (whole), clipped to the window; none for a
// sample of length 0 on the timeline, one not selected, or one outside the window.
std::optional<Placed> taken_part(const Query& q, std::uint32_t tile, const CycleSample& sample,
                                 std::uint32_t base, std::uint64_t crop) {
  const Placed at = place(sample, base, crop);
  if (at.duration == 0 || !selected(q, tile, sample, at))
    return std::nullopt;
  if (!q.window)
    return at;
  // A part 10 to 50 under a window 30 to 100 becomes 30 to 50, duration 20. A window that only
  // touches the part, or whose bounds are reversed, leaves to <= from and takes nothing.
  const std::uint64_t from = std::max(at.offset, q.window->from);
  const std::uint64_t to = std::min(at.offset + at.duration, q.window->to);
  if (to <= from)
    return std::nullopt;
  return Placed{from, to, static_cast<std::uint32_t>(to - from)};
}

// The base and the crop of the common timeline: the earliest first start, as a signed distance
// from the first tile's.
std::pair<std::uint32_t, std::uint64_t> timeline_of(const ProfileReport& report, const Query& q) {
  std::vector<std::uint32_t> entries;
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty())
      entries.push_back(tile.samples.front().start_cycle);
  }
  std::uint32_t base = 0;
  std::uint64_t crop = 0;
  if (!entries.empty()) {
    std::int64_t earliest = 0;
    for (const std::uint32_t entry : entries) {
      // The signed cast makes a start just before a counter wrap count as earlier. For entries 5
      // and 4294967295 the distance is -6, so the base becomes 4294967295, and the crop below is
      // 6.
      earliest =
          std::min<std::int64_t>(earliest, static_cast<std::int32_t>(entry - entries.front()));
    }
    base = entries.front() + static_cast<std::uint32_t>(earliest);
    // The crop is the distance to the latest first start, so offset 0 is the moment when the last
    // tile enters. This needs the final base, hence the second pass.
    for (const std::uint32_t entry : entries) {
      crop = std::max<std::uint64_t>(crop, static_cast<std::uint32_t>(entry - base));
    }
  }
  // On a shared clock the differences between the tiles' entries are kept; only the base is
  // subtracted.
  if (q.shared_clock)
    crop = 0;
  return {base, crop};
}

// Returns the group's name and its dimensions. The name alone decides which samples join, so it
// must hold all that separates two groups: phase 2 in epochs 0 and 1 gives "phase 2/0" and "phase
// 2/1".
std::pair<std::string, std::map<std::string, std::string>> key_of(const Query& q,
                                                                  std::uint32_t tile,
                                                                  const CycleSample& sample) {
  const ProfileStep& step = sample.step;
  switch (q.group_by) {
    case GroupBy::Kind:
      return {kind_text(step.kind), {}};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? "(no kernel)" : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase:
      return {"phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch),
              {{"phase", std::to_string(step.phase)}, {"epoch", std::to_string(step.epoch)}}};
    case GroupBy::Tile:
      return {"tile " + std::to_string(tile), {{"physicalTile", std::to_string(tile)}}};
    case GroupBy::Metadata:
      break;
  }
  const std::string key = q.metadata_key ? *q.metadata_key : "";
  std::string value = "(missing)";
  // The first entry with the key decides and later ones of the same name are ignored; a sample
  // without the key goes to "(missing)".
  for (const ProfileMetadata& entry : step.metadata) {
    if (entry.name == key) {
      value = entry.value;
      break;
    }
  }
  return {value, {{"metadataKey", key}, {"metadataValue", value}}};
}

// What query gathers under one name. A group is created only for a taken part, so durations and
// spans hold at least one entry, and none has length 0. The sets count distinct tiles and distinct
// (phase, epoch) pairs.
struct Group {
  std::map<std::string, std::string> dimensions;
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
};

// Visits the spans by start and adds only what lies beyond the part already covered. [0,10),
// [5,20), [8,12) and [30,40) add 10, 10, 0 and 10, in total 30. The vector is a copy, so sorting
// leaves the caller's order alone.
std::uint64_t union_of(std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
  std::sort(spans.begin(), spans.end());
  std::uint64_t total = 0;
  std::uint64_t covered_to = 0;
  for (const auto& [start, end] : spans) {
    const std::uint64_t from = std::max(start, covered_to);
    if (end > from) {
      total += end - from;
      covered_to = end;
    }
  }
  return total;
}

// Needs ascending values and a percentage of at most 100. The index is rounded down: with 10
// values, 95 gives 9 * 95 / 100 = 8, the ninth value.
std::uint32_t rank(const std::vector<std::uint32_t>& sorted, std::size_t percentage) {
  return sorted.empty() ? 0 : sorted[(sorted.size() - 1) * percentage / 100];
}

// Products of two 32-bit durations already fill 64 bits, so their sum times the count needs a
// wider type. The __extension__ prefix keeps pedantic builds from warning about it.
__extension__ using Wide = unsigned __int128;

// Population deviation as sqrt(n * squares - sum^2) / n. The difference is formed in integers, so
// it cannot turn slightly negative through rounding. Durations 2 and 4 give 2 * 20 - 36 = 4, and 2
// / 2 = 1. The list must not be empty, as n is the divisor.
double stddev(const std::vector<std::uint32_t>& durations) {
  Wide sum = 0;
  Wide squares = 0;
  for (const std::uint32_t d : durations) {
    sum += d;
    squares += Wide{d} * d;
  }
  const Wide n = durations.size();
  return std::sqrt(static_cast<double>(n * squares - sum * sum)) / static_cast<double>(n);
}

std::vector<std::uint64_t> histogram(const std::vector<std::uint32_t>& durations) {
  std::vector<std::uint64_t> buckets;
  for (const std::uint32_t d : durations) {
    std::size_t bucket = 0;  // d lies in [2^(bucket-1), 2^bucket), or bucket 0 holds d = 0
    // The shift is done in 64 bits because the largest durations are compared with 2^32; they land
    // in bucket 32. Duration 1 goes to bucket 1, 2 and 3 to bucket 2, and 4 to bucket 3.
    while (bucket < 33 && (std::uint64_t{1} << bucket) <= d)
      ++bucket;
    // The list ends at the highest bucket in use, with zeros in the gaps.
    if (buckets.size() <= bucket)
      buckets.resize(bucket + 1);
    ++buckets[bucket];
  }
  return buckets;
}

double ms(std::uint64_t cycles, std::uint64_t clock) {
  return clock == 0 ? 0.0 : static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock);
}

}  // namespace

// First a pass over the samples fills the groups and the list of taken parts, then the groups are
// summarised, sorted and cut, and last the list is sorted and copied out.
QueryReport query(const ProfileReport& report, const Query& q) {
  QueryReport result{.clock_hz = report.clock_hz,
                     .tile_count = report.tiles.size(),
                     .sample_count = 0,
                     .matched_sample_count = 0,
                     .profile_span_cycles = 0,
                     .profile_span_ms = 0.0,
                     .at_offset = q.at_offset,
                     .groups = {},
                     .samples = {}};
  for (const TileProfile& tile : report.tiles) {
    result.sample_count += tile.samples.size();
  }
  const auto [base, crop] = timeline_of(report, q);

  std::map<std::string, Group> groups;
  struct Listed {
    std::uint32_t tile;
    std::uint64_t offset;
    std::uint32_t duration;
    const CycleSample* sample;
  };
  std::vector<Listed> listed;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      // The span covers the whole profile, so it is updated before the filters and the window can
      // skip the sample.
      result.profile_span_cycles =
          std::max(result.profile_span_cycles, place(sample, base, crop).end);
      const std::optional<Placed> taken = taken_part(q, tile.physical_tile, sample, base, crop);
      if (!taken)
        continue;
      const Placed at = *taken;
      ++result.matched_sample_count;
      auto [name, dimensions] = key_of(q, tile.physical_tile, sample);
      auto [entry, inserted] = groups.try_emplace(name);
      if (inserted)
        entry->second.dimensions = dimensions;
      Group& group = entry->second;
      group.durations.push_back(at.duration);
      group.tiles.insert(tile.physical_tile);
      group.phases.insert({sample.step.phase, sample.step.epoch});
      group.spans.push_back({at.offset, at.offset + at.duration});
      // Only a pointer to the sample is stored. It points into report, which is not changed during
      // the call, and the strings are copied later for the listed records alone.
      listed.push_back({tile.physical_tile, at.offset, at.duration, &sample});
    }
  }
  result.profile_span_ms = ms(result.profile_span_cycles, report.clock_hz);

  for (auto& [name, group] : groups) {
    // rank and the maximum read from back() both need this order.
    std::sort(group.durations.begin(), group.durations.end());
    std::uint64_t work = 0;
    for (const std::uint32_t d : group.durations)
      work += d;
    // Work adds up all durations, while phase counts overlapping time once. Two tiles running from
    // 0 to 10 give work 20 and phase 10, hence 2.0 active tiles on average.
    const std::uint64_t phase = union_of(group.spans);
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0;
    for (const auto& [start, end] : group.spans) {
      first = std::min(first, start);
      last = std::max(last, end);
    }
    result.groups.push_back({
        .name = name,
        .dimensions = group.dimensions,
        .sample_count = group.durations.size(),
        .tile_count = group.tiles.size(),
        .phase_count = group.phases.size(),
        .phase_cycles = phase,
        .phase_ms = ms(phase, report.clock_hz),
        .work_cycles = work,
        .average_active_tiles =
            phase == 0 ? 0.0 : static_cast<double>(work) / static_cast<double>(phase),
        .mean_cycles = static_cast<double>(work) / static_cast<double>(group.durations.size()),
        .p50_cycles = rank(group.durations, 50),
        .p95_cycles = rank(group.durations, 95),
        .maximum_cycles = group.durations.back(),
        .first_offset = first,
        .last_offset = last,
        .p99_cycles = rank(group.durations, 99),
        .stddev_cycles = stddev(group.durations),
        .histogram = q.histogram ? histogram(group.durations) : std::vector<std::uint64_t>(),
    });
  }
  const auto figure = [&](const GroupSummary& g) -> std::uint64_t {
    switch (q.sort_by) {
      case SortBy::PhaseCycles:
        return g.phase_cycles;
      case SortBy::WorkCycles:
        return g.work_cycles;
      case SortBy::MaximumCycles:
        return g.maximum_cycles;
      case SortBy::Samples:
        return g.sample_count;
      case SortBy::Name:
        break;
    }
    return 0;
  };
  // Figures go from large to small, then earlier first offsets and smaller names come first. Names
  // are unique because they were map keys, so no two groups tie.
  std::stable_sort(result.groups.begin(), result.groups.end(),
                   [&](const GroupSummary& a, const GroupSummary& b) {
                     if (q.sort_by == SortBy::Name) {
                       if (a.name != b.name)
                         return a.name < b.name;
                     } else if (figure(a) != figure(b)) {
                       return figure(a) > figure(b);
                     }
                     if (a.first_offset != b.first_offset)
                       return a.first_offset < b.first_offset;
                     return a.name < b.name;
                   });
  // Cutting after the sort keeps the leading groups. The matched count and the span still cover
  // all samples.
  if (q.limit && result.groups.size() > *q.limit)
    result.groups.resize(*q.limit);

  // Longest parts first, then the lower tile, then the earlier offset; parts equal in all three
  // stay in report order.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (a.duration != b.duration)
      return a.duration > b.duration;
    if (a.tile != b.tile)
      return a.tile < b.tile;
    return a.offset < b.offset;
  });
  for (std::size_t i = 0; i < listed.size() && i < q.sample_limit; ++i) {
    const ProfileStep& step = listed[i].sample->step;
    SampleRecord record{.physical_tile = listed[i].tile,
                        .offset = listed[i].offset,
                        .duration = listed[i].duration,
                        .phase = step.phase,
                        .epoch = step.epoch,
                        .kind = kind_text(step.kind),
                        .operation = step.operation,
                        .kernel = step.kernel,
                        .metadata = {}};
    for (const ProfileMetadata& entry : step.metadata)
      record.metadata.push_back({entry.name, entry.value});
    result.samples.push_back(std::move(record));
  }
  return result;
}

// Tests every activity in each cycle, so the cost grows with the product of both. A cycle with
// sending and receiving counts in send, receive and simultaneous. Sending 0 to 6 and receiving 4
// to 10 in an event of 12 cycles gives 6, 6 and 2, with 2 idle.
ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  ExchangeRoleCycles totals;
  for (std::uint64_t cycle = 0; cycle < event_cycles; ++cycle) {
    bool running[3] = {false, false, false};
    for (const ProfileExchangeActivity& activity : activities) {
      if (activity.start_cycle <= cycle && cycle < activity.end_cycle) {
        // The kind's number is the index, so the kinds must be numbered 0 to 2 in the order send,
        // receive, partner busy.
        running[static_cast<int>(activity.kind)] = true;
      }
    }
    totals.send += running[0];
    totals.receive += running[1];
    totals.simultaneous += running[0] && running[1];
    totals.partner_busy += running[2];
    totals.idle += !running[0] && !running[1] && !running[2];
  }
  return totals;
}

std::variant<CalibrationDatabase, CalibrationError> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  if (reports.empty())
    return CalibrationError{"at least one profile is required"};
  // The database has a single clock_hz, so reports with different clocks cannot share it.
  for (const ProfileReport& report : reports) {
    if (report.clock_hz != reports.front().clock_hz)
      return CalibrationError{"profile clock frequencies differ"};
  }
  std::map<CalibrationKey, std::vector<std::uint32_t>> groups;
  for (const ProfileReport& report : reports) {
    for (const TileProfile& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        const ProfileStep& step = sample.step;
        // Only compute samples that name a kernel are measured; the others leave no trace in the
        // database.
        if (step.kind != ProfileStepKind::Compute || step.kernel.empty())
          continue;
        std::uint64_t invocations = 1;
        // The first "invocations" entry decides, even if it is unreadable, and the count then
        // stays 1. One leading plus sign is accepted.
        for (const ProfileMetadata& entry : step.metadata) {
          if (entry.name != "invocations")
            continue;
          std::string digits = entry.value;
          if (!digits.empty() && digits[0] == '+')
            digits.erase(0, 1);
          const bool numeric =
              !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
          if (numeric) {
            // Removes leading zeros but keeps one digit, so "000" becomes "0", which then counts
            // as 1.
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            // The digit limit comes first because std::stoull throws on a number too large for its
            // type. "+007" gives 7, while "4294967296" exceeds 32 bits and leaves the count at 1.
            if (digits.size() <= 10 && std::stoull(digits) <= UINT32_MAX) {
              invocations = std::max<std::uint64_t>(std::stoull(digits), 1);
            }
          }
          break;
        }
        CalibrationKey key{step.kernel, {}};
        for (const ProfileMetadata& entry : step.metadata) {
          if (entry.name != "reason" && entry.name != "value" && entry.name != "invocations") {
            // For a repeated name the last value stays in the key.
            key.dimensions[entry.name] = entry.value;
          }
        }
        const std::uint64_t cycles = length(sample);
        // Rounds up, so 41 cycles over 2 invocations give 21 and a sample with a length above 0
        // does not become 0.
        groups[key].push_back(static_cast<std::uint32_t>((cycles + invocations - 1) / invocations));
      }
    }
  }
  CalibrationDatabase database{.schema_version = 1,
                               .target = std::string(target),
                               .build_id = std::string(build_id),
                               .clock_hz = reports.front().clock_hz,
                               .measurements = {}};
  // The map hands out the measurements in key order. After the sort, front and back are the
  // minimum and the maximum.
  for (auto& [key, cycles] : groups) {
    std::sort(cycles.begin(), cycles.end());
    database.measurements.push_back(
        {key, cycles.size(), cycles.front(), rank(cycles, 50), rank(cycles, 95), cycles.back()});
  }
  return database;
}

// For each (phase, epoch) pair, finds the tile with the most busy cycles and sums what the other
// tiles lose against it. Filters, window and crop act first, as in query, so a tile without a
// taken part in a step is missing from that step's mean and loss.
BalanceReport balance(const ProfileReport& report, const Query& q, BalanceLimits limits) {
  // Busy time is exchange and compute, waiting time is synchronization and idle; kernels splits
  // the compute share by name.
  struct TileInStep {
    std::uint64_t busy = 0;
    std::uint64_t waiting = 0;
    std::map<std::string, std::uint64_t> kernels;
  };
  struct Step {
    std::uint64_t first = UINT64_MAX;
    std::uint64_t end = 0;
    std::map<std::uint32_t, TileInStep> tiles;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Step> steps;
  const auto [base, crop] = timeline_of(report, q);
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      const std::optional<Placed> taken = taken_part(q, tile.physical_tile, sample, base, crop);
      if (!taken)
        continue;
      const Placed at = *taken;
      Step& step = steps[{sample.step.phase, sample.step.epoch}];
      // The step reaches from the earliest to the latest taken cycle on any tile, gaps included.
      step.first = std::min(step.first, at.offset);
      step.end = std::max(step.end, at.offset + at.duration);
      TileInStep& in = step.tiles[tile.physical_tile];
      const ProfileStepKind kind = sample.step.kind;
      if (kind == ProfileStepKind::Exchange || kind == ProfileStepKind::Compute)
        in.busy += at.duration;
      if (kind == ProfileStepKind::Synchronization || kind == ProfileStepKind::Idle)
        in.waiting += at.duration;
      if (kind == ProfileStepKind::Compute)
        in.kernels[sample.step.kernel.empty() ? "(no kernel)" : sample.step.kernel] += at.duration;
    }
  }

  BalanceReport result{.clock_hz = report.clock_hz,
                       .step_count = steps.size(),
                       .span_cycles = 0,
                       .busy_cycles = 0,
                       .waiting_cycles = 0,
                       .lost_tile_cycles = 0,
                       .excess_cycles = 0,
                       .steps = {},
                       .kernels = {},
                       .tiles = {}};
  std::map<std::string, KernelBalance> kernels;
  std::map<std::uint32_t, TileBalance> tiles;
  for (const auto& [pair, step] : steps) {
    StepBalance row{.phase = pair.first,
                    .epoch = pair.second,
                    .tile_count = step.tiles.size(),
                    .first_offset = step.first,
                    .span_cycles = step.end - step.first,
                    .critical_tile = 0,
                    .critical_busy_cycles = 0,
                    .second_busy_cycles = 0,
                    .mean_busy_cycles = 0.0,
                    .waiting_cycles = 0,
                    .lost_tile_cycles = 0,
                    .critical_kernel = std::nullopt};
    // The map visits tiles by number, so a strict comparison keeps the lowest of equals.
    bool first_tile = true;
    std::uint64_t busy = 0;
    for (const auto& [number, in] : step.tiles) {
      busy += in.busy;
      row.waiting_cycles += in.waiting;
      // first_tile makes a choice even when no tile was busy, so the lookup of the critical tile
      // below finds an entry.
      if (first_tile || in.busy > row.critical_busy_cycles) {
        row.critical_tile = number;
        row.critical_busy_cycles = in.busy;
      }
      first_tile = false;
    }
    // A second pass, since the critical tile must be known first. Busy cycles 100, 70 and 40 give
    // second 70, loss 0 + 30 + 60 = 90 and excess 30. With a single tile the second stays 0 and
    // all its busy cycles count as excess.
    for (const auto& [number, in] : step.tiles) {
      if (number != row.critical_tile)
        row.second_busy_cycles = std::max(row.second_busy_cycles, in.busy);
      row.lost_tile_cycles += row.critical_busy_cycles - in.busy;
    }
    row.mean_busy_cycles = static_cast<double>(busy) / static_cast<double>(step.tiles.size());
    std::uint64_t heaviest = 0;
    // The strict comparison keeps the first name among equals. Without compute time on the
    // critical tile the kernel stays empty, and the step is charged to the tile but to no kernel.
    for (const auto& [kernel, cycles] : step.tiles.at(row.critical_tile).kernels) {
      if (!row.critical_kernel || cycles > heaviest) {
        row.critical_kernel = kernel;
        heaviest = cycles;
      }
    }
    const std::uint64_t excess = row.critical_busy_cycles - row.second_busy_cycles;
    result.span_cycles += row.span_cycles;
    result.busy_cycles += busy;
    result.waiting_cycles += row.waiting_cycles;
    result.lost_tile_cycles += row.lost_tile_cycles;
    result.excess_cycles += excess;
    if (row.critical_kernel) {
      KernelBalance& kernel =
          kernels.try_emplace(*row.critical_kernel, KernelBalance{*row.critical_kernel, 0, 0, 0})
              .first->second;
      ++kernel.critical_steps;
      kernel.excess_cycles += excess;
      kernel.lost_tile_cycles += row.lost_tile_cycles;
    }
    TileBalance& tile =
        tiles.try_emplace(row.critical_tile, TileBalance{row.critical_tile, 0, 0}).first->second;
    ++tile.critical_steps;
    tile.excess_cycles += excess;
    result.steps.push_back(std::move(row));
  }
  // The map visited the steps by (phase, epoch): a stable sort by span keeps that order for ties.
  std::stable_sort(result.steps.begin(), result.steps.end(),
                   [](const auto& a, const auto& b) { return a.span_cycles > b.span_cycles; });
  for (const auto& [name, kernel] : kernels)
    result.kernels.push_back(kernel);
  // Largest excess first, then largest loss; remaining ties keep the name order of the map.
  std::stable_sort(result.kernels.begin(), result.kernels.end(), [](const auto& a, const auto& b) {
    return std::pair(a.excess_cycles, a.lost_tile_cycles) >
           std::pair(b.excess_cycles, b.lost_tile_cycles);
  });
  for (const auto& [number, tile] : tiles)
    result.tiles.push_back(tile);
  // Tiles rank by how often they were critical, then by excess, and ties stay in tile order.
  std::stable_sort(result.tiles.begin(), result.tiles.end(), [](const auto& a, const auto& b) {
    return std::pair(a.critical_steps, a.excess_cycles) >
           std::pair(b.critical_steps, b.excess_cycles);
  });
  // The limits shorten only the sorted lists, as step_count and the totals were taken from all
  // steps before. The minimum keeps resize from adding empty rows.
  result.steps.resize(std::min(result.steps.size(), limits.steps));
  result.kernels.resize(std::min(result.kernels.size(), limits.kernels));
  result.tiles.resize(std::min(result.tiles.size(), limits.tiles));
  return result;
}

}  // namespace norv_profile::model
