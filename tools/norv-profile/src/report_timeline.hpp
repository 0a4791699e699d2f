// The timeline of `norv-profile report`: one lane per tile on the query's common timeline, as a
// level-of-detail pyramid of buckets and, as far as a byte budget allows, the samples themselves.
// The page only decodes and draws what these functions decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv_profile::cli {

// A bucket's byte: (kind << kBucketKindShift) | group class. Kinds are the values of
// ProfileStepKind, classes the ranks of the query's first kTopGroups groups, then "other", each
// with a code for a bucket that lies mostly outside every sample. The page reads these codes from
// its data (report_page.cpp), never from constants of its own.
inline constexpr std::uint8_t kEmptyKind = 4;
inline constexpr std::size_t kTopGroups = 12;
inline constexpr std::uint8_t kOtherGroup = kTopGroups;
inline constexpr std::uint8_t kEmptyGroup = kTopGroups + 1;
inline constexpr std::uint8_t kKindCount = 4;
inline constexpr std::uint8_t kGroupClassCount = kTopGroups + 1;
inline constexpr unsigned kBucketKindShift = 4;
static_assert(kEmptyGroup < 1U << kBucketKindShift && kEmptyKind < 1U << (8 - kBucketKindShift),
              "a bucket's kind and group class share its byte");

// The numbers of one sample in Timeline::samples, in the order they are written.
inline constexpr std::array<std::string_view, 3> kSampleFields = {"gap", "duration", "step"};

// The coarsest level has at most this many buckets: about one per pixel of a wide screen.
inline constexpr std::uint64_t kCoarsestBuckets = 1024;
// The finest level of a lane has at most this many buckets, which bounds the counting memory.
inline constexpr std::uint64_t kFinestBuckets = std::uint64_t{1} << 18;
// Raw bytes for levels and samples together; base64 makes them a third larger in the page, which
// then stays below 20 MB.
inline constexpr std::size_t kTimelineByteBudget = 14'000'000;

struct LaneSample {
  std::uint64_t offset;    // on the common timeline
  std::uint32_t duration;  // above 0
  std::uint8_t kind;
  std::uint8_t group_class;  // below kGroupClassCount
  std::uint32_t step;        // what the page shows of the sample, an id the caller gives

  friend bool operator==(const LaneSample&, const LaneSample&) = default;
};

struct Lane {
  std::uint32_t physical_tile;
  std::vector<LaneSample> samples;  // ascending offsets, not overlapping

  friend bool operator==(const Lane&, const Lane&) = default;
};

// One level of the pyramid: every lane's `bucket_count` buckets of `bucket_cycles` cycles from
// the timeline's start, lane after lane.
struct TimelineLevel {
  std::uint64_t bucket_cycles;
  std::size_t bucket_count;
  std::vector<std::uint8_t> buckets;
};

struct Timeline {
  std::uint64_t from;
  std::uint64_t to;
  std::vector<std::uint32_t> physical_tiles;  // the lanes, in physical tile order
  std::vector<TimelineLevel> levels;          // coarsest first, each bucket half the last's
  // The samples of the first `sampled_lanes` lanes, lane after lane, each as three LEB128
  // numbers: the zigzag gap from the end of the lane's previous sample (the first from `from`),
  // the duration and the step.
  std::vector<std::uint8_t> samples;
  std::size_t sampled_lanes = 0;
  std::vector<std::size_t> lane_sample_counts;  // of every lane, encoded or not
};

// Builds the timeline of `lanes` over [from, to) (from < to). The levels take at most half of
// `byte_budget` (the coarsest always), each finer level only while its buckets are at least half
// the mean sample: finer ones would show no more than the samples. The samples then fill what is
// left, lane by lane in physical order, a lane whole or not at all.
[[nodiscard]] Timeline build_timeline(std::vector<Lane> lanes, std::uint64_t from, std::uint64_t to,
                                      std::size_t byte_budget);

// The pyramid of one lane over [from, from + bucket_counts[0] * bucket_cycles[0]): per bucket of
// every level, the kind and group class covering most of it, or empty where uncovered cycles
// outnumber the cycles of each. `bucket_cycles` halves from level to level.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> lane_pyramid(
    const std::vector<LaneSample>& samples, std::uint64_t from, std::uint64_t to,
    const std::vector<std::uint64_t>& bucket_cycles);

void append_leb128(std::vector<std::uint8_t>& out, std::uint64_t value);

// Standard base64 with padding.
[[nodiscard]] std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace norv_profile::cli
