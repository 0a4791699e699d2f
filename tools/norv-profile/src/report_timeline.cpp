/*
 * Reduces lanes of samples to compact bytes at several resolutions. build_timeline sorts the
 * lanes, picks the bucket sizes from the window's length, the mean sample duration and the byte
 * budget, and has lane_pyramid compute each lane's buckets in parallel. What the levels leave of
 * the budget goes to the samples, encoded as variable-length numbers. Lanes are laid out in the
 * same sorted order in the levels, the samples and the per-lane lists, so a lane's index means the
 * same in all of them. base64 then makes such bytes fit for text.
 */
#include "report_timeline.hpp"

#include <algorithm>
#include <array>

#include "common/thread_pool.hpp"

namespace norv_profile::cli {
namespace {

// Division rounded up, so a partial bucket at the end counts: 10 cycles in buckets of 4 give 3,
// the last covering 2.
std::size_t buckets_of(std::uint64_t length, std::uint64_t bucket_cycles) {
  return static_cast<std::size_t>((length + bucket_cycles - 1) / bucket_cycles);
}

// Per bucket the cycles of each kind, then of each group class.
constexpr std::size_t kCounters = kKindCount + kGroupClassCount;
using Counters = std::array<std::uint64_t, kCounters>;

// The index of the largest count, or `empty` when the bucket's uncovered cycles outnumber it.
std::uint8_t majority(const std::uint64_t* counts, std::size_t size, std::uint64_t length,
                      std::uint8_t empty) {
  // The sum and the largest count first, in a loop without branches; the index only when it is
  // needed, the lowest among equal counts.
  std::uint64_t covered = 0;
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < size; ++i) {
    covered += counts[i];
    top = std::max(top, counts[i]);
  }
  const std::uint64_t uncovered = covered >= length ? 0 : length - covered;
  // With counts 3, 5, 0, 0 in a bucket of 10, 2 cycles are uncovered and index 1 wins; with 3, 0,
  // 0, 0 the 7 uncovered cycles win. On a tie between uncovered cycles and the top count, the
  // count wins.
  if (top == 0 || uncovered > top) {
    return empty;
  }
  std::size_t best = 0;
  // Needs no bound, since `top` was taken from these same counts.
  while (counts[best] != top) {
    ++best;
  }
  return static_cast<std::uint8_t>(best);
}

std::vector<std::uint8_t> bucket_bytes(const std::vector<Counters>& counters,
                                       std::uint64_t bucket_cycles, std::uint64_t length) {
  std::vector<std::uint8_t> bytes(counters.size());
  for (std::size_t b = 0; b < counters.size(); ++b) {
    // The last bucket may be cut short by the end of the window; measured at full size, it would
    // seem to have uncovered cycles it lacks.
    const std::uint64_t bucket_length = std::min(bucket_cycles, length - b * bucket_cycles);
    // Kind and group are decided separately and can differ in being empty: in a bucket of 7 with 4
    // cycles of one kind split evenly over two groups, the 3 uncovered cycles lose to the kind but
    // beat both groups.
    const std::uint8_t kind = majority(counters[b].data(), kKindCount, bucket_length, kEmptyKind);
    const std::uint8_t group =
        majority(counters[b].data() + kKindCount, kGroupClassCount, bucket_length, kEmptyGroup);
    bytes[b] = static_cast<std::uint8_t>(kind << kBucketKindShift | group);
  }
  return bytes;
}

// Samples are written whole, not clipped to the window, so the first gap can be negative. With
// from = 100, samples at 95 lasting 20 and at 120 have gaps -5 and 5, zigzagged to 9 and 10.
void encode_samples(std::vector<std::uint8_t>& out, const std::vector<LaneSample>& samples,
                    std::uint64_t from) {
  std::uint64_t previous_end = from;
  for (const auto& sample : samples) {
    // Two's complement difference read as signed, then zigzagged so small gaps either way stay
    // one byte.
    const auto gap = static_cast<std::int64_t>(sample.offset - previous_end);
    // In the order of kSampleFields.
    append_leb128(out,
                  static_cast<std::uint64_t>(gap) << 1 ^ static_cast<std::uint64_t>(gap >> 63));
    append_leb128(out, sample.duration);
    append_leb128(out, sample.step);
    previous_end = sample.offset + sample.duration;
  }
}

}  // namespace

// Seven bits per byte, lowest first, the top bit set on all but the last: 300 becomes 0xAC 0x02.
// Zero still takes one byte.
void append_leb128(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written in place: the page's megabytes of buckets go through here.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                            std::uint32_t{bytes[i + 2]};
    *out++ = kDigits[v >> 18 & 63];
    *out++ = kDigits[v >> 12 & 63];
    *out++ = kDigits[v >> 6 & 63];
    *out++ = kDigits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v =
        std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out[0] = kDigits[v >> 18 & 63];
    out[1] = kDigits[v >> 12 & 63];
    if (two) {
      out[2] = kDigits[v >> 6 & 63];
    }
  }
  return text;
}

std::vector<std::vector<std::uint8_t>> lane_pyramid(
    const std::vector<LaneSample>& samples, std::uint64_t from, std::uint64_t to,
    const std::vector<std::uint64_t>& bucket_cycles) {
  const std::uint64_t length = to - from;
  const std::uint64_t finest = bucket_cycles.back();
  // Samples are counted once, at the finest size; coarser levels are summed from these counters.
  std::vector<Counters> counters(buckets_of(length, finest), Counters{});
  for (const auto& sample : samples) {
    if (sample.offset >= to || sample.offset + sample.duration <= from) {
      continue;
    }
    // Clipped before subtracting, as a sample that starts ahead of the window would wrap around in
    // unsigned arithmetic.
    const std::uint64_t start = std::max(sample.offset, from) - from;
    const std::uint64_t end = std::min(sample.offset + sample.duration, to) - from;
    for (std::uint64_t at = start; at < end;) {
      const std::uint64_t bucket = at / finest;
      // Cuts the sample at bucket borders: with buckets of 4, cycles 3 to 9 add 1, 4 and 1 to the
      // first three.
      const std::uint64_t next = std::min(end, (bucket + 1) * finest);
      counters[bucket][sample.kind] += next - at;
      counters[bucket][kKindCount + sample.group_class] += next - at;
      at = next;
    }
  }
  std::vector<std::vector<std::uint8_t>> levels(bucket_cycles.size());
  for (std::size_t level = bucket_cycles.size(); level-- > 0;) {
    if (level + 1 < bucket_cycles.size()) {
      // Each bucket covers the two of the finer level that start where it does.
      std::vector<Counters> coarser(buckets_of(length, bucket_cycles[level]), Counters{});
      for (std::size_t b = 0; b < counters.size(); ++b) {
        for (std::size_t c = 0; c < kCounters; ++c) {
          // Sums exact cycles rather than merging the finer bytes, where a kind that came second
          // in both halves would be lost. An odd last bucket goes alone into its coarser one.
          coarser[b / 2][c] += counters[b][c];
        }
      }
      counters = std::move(coarser);
    }
    levels[level] = bucket_bytes(counters, bucket_cycles[level], length);
  }
  return levels;
}

Timeline build_timeline(std::vector<Lane> lanes, std::uint64_t from, std::uint64_t to,
                        std::size_t byte_budget) {
  std::stable_sort(lanes.begin(), lanes.end(),
                   [](const Lane& a, const Lane& b) { return a.physical_tile < b.physical_tile; });
  Timeline timeline;
  timeline.from = from;
  timeline.to = to;
  const std::uint64_t length = to - from;
  std::uint64_t sample_count = 0;
  std::uint64_t duration_sum = 0;
  for (const auto& lane : lanes) {
    timeline.physical_tiles.push_back(lane.physical_tile);
    timeline.lane_sample_counts.push_back(lane.samples.size());
    sample_count += lane.samples.size();
    for (const auto& sample : lane.samples) {
      duration_sum += sample.duration;
    }
  }

  std::uint64_t cycles = 1;
  // Doubles until the coarsest level is small enough: 5000 cycles go through 5000, 2500 and 1250
  // buckets to 625 of 8 cycles.
  while (buckets_of(length, cycles) > kCoarsestBuckets) {
    cycles *= 2;
  }
  std::vector<std::uint64_t> bucket_cycles = {cycles};
  std::size_t level_bytes = lanes.size() * buckets_of(length, cycles);
  // Compares the bucket with the mean sample without dividing. At a mean of 3, sizes 8 and 4 are
  // each halved and 2 is not. Without samples the comparison would hold at any size, hence the
  // separate test.
  while (cycles > 1 && sample_count > 0 && cycles * sample_count >= duration_sum) {
    const std::size_t finer = buckets_of(length, cycles / 2);
    if (finer > kFinestBuckets || level_bytes + lanes.size() * finer > byte_budget / 2) {
      break;
    }
    cycles /= 2;
    bucket_cycles.push_back(cycles);
    level_bytes += lanes.size() * finer;
  }
  for (const std::uint64_t c : bucket_cycles) {
    timeline.levels.push_back(
        {.bucket_cycles = c, .bucket_count = buckets_of(length, c), .buckets = {}});
  }
  // The lanes are independent, and their pyramids the larger part of the work.
  std::vector<std::vector<std::vector<std::uint8_t>>> pyramids(lanes.size());
  detail::for_each_job(
      lanes.size(), detail::threads_or_machine(0), [&](std::size_t lane, std::size_t /*worker*/) {
        // Each job writes just its own slot, so no lock is needed; the slots are joined afterwards
        // in lane order, whatever order the jobs ran in.
        pyramids[lane] = lane_pyramid(lanes[lane].samples, from, to, bucket_cycles);
      });
  for (const auto& pyramid : pyramids) {
    for (std::size_t level = 0; level < pyramid.size(); ++level) {
      auto& buckets = timeline.levels[level].buckets;
      buckets.insert(buckets.end(), pyramid[level].begin(), pyramid[level].end());
    }
  }

  // The coarsest level is kept whatever it costs and may exceed the budget alone; the difference
  // would then wrap around.
  const std::size_t sample_budget = byte_budget > level_bytes ? byte_budget - level_bytes : 0;
  std::vector<std::uint8_t> lane_bytes;
  for (const auto& lane : lanes) {
    lane_bytes.clear();
    encode_samples(lane_bytes, lane.samples, from);
    if (timeline.samples.size() + lane_bytes.size() > sample_budget) {
      // Stops rather than trying later, smaller lanes: sampled_lanes is a plain count, so the
      // encoded lanes must be the first ones.
      break;
    }
    timeline.samples.insert(timeline.samples.end(), lane_bytes.begin(), lane_bytes.end());
    ++timeline.sampled_lanes;
  }
  return timeline;
}

}  // namespace norv_profile::cli
