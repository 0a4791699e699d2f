/*
 * Converts a profile between sample records and compact columns. Encoding turns each tile's
 * samples into parallel columns of 32-bit numbers, replaces texts and metadata lists by ids from
 * dictionaries shared across tiles, and packs each column as byte offsets from its smallest value.
 * When asked, it also sums gaps and durations into running cycle ends per block. Decoding walks
 * the columns in sample order, adding gaps and durations back up and looking ids up in the shared
 * tables. The views handed out point into storage that the encoder and the encoded tiles own, so
 * they depend on those staying alive.
 */
#include <norv_profile/columns.hpp>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "common/packed_offsets.hpp"

namespace norv_profile {

// Writes the values [first, first + out.size()) of the column to `out`. The caller keeps that
// range inside the column; nothing here checks it.
void unpack(const PackedColumn& column, std::size_t first, std::span<std::uint32_t> out) {
  const std::byte* data = column.data + first * column.width;
  const std::uint32_t base = column.base;
  // One loop per width, so that each is a plain loop the compiler can vectorise.
  switch (column.width) {
    case 1:
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = base + static_cast<std::uint32_t>(data[i]);
      }
      break;
    case 2:
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Offsets are stored low byte first, so bytes 0x34 0x12 read as 0x1234 on a host of either
        // byte order.
        out[i] = base + (static_cast<std::uint32_t>(data[2 * i]) |
                         static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
      }
      break;
    case 4:
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = column[first + i];
      }
      break;
    default:
      // Width 0 means that every value equals the base. No bytes are stored then, so `data` must
      // not be read.
      std::fill(out.begin(), out.end(), base);
      break;
  }
}

namespace {

// The sum of values [first, first + count) of `column`.
std::uint64_t sum_of(const PackedColumn& column, std::size_t first, std::size_t count) {
  if (detail::offsets_never_wrap(column)) {
    return detail::sum_of_values(column, first, count);
  }
  // Adds the values one by one, each already reduced to 32 bits. Summing base and offsets apart
  // would overcount wherever base + offset wraps.
  std::uint64_t sum = 0;
  for (std::size_t at = first; at < first + count; ++at) {
    sum += column[at];
  }
  return sum;
}

}  // namespace

// Fills `ends` with the running sum of gaps and durations before each block, then the tile's
// total. With 5 samples in blocks of 2 that is four entries: the sums before samples 0, 2 and 4,
// and the total. An empty tile gives the single entry 0. `block_samples` must not be 0, as it is a
// divisor and the loop's step. On false, `ends` is left partly filled.
bool index_blocks(const TileColumns& tile, std::size_t block_samples,
                  std::vector<std::uint64_t>& ends) {
  ends.clear();
  ends.reserve(tile.sample_count / block_samples + 2);
  // A piece of at most 2^16 samples adds below 2^49, so a sum below the limit cannot wrap before
  // it is compared; the ends never decrease, so the tile's last end is the one that can reach it.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::uint64_t end = 0;
  for (std::size_t block = 0; block < tile.sample_count; block += block_samples) {
    ends.push_back(end);
    // Taking the minimum with what remains, rather than clamping block + block_samples, keeps a
    // huge block size from overflowing.
    const std::size_t block_end = block + std::min(block_samples, tile.sample_count - block);
    for (std::size_t first = block; first < block_end; first += kPiece) {
      const std::size_t count = std::min(kPiece, block_end - first);
      end += sum_of(tile.start_gaps, first, count) + sum_of(tile.durations, first, count);
      if (end >= kIndexedEndLimit) {
        return false;
      }
    }
  }
  ends.push_back(end);
  return true;
}

namespace {

// Packs `values` as narrow as their range from the smallest allows, into `bytes`.
PackedColumn pack(std::span<const std::uint32_t> values, std::vector<std::byte>& bytes) {
  bytes.clear();
  // An empty column has no minimum to dereference below, so it gets a default descriptor and no
  // bytes.
  if (values.empty()) {
    return {};
  }
  const auto [minimum, maximum] = std::minmax_element(values.begin(), values.end());
  const std::uint32_t base = *minimum;
  const std::uint32_t range = *maximum - base;
  // Values 1000, 1003 and 1255 have base 1000 and range 255, so they take one byte each: 0, 3,
  // 255. A value of 1256 would push the whole column to two bytes. There is no three-byte width,
  // since unpack has no case for it.
  const std::uint8_t width = range == 0 ? 0 : range <= 0xff ? 1 : range <= 0xffff ? 2 : 4;
  bytes.resize(values.size() * width);
  std::byte* at = bytes.data();
  for (const std::uint32_t value : values) {
    const std::uint32_t offset = value - base;
    for (std::uint8_t byte = 0; byte < width; ++byte) {
      *at++ = static_cast<std::byte>(offset >> (8 * byte) & 0xff);
    }
  }
  // The descriptor points into `bytes`, so the caller must keep that vector alive and unresized
  // for as long as the column is used.
  return {bytes.data(), base, width};
}

}  // namespace

// Texts live in a deque, whose elements never move, so that the views used as keys stay valid.
struct ColumnEncoder::Dictionaries {
  std::deque<std::string> owned;
  // Indexed by text id; each view refers to a string in `owned`.
  std::vector<std::string_view> texts;
  std::unordered_map<std::string_view, std::uint32_t> text_ids;
  std::deque<std::string> list_keys;  // a list's ids as bytes, the key of list_ids
  std::unordered_map<std::string_view, std::uint32_t> list_ids;
  // List `id` covers entries [list_starts[id], list_starts[id + 1]). The leading 0 makes this hold
  // for the first list too, so there is one more start than there are lists.
  std::vector<std::uint32_t> list_starts{0};
  std::vector<MetadataIds> entries;

  std::uint32_t text_id(std::string_view text) {
    const auto found = text_ids.find(text);
    if (found != text_ids.end()) {
      return found->second;
    }
    const auto id = static_cast<std::uint32_t>(texts.size());
    // The view is taken of the owned copy, not of the argument, whose storage may be gone after
    // the call.
    texts.push_back(owned.emplace_back(text));
    text_ids.emplace(texts.back(), id);
    return id;
  }

  // Two lists share an id when they hold the same pairs in the same order. `key` is scratch space
  // that the caller passes in again for each sample, so its capacity is reused.
  std::uint32_t list_id(const std::vector<ProfileMetadata>& metadata, std::string& key) {
    key.clear();
    for (const ProfileMetadata& entry : metadata) {
      const MetadataIds ids{text_id(entry.name), text_id(entry.value)};
      key.append(reinterpret_cast<const char*>(&ids), sizeof ids);
    }
    const auto found = list_ids.find(key);
    if (found != list_ids.end()) {
      return found->second;
    }
    // If the first list has two entries it gets id 0 and the starts become {0, 2}. An empty list
    // after it gets id 1 and the starts become {0, 2, 2}.
    const auto id = static_cast<std::uint32_t>(list_starts.size() - 1);
    const std::size_t count = key.size() / sizeof(MetadataIds);
    for (std::size_t i = 0; i < count; ++i) {
      MetadataIds ids{};
      std::memcpy(&ids, key.data() + i * sizeof ids, sizeof ids);
      entries.push_back(ids);
    }
    list_starts.push_back(static_cast<std::uint32_t>(entries.size()));
    list_ids.emplace(list_keys.emplace_back(key), id);
    return id;
  }
};

ColumnEncoder::ColumnEncoder(std::size_t block_samples)
    : dictionaries_(std::make_unique<Dictionaries>()), block_samples_(block_samples) {}
// The moves and the destructor are defined here because Dictionaries is complete only in this
// file. A moved-from encoder has no dictionaries, so it may only be destroyed or assigned to.
ColumnEncoder::ColumnEncoder(ColumnEncoder&&) noexcept = default;
ColumnEncoder& ColumnEncoder::operator=(ColumnEncoder&&) noexcept = default;
ColumnEncoder::~ColumnEncoder() = default;

// This span and the two below refer to vectors that grow during encode, so fetch them again after
// encoding another tile.
std::span<const std::string_view> ColumnEncoder::texts() const {
  return dictionaries_->texts;
}
std::span<const std::uint32_t> ColumnEncoder::metadata_list_starts() const {
  return dictionaries_->list_starts;
}
std::span<const MetadataIds> ColumnEncoder::metadata_entries() const {
  return dictionaries_->entries;
}

EncodedTile ColumnEncoder::encode(const TileProfile& tile) {
  Dictionaries& dictionaries = *dictionaries_;
  const std::size_t count = tile.samples.size();
  std::vector<std::uint32_t> start_gaps(count), durations(count), kinds(count),
      local_indices(count), phases(count), epochs(count), operations(count), kernels(count),
      metadata(count);
  std::vector<std::uint32_t> exchange_samples, exchange_event_cycles, exchange_activity_counts,
      activity_kinds, activity_starts, activity_ends;
  std::string list_key;
  const std::uint32_t entry_cycle = count == 0 ? 0 : tile.samples.front().start_cycle;
  std::uint32_t previous_end = entry_cycle;
  for (std::size_t i = 0; i < count; ++i) {
    const CycleSample& sample = tile.samples[i];
    const ProfileStep& step = sample.step;
    // Samples [100, 110) and [115, 120) give gaps 0, 5 and durations 10, 5. A start before the
    // previous end wraps modulo 2^32, and the same wrapping addition in to_records restores it.
    start_gaps[i] = sample.start_cycle - previous_end;
    durations[i] = sample.end_cycle - sample.start_cycle;
    previous_end = sample.end_cycle;
    kinds[i] = static_cast<std::uint32_t>(step.kind);
    local_indices[i] = step.local_index;
    phases[i] = step.phase;
    epochs[i] = step.epoch;
    operations[i] = dictionaries.text_id(step.operation);
    kernels[i] = dictionaries.text_id(step.kernel);
    metadata[i] = dictionaries.list_id(step.metadata, list_key);
    // Exchange data is sparse: a sample gets a row only if it has event cycles or activities. Rows
    // are in ascending sample order, which the decoder relies on.
    if (step.exchange_event_cycles != 0 || !step.exchange_activities.empty()) {
      exchange_samples.push_back(static_cast<std::uint32_t>(i));
      exchange_event_cycles.push_back(step.exchange_event_cycles);
      exchange_activity_counts.push_back(
          static_cast<std::uint32_t>(step.exchange_activities.size()));
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        activity_kinds.push_back(static_cast<std::uint32_t>(activity.kind));
        activity_starts.push_back(activity.start_cycle);
        activity_ends.push_back(activity.end_cycle);
      }
    }
  }

  // In the order of kTileColumns.
  const std::array<const std::vector<std::uint32_t>*, kTileColumns.size()> values = {
      &start_gaps,
      &durations,
      &kinds,
      &local_indices,
      &phases,
      &epochs,
      &operations,
      &kernels,
      &metadata,
      &exchange_samples,
      &exchange_event_cycles,
      &exchange_activity_counts,
      &activity_kinds,
      &activity_starts,
      &activity_ends};
  EncodedTile encoded;
  TileColumns& columns = encoded.columns_;
  columns.physical_tile = tile.physical_tile;
  columns.entry_cycle = entry_cycle;
  columns.sample_count = count;
  columns.exchange_count = exchange_samples.size();
  columns.activity_count = activity_kinds.size();
  encoded.buffers_.resize(kTileColumns.size());
  // `values` is matched to kTileColumns by position alone, so a reordering there must be repeated
  // above, or data lands in the wrong column.
  for (std::size_t c = 0; c < kTileColumns.size(); ++c) {
    columns.*kTileColumns[c].column = pack(*values[c], encoded.buffers_[c]);
  }
  if (block_samples_ != 0 && index_blocks(columns, block_samples_, encoded.block_ends_)) {
    columns.blocks = {encoded.block_ends_, block_samples_};
  } else {
    // Drops the partial sums that a failed index_blocks leaves behind; `columns.blocks` keeps its
    // default.
    encoded.block_ends_.clear();
  }
  return encoded;
}

ColumnarProfile to_columns(const ProfileReport& report, std::size_t block_samples) {
  ColumnarProfile profile(block_samples);
  profile.tiles_.reserve(report.tiles.size());
  profile.tile_columns_.reserve(report.tiles.size());
  for (const TileProfile& tile : report.tiles) {
    profile.tile_columns_.push_back(
        profile.tiles_.emplace_back(profile.encoder_.encode(tile)).columns());
  }
  // The views are taken only after the last tile is encoded, since any earlier encode could
  // reallocate the tables they refer to.
  profile.view_ = {
      .clock_hz = report.clock_hz,
      .texts = profile.encoder_.texts(),
      .metadata_list_starts = profile.encoder_.metadata_list_starts(),
      .metadata_entries = profile.encoder_.metadata_entries(),
      .tiles = profile.tile_columns_,
  };
  return profile;
}

// The tile's text and list ids must refer to the tables in `columns`; they are used as indices
// directly.
TileProfile to_records(const ProfileColumns& columns, const TileColumns& tile) {
  TileProfile records{.physical_tile = tile.physical_tile, .samples = {}};
  records.samples.reserve(tile.sample_count);
  std::uint32_t previous_end = tile.entry_cycle;
  std::size_t exchange_row = 0;
  std::size_t activity_row = 0;
  for (std::size_t i = 0; i < tile.sample_count; ++i) {
    const std::uint32_t start = previous_end + tile.start_gaps[i];
    const std::uint32_t end = start + tile.durations[i];
    previous_end = end;
    ProfileStep step{
        .local_index = tile.local_indices[i],
        .phase = tile.phases[i],
        .epoch = tile.epochs[i],
        .operation = std::string(columns.texts[tile.operations[i]]),
        .kind = static_cast<ProfileStepKind>(tile.kinds[i]),
        .kernel = std::string(columns.texts[tile.kernels[i]]),
        .metadata = {},
        .exchange_activities = {},
        .exchange_event_cycles = 0,
    };
    const std::uint32_t list = tile.metadata[i];
    for (std::uint32_t entry = columns.metadata_list_starts[list];
         entry < columns.metadata_list_starts[list + 1]; ++entry) {
      const MetadataIds ids = columns.metadata_entries[entry];
      step.metadata.push_back(
          {std::string(columns.texts[ids.name]), std::string(columns.texts[ids.value])});
    }
    // One forward cursor is enough, as the rows ascend by sample. Samples without a row keep zero
    // event cycles and no activities.
    if (exchange_row < tile.exchange_count && tile.exchange_samples[exchange_row] == i) {
      step.exchange_event_cycles = tile.exchange_event_cycles[exchange_row];
      const std::uint32_t activities = tile.exchange_activity_counts[exchange_row];
      // `activity_row` runs on across samples, because the activities of all rows lie end to end
      // and a row stores only its count.
      for (std::uint32_t a = 0; a < activities; ++a, ++activity_row) {
        step.exchange_activities.push_back({
            .kind = static_cast<ProfileExchangeActivityKind>(tile.activity_kinds[activity_row]),
            .start_cycle = tile.activity_starts[activity_row],
            .end_cycle = tile.activity_ends[activity_row],
        });
      }
      ++exchange_row;
    }
    records.samples.push_back({.step = std::move(step), .start_cycle = start, .end_cycle = end});
  }
  return records;
}

ProfileReport to_records(const ProfileColumns& columns) {
  ProfileReport report{.clock_hz = columns.clock_hz, .tiles = {}};
  report.tiles.reserve(columns.tiles.size());
  for (const TileColumns& tile : columns.tiles) {
    report.tiles.push_back(to_records(columns, tile));
  }
  return report;
}

}  // namespace norv_profile
