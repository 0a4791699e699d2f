// How the fuzz targets read their bytes: a small format that reaches the edges of the input
// space often (counter readings of 0, 2^31 and 2^32 - 1, wraps, empty texts, limits of 0 and of
// SIZE_MAX) while every byte string still decodes to some valid input. Each decoder has an
// encoder beside it, so that the seed corpus can be written from ordinary fixtures; the two
// must stay in step, which the seed generator checks by a round trip.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <norv_profile/balance.hpp>
#include <norv_profile/query.hpp>
#include <norv_profile/records.hpp>

namespace norv_profile::fuzz {

// Reads the input front to back; past its end every read gives 0, so short inputs decode to
// small defaults instead of failing.
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool empty() const { return bytes_.empty(); }

  std::uint8_t byte() {
    if (bytes_.empty()) {
      return 0;
    }
    const std::uint8_t value = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return value;
  }

  std::uint64_t word(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{byte()} << (8 * i);
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class ByteSink {
 public:
  void byte(std::uint8_t value) { bytes_.push_back(value); }

  void word(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

constexpr std::uint32_t kHalfRange = std::uint32_t{1} << 31;
constexpr std::uint32_t kMaxReading = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxWide = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] inline void unencodable(const char* what) {
  throw std::invalid_argument(std::string("the fuzz input format cannot express ") + what);
}

// A 32-bit counter reading: one selector byte, then what it asks for.
inline std::uint32_t reading(ByteSource& in) {
  switch (in.byte() % 8) {
    case 0:
      return 0;
    case 1:
      return kHalfRange;
    case 2:
      return kMaxReading;
    case 3:
      return in.byte();
    case 4:  // within 128 of 2^31, on either side
      return kHalfRange + static_cast<std::uint32_t>(static_cast<std::int8_t>(in.byte()));
    case 5:  // just below the wrap
      return kMaxReading - in.byte();
    default:
      return static_cast<std::uint32_t>(in.word(4));
  }
}

inline void reading(ByteSink& out, std::uint32_t value) {
  if (value == 0 || value == kHalfRange || value == kMaxReading) {
    out.byte(value == 0 ? 0 : value == kHalfRange ? 1 : 2);
  } else if (value < 256) {
    out.byte(3);
    out.byte(static_cast<std::uint8_t>(value));
  } else {
    out.byte(6);
    out.word(value, 4);
  }
}

// A 64-bit length or point in time, biased to the values around the 32-bit range.
inline std::uint64_t extent(ByteSource& in) {
  switch (in.byte() % 8) {
    case 0:
      return 0;
    case 1:
      return in.byte();
    case 2:
      return kHalfRange;
    case 3:
      return kMaxReading;
    case 4:
      return std::uint64_t{kMaxReading} + 1;
    case 5:
      return kMaxWide;
    case 6:
      return in.word(2);
    default:
      return in.word(8);
  }
}

inline void extent(ByteSink& out, std::uint64_t value) {
  constexpr std::array<std::uint64_t, 4> kEdges = {kHalfRange, kMaxReading,
                                                   std::uint64_t{kMaxReading} + 1, kMaxWide};
  for (std::size_t i = 0; i < kEdges.size(); ++i) {
    if (value == kEdges[i]) {
      out.byte(static_cast<std::uint8_t>(2 + i));
      return;
    }
  }
  if (value == 0) {
    out.byte(0);
  } else if (value < 256) {
    out.byte(1);
    out.byte(static_cast<std::uint8_t>(value));
  } else if (value < 65536) {
    out.byte(6);
    out.word(value, 2);
  } else {
    out.byte(7);
    out.word(value, 8);
  }
}

// A count limit of a query: 0, 1, 2, SIZE_MAX, a small number or any number.
inline std::size_t limit(ByteSource& in) {
  const std::uint8_t selector = in.byte() % 6;
  switch (selector) {
    case 3:
      return std::numeric_limits<std::size_t>::max();
    case 4:
      return in.byte();
    case 5:
      return static_cast<std::size_t>(in.word(8));
    default:
      return selector;
  }
}

inline void limit(ByteSink& out, std::size_t value) {
  if (value <= 2) {
    out.byte(static_cast<std::uint8_t>(value));
  } else if (value == std::numeric_limits<std::size_t>::max()) {
    out.byte(3);
  } else if (value < 256) {
    out.byte(4);
    out.byte(static_cast<std::uint8_t>(value));
  } else {
    out.byte(5);
    out.word(value, 8);
  }
}

// A number that is usually one of a few small values, so that samples share tiles and phases.
constexpr std::uint8_t kAnyNumber = 0xF0;

inline std::uint32_t number(ByteSource& in, std::uint32_t few) {
  const std::uint8_t selector = in.byte();
  return selector < kAnyNumber ? selector % few : reading(in);
}

inline void number(ByteSink& out, std::uint32_t value, std::uint32_t few) {
  if (value < few) {
    out.byte(static_cast<std::uint8_t>(value));
  } else {
    out.byte(kAnyNumber);
    reading(out, value);
  }
}

// Selector bytes of the texts: below kRawText an entry of the dictionary, from kRawText on a
// text of (selector - kRawText) bytes that follow.
constexpr std::uint8_t kRawText = 0xC0;

inline std::string text(ByteSource& in, std::span<const std::string_view> dictionary) {
  const std::uint8_t selector = in.byte();
  if (selector < kRawText) {
    return std::string(dictionary[selector % dictionary.size()]);
  }
  std::string raw(selector - kRawText, '\0');
  for (char& c : raw) {
    c = static_cast<char>(in.byte());
  }
  return raw;
}

inline void text(ByteSink& out, std::string_view value,
                 std::span<const std::string_view> dictionary) {
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    if (dictionary[i] == value) {
      out.byte(static_cast<std::uint8_t>(i));
      return;
    }
  }
  if (value.size() > 0xFF - kRawText) {
    unencodable("a text this long");
  }
  out.byte(static_cast<std::uint8_t>(kRawText + value.size()));
  for (const char c : value) {
    out.byte(static_cast<std::uint8_t>(c));
  }
}

// Texts that make groups merge, filters hit and "invocations" parse or fail to parse.
inline constexpr std::array<std::string_view, 6> kKernels = {"",    "add", "gemm", "(no kernel)",
                                                             "Add", "conv"};
inline constexpr std::array<std::string_view, 5> kOperations = {"", "op/a", "op/b", "xop", "add"};
inline constexpr std::array<std::string_view, 6> kOperationParts = {"",  "op", "a",
                                                                    "x", "/",  "operation"};
inline constexpr std::array<std::string_view, 9> kNames = {
    "", "block", "invocations", "reason", "value", "kind", "Invocations", "tile", "none"};
inline constexpr std::array<std::string_view, 16> kValues = {
    "",   "0",  "1", "2", "+2", "(missing)", "4294967295",           "4294967296",
    " 1", "-1", "x", "+", "+0", "007",       "99999999999999999999", "3"};
inline constexpr std::array<std::string_view, 3> kLabels = {"", "target", "build"};

inline constexpr std::uint64_t kClocks[] = {0, 1, 1000000000};

inline std::uint64_t clock(ByteSource& in) {
  const std::uint8_t selector = in.byte() % 4;
  return selector < 3 ? kClocks[selector] : in.word(8);
}

inline void clock(ByteSink& out, std::uint64_t value) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (kClocks[i] == value) {
      out.byte(i);
      return;
    }
  }
  out.byte(3);
  out.word(value, 8);
}

inline constexpr std::size_t kMaxTiles = 16;
inline constexpr std::size_t kMaxMetadata = 3;

/* A report: the clock, a base reading, then tile by tile the physical number, a sample count and
 * the samples. A sample starts where the previous one ended, a little later or earlier, or at
 * any reading; its length is small, zero or any reading, so wraps and samples 2^31 apart are a
 * few bytes away. Decoding stops where the input ends. The step's local index is the sample's
 * position in its tile and it has no exchange data: no analysis under test reads them. */
inline ProfileReport report(ByteSource& in) {
  ProfileReport report{.clock_hz = clock(in), .tiles = {}};
  const std::uint32_t base = reading(in);
  const std::size_t tiles = in.byte() % (kMaxTiles + 1);
  for (std::size_t t = 0; t < tiles && !in.empty(); ++t) {
    TileProfile& tile = report.tiles.emplace_back();
    tile.physical_tile = number(in, 8);
    const std::size_t samples = in.byte();
    std::uint32_t cursor = base;
    for (std::size_t i = 0; i < samples && !in.empty(); ++i) {
      const std::uint8_t placement = in.byte();
      std::uint32_t start = cursor;
      switch (placement & 3) {
        case 1:
          start = cursor + in.byte();
          break;
        case 2:
          start = cursor - in.byte();
          break;
        case 3:
          start = reading(in);
          break;
        default:
          break;
      }
      std::uint32_t length = 0;
      switch ((placement >> 2) & 3) {
        case 0:
          length = in.byte();
          break;
        case 2:
          length = static_cast<std::uint32_t>(in.word(2));
          break;
        case 3:
          length = reading(in);
          break;
        default:
          break;
      }
      const std::uint8_t shape = in.byte();
      CycleSample& sample = tile.samples.emplace_back();
      sample.start_cycle = start;
      sample.end_cycle = start + length;
      cursor = sample.end_cycle;
      ProfileStep& step = sample.step;
      step.local_index = static_cast<std::uint32_t>(i);
      step.kind = static_cast<ProfileStepKind>(shape % 4);
      step.phase = number(in, 4);
      step.epoch = number(in, 2);
      step.kernel = text(in, kKernels);
      step.operation = text(in, kOperations);
      step.exchange_event_cycles = 0;
      for (std::size_t m = (shape >> 2) % (kMaxMetadata + 1); m > 0; --m) {
        std::string name = text(in, kNames);
        step.metadata.push_back({std::move(name), text(in, kValues)});
      }
    }
  }
  return report;
}

inline void report(ByteSink& out, const ProfileReport& value) {
  if (value.tiles.size() > kMaxTiles) {
    unencodable("this many tiles");
  }
  clock(out, value.clock_hz);
  reading(out, 0);
  out.byte(static_cast<std::uint8_t>(value.tiles.size()));
  for (const TileProfile& tile : value.tiles) {
    if (tile.samples.size() > 255) {
      unencodable("this many samples in one tile");
    }
    number(out, tile.physical_tile, 8);
    out.byte(static_cast<std::uint8_t>(tile.samples.size()));
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      if (step.metadata.size() > kMaxMetadata) {
        unencodable("this many metadata entries");
      }
      out.byte(3 | 3 << 2);  // an absolute start reading and any length
      reading(out, sample.start_cycle);
      reading(out, sample.end_cycle - sample.start_cycle);
      out.byte(
          static_cast<std::uint8_t>(static_cast<unsigned>(step.kind) | step.metadata.size() << 2));
      number(out, step.phase, 4);
      number(out, step.epoch, 2);
      text(out, step.kernel, kKernels);
      text(out, step.operation, kOperations);
      for (const ProfileMetadata& entry : step.metadata) {
        text(out, entry.name, kNames);
        text(out, entry.value, kValues);
      }
    }
  }
}

// Which optional parts of a query follow its flags.
enum QueryFlag : std::uint16_t {
  kHasKind = 1 << 0,
  kHasKernel = 1 << 1,
  kHasOperation = 1 << 2,
  kHasTiles = 1 << 3,
  kHasPhases = 1 << 4,
  kHasMetadata = 1 << 5,
  kHasMetadataKey = 1 << 6,
  kHasAtOffset = 1 << 7,
  kSharedClock = 1 << 8,
  kHasLimit = 1 << 9,
  kHasWindow = 1 << 10,
  kHistogram = 1 << 11,
};

// A query: grouping, order, two flag bytes, the parts they announce and the sample limit. Zero
// bytes give the default query.
inline Query query(ByteSource& in) {
  Query q;
  q.group_by = static_cast<GroupBy>(in.byte() % 6);
  q.sort_by = static_cast<SortBy>(in.byte() % 5);
  const auto flags = static_cast<std::uint16_t>(in.word(2));
  if (flags & kHasKind) {
    q.kind = static_cast<ProfileStepKind>(in.byte() % 4);
  }
  if (flags & kHasKernel) {
    q.kernel = text(in, kKernels);
  }
  if (flags & kHasOperation) {
    q.operation_contains = text(in, kOperationParts);
  }
  if (flags & kHasTiles) {
    for (std::size_t n = 1 + in.byte() % 3; n > 0; --n) {
      q.tiles.insert(number(in, 8));
    }
  }
  if (flags & kHasPhases) {
    for (std::size_t n = 1 + in.byte() % 3; n > 0; --n) {
      q.phases.insert(number(in, 4));
    }
  }
  if (flags & kHasMetadata) {
    for (std::size_t n = 1 + in.byte() % 3; n > 0; --n) {
      MetadataFilter& filter = q.metadata.emplace_back();
      filter.name = text(in, kNames);
      if (in.byte() % 2 == 1) {
        filter.value = text(in, kValues);
      }
    }
  }
  if (flags & kHasMetadataKey) {
    q.metadata_key = text(in, kNames);
  }
  if (flags & kHasAtOffset) {
    q.at_offset = extent(in);
  }
  q.shared_clock = (flags & kSharedClock) != 0;
  if (flags & kHasLimit) {
    q.limit = limit(in);
  }
  q.sample_limit = limit(in);
  // After the sample limit, so that inputs written before the window read as they did. The two
  // ends are independent: an empty window is a query the library must refuse.
  if (flags & kHasWindow) {
    const std::uint64_t from = extent(in);
    q.window = TimeWindow{from, extent(in)};
  }
  q.histogram = (flags & kHistogram) != 0;
  return q;
}

inline void query(ByteSink& out, const Query& q) {
  const auto small_count = [](std::size_t size) {
    if (size == 0 || size > 3) {
      unencodable("an empty or long filter list that is present");
    }
    return static_cast<std::uint8_t>(size - 1);
  };
  out.byte(static_cast<std::uint8_t>(q.group_by));
  out.byte(static_cast<std::uint8_t>(q.sort_by));
  std::uint16_t flags = 0;
  flags |= q.kind ? kHasKind : 0;
  flags |= q.kernel ? kHasKernel : 0;
  flags |= q.operation_contains ? kHasOperation : 0;
  flags |= q.tiles.empty() ? 0 : kHasTiles;
  flags |= q.phases.empty() ? 0 : kHasPhases;
  flags |= q.metadata.empty() ? 0 : kHasMetadata;
  flags |= q.metadata_key ? kHasMetadataKey : 0;
  flags |= q.at_offset ? kHasAtOffset : 0;
  flags |= q.shared_clock ? kSharedClock : 0;
  flags |= q.limit ? kHasLimit : 0;
  flags |= q.window ? kHasWindow : 0;
  flags |= q.histogram ? kHistogram : 0;
  out.word(flags, 2);
  if (q.kind) {
    out.byte(static_cast<std::uint8_t>(*q.kind));
  }
  if (q.kernel) {
    text(out, *q.kernel, kKernels);
  }
  if (q.operation_contains) {
    text(out, *q.operation_contains, kOperationParts);
  }
  if (!q.tiles.empty()) {
    out.byte(small_count(q.tiles.size()));
    for (const std::uint32_t tile : q.tiles) {
      number(out, tile, 8);
    }
  }
  if (!q.phases.empty()) {
    out.byte(small_count(q.phases.size()));
    for (const std::uint32_t phase : q.phases) {
      number(out, phase, 4);
    }
  }
  if (!q.metadata.empty()) {
    out.byte(small_count(q.metadata.size()));
    for (const MetadataFilter& filter : q.metadata) {
      text(out, filter.name, kNames);
      out.byte(filter.value ? 1 : 0);
      if (filter.value) {
        text(out, *filter.value, kValues);
      }
    }
  }
  if (q.metadata_key) {
    text(out, *q.metadata_key, kNames);
  }
  if (q.at_offset) {
    extent(out, *q.at_offset);
  }
  if (q.limit) {
    limit(out, *q.limit);
  }
  limit(out, q.sample_limit);
  if (q.window) {
    extent(out, q.window->from);
    extent(out, q.window->to);
  }
}

/* How many rows of each of a balance's lists to keep, after the report. Where the input ends
 * before them the library's defaults apply, so that inputs written before the balance was
 * checked read as they did; otherwise three limits, which reach the cuts at 0, 1 and 2 rows. */
inline BalanceLimits balance_limits(ByteSource& in) {
  BalanceLimits limits;
  if (!in.empty()) {
    limits.steps = limit(in);
    limits.kernels = limit(in);
    limits.tiles = limit(in);
  }
  return limits;
}

inline void balance_limits(ByteSink& out, const BalanceLimits& value) {
  const BalanceLimits defaults;
  if (value.steps != defaults.steps || value.kernels != defaults.kernels ||
      value.tiles != defaults.tiles) {
    limit(out, value.steps);
    limit(out, value.kernels);
    limit(out, value.tiles);
  }
}

// Few bytes can ask for many copies of one activity, so that huge lists stay cheap to reach;
// this caps them to keep every run fast.
inline constexpr std::size_t kMaxActivities = std::size_t{1} << 13;

/* Activities of one event, until the input ends. A header byte holds the kind (bits 0-1), how
 * the start is read (bits 2-3: small, 16 bits, any reading, the previous end), how the end is
 * read (bits 4-5: start plus a small or 16-bit length, any reading, the start itself) and
 * whether a repeat count of up to 256 follows (bit 6). */
inline std::vector<ProfileExchangeActivity> activities(ByteSource& in) {
  std::vector<ProfileExchangeActivity> list;
  std::uint32_t previous_end = 0;
  while (!in.empty() && list.size() < kMaxActivities) {
    const std::uint8_t header = in.byte();
    ProfileExchangeActivity activity{
        .kind = static_cast<ProfileExchangeActivityKind>((header & 3) % 3),
        .start_cycle = 0,
        .end_cycle = 0,
    };
    switch ((header >> 2) & 3) {
      case 0:
        activity.start_cycle = in.byte();
        break;
      case 1:
        activity.start_cycle = static_cast<std::uint32_t>(in.word(2));
        break;
      case 2:
        activity.start_cycle = reading(in);
        break;
      default:
        activity.start_cycle = previous_end;
        break;
    }
    switch ((header >> 4) & 3) {
      case 0:
        activity.end_cycle = activity.start_cycle + in.byte();
        break;
      case 1:
        activity.end_cycle = reading(in);
        break;
      case 2:
        activity.end_cycle = activity.start_cycle + static_cast<std::uint32_t>(in.word(2));
        break;
      default:
        activity.end_cycle = activity.start_cycle;
        break;
    }
    previous_end = activity.end_cycle;
    const std::size_t copies = (header & 0x40) != 0 ? 1 + std::size_t{in.byte()} : 1;
    list.insert(list.end(), std::min(copies, kMaxActivities - list.size()), activity);
  }
  return list;
}

inline void activities(ByteSink& out, std::span<const ProfileExchangeActivity> list) {
  for (const ProfileExchangeActivity& activity : list) {
    out.byte(static_cast<std::uint8_t>(static_cast<unsigned>(activity.kind) | 2 << 2 | 1 << 4));
    reading(out, activity.start_cycle);
    reading(out, activity.end_cycle);
  }
}

struct CalibrationInput {
  std::vector<ProfileReport> reports;
  std::string target;
  std::string build_id;
};

inline constexpr std::size_t kMaxReports = 4;

// A report count (0 included), the two labels, then per report whether it keeps a clock of its
// own (otherwise it takes the first report's) and the report itself.
inline CalibrationInput calibration_input(ByteSource& in) {
  CalibrationInput input;
  const std::size_t reports = in.byte() % (kMaxReports + 1);
  input.target = text(in, kLabels);
  input.build_id = text(in, kLabels);
  for (std::size_t r = 0; r < reports; ++r) {
    const bool own_clock = in.byte() % 2 == 1;
    ProfileReport decoded = report(in);
    if (!own_clock && !input.reports.empty()) {
      decoded.clock_hz = input.reports.front().clock_hz;
    }
    input.reports.push_back(std::move(decoded));
  }
  return input;
}

inline void calibration_input(ByteSink& out, const CalibrationInput& input) {
  if (input.reports.size() > kMaxReports) {
    unencodable("this many reports");
  }
  out.byte(static_cast<std::uint8_t>(input.reports.size()));
  text(out, input.target, kLabels);
  text(out, input.build_id, kLabels);
  for (const ProfileReport& value : input.reports) {
    out.byte(value.clock_hz == input.reports.front().clock_hz ? 0 : 1);
    report(out, value);
  }
}

}  // namespace norv_profile::fuzz
