/*
 * Turns the selected samples of a profile, and the exchange activities within them, into trace
 * events. One Exporter serves both forms of profile through its Tiles parameter: RecordTiles reads
 * a report and ColumnTiles reads columns, and both offer `enter`, to move to a tile and gather its
 * activities, and `sample`, to describe one sample of that tile. For each selected tile the
 * exporter lays the samples out on their thread, groups the activities by sample, then writes each
 * sample followed by its activities. A physical tile's thread end is carried between calls, so a
 * repeated tile continues where it stopped.
 */
#include "trace_export.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <norv_profile/columns.hpp>
#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/selection.hpp>
#include <norv_profile/timeline.hpp>

#include "trace_event_writer.hpp"
#include "trace_layout.hpp"

namespace norv_profile::cli {
namespace {

using norv_package::ProfileExchangeActivityKind;
using norv_package::ProfileStepKind;
using MetadataTexts = std::vector<std::pair<std::string_view, std::string_view>>;

/* The query's timeline before its crop and window: where a sample starts although the query shows
 * only its part after the crop or inside the window. The activities of an exchange sample are
 * counted from that start, so the part of them the query shows is found from it. */
class Timeline {
 public:
  // On a shared clock nothing is cropped; otherwise the crop is the entry span, measured from the
  // same origin.
  template <typename Profile>
  Timeline(const Profile& profile, const Query& query)
      : shared_base_(cycle_origin(profile)),
        crop_(query.shared_clock ? 0 : initial_sample_entry_span(profile, shared_base_)) {}

  // The inner subtraction wraps modulo 2^32 before widening: with a base of 4294967290, a start of
  // 10 lies 16 cycles in. A crop of 20 then gives -4, so the result must stay signed: a negative
  // start means the sample began before the crop.
  [[nodiscard]] std::int64_t start_of(std::uint32_t start_cycle) const {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(start_cycle - shared_base_)) -
           static_cast<std::int64_t>(crop_);
  }

 private:
  // Must stay declared before crop_, whose initialiser reads it; members are initialised in the
  // order of declaration.
  std::uint32_t shared_base_;
  std::uint64_t crop_;
};

// An activity of a selected exchange sample, with the span it wants on the timeline.
struct PendingActivity {
  std::uint32_t slot;  // of its sample in the tile's selection
  TraceActivity activity;
  CycleSpan wanted;
};

// The cycles the activity runs, cut at the end of its exchange event (as the role accounting cuts
// them), on the timeline from its sample's start; empty when inverted, never before cycle 0.
CycleSpan activity_span(std::int64_t sample_start, const TraceActivity& activity,
                        std::uint32_t event_cycles) {
  // With a sample start of -4, an activity from 2 to 30 and an event of 20 cycles, the start -2
  // becomes 0 and the end, cut to 20, becomes 16. Clamping has to happen before the cast, or a
  // negative position would become a huge unsigned one.
  const auto at = [&](std::uint32_t cycle) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(sample_start + cycle, 0));
  };
  const std::uint64_t start = at(activity.start_cycle);
  return {start, std::max(start, at(std::min(activity.end_cycle, event_cycles)))};
}

// Reads tiles from a report whose samples hold their own start cycles, so a selected sample is
// reached directly by index. `enter` must come before `sample`, which uses the tile it sets.
class RecordTiles {
 public:
  RecordTiles(const ProfileReport& report, const Query& query)
      : report_(report), timeline_(report, query) {}

  void enter(const TileSelection& selection, std::vector<PendingActivity>& pending) {
    tile_ = &report_.tiles[selection.position];
    for (std::uint32_t slot = 0; slot < selection.samples.size(); ++slot) {
      const CycleSample& sample = tile_->samples[selection.samples[slot].index];
      if (sample.step.kind != ProfileStepKind::Exchange) {
        continue;
      }
      const std::int64_t start = timeline_.start_of(sample.start_cycle);
      for (const auto& activity : sample.step.exchange_activities) {
        const TraceActivity traced{io::activity_kind_name(activity.kind), activity.start_cycle,
                                   activity.end_cycle};
        // Entries are appended in rising slot order, which the exporter relies on to find each
        // sample's activities as one contiguous range.
        pending.push_back(
            {slot, traced, activity_span(start, traced, sample.step.exchange_event_cycles)});
      }
    }
  }

  // The result's metadata span points into metadata_, which the next call refills, so it has to be
  // used before then.
  [[nodiscard]] TraceSample sample(std::uint32_t index) {
    const ProfileStep& step = tile_->samples[index].step;
    metadata_.clear();
    for (const auto& entry : step.metadata) {
      metadata_.emplace_back(entry.name, entry.value);
    }
    return {index,          io::step_kind_name(step.kind),
            step.operation, step.kernel,
            step.phase,     step.epoch,
            metadata_};
  }

 private:
  const ProfileReport& report_;
  Timeline timeline_;
  const TileProfile* tile_ = nullptr;
  MetadataTexts metadata_;
};

// Reads the same facts from columns, where starts and activity positions are not stored but must
// be summed up. Like RecordTiles, it needs `enter` before `sample`.
class ColumnTiles {
 public:
  ColumnTiles(const ProfileColumns& columns, const Query& query)
      : columns_(columns), timeline_(columns, query) {}

  // A sample's start is the sum of the gaps and durations before it, and its exchange row the
  // count of rows before it: both are walked in the tile's order, which is the selection's.
  void enter(const TileSelection& selection, std::vector<PendingActivity>& pending) {
    // Set ahead of the early return, because `sample` needs the tile even when it has no
    // activities.
    tile_ = &columns_.tiles[selection.position];
    const TileColumns& tile = *tile_;
    if (tile.activity_count == 0) {
      return;
    }
    std::size_t next_sample = 0;
    std::uint32_t start = 0;
    // The entry cycle acts as the end of a sample before the first. With an entry of 100, gaps 5
    // and 0 and durations 10 and 20, the samples run from 105 to 115 and from 115 to 135.
    std::uint32_t end = tile.entry_cycle;
    std::size_t row = 0;
    std::size_t first_activity = 0;
    for (std::uint32_t slot = 0; slot < selection.samples.size(); ++slot) {
      const std::uint32_t index = selection.samples[slot].index;
      // Unselected samples are walked too, since each start depends on all the gaps and durations
      // before it. The walk never goes back, so selected indices must rise; the 32-bit sums may
      // wrap, which start_of allows for.
      for (; next_sample <= index; ++next_sample) {
        start = end + tile.start_gaps[next_sample];
        end = start + tile.durations[next_sample];
      }
      // Passes the exchange rows of earlier samples, selected or not, adding up their activities.
      // With counts 2, 3 and 1, the third row's activities begin at 5. The row of this sample is
      // left for a later slot to pass.
      for (; row < tile.exchange_count && tile.exchange_samples[row] < index; ++row) {
        first_activity += tile.exchange_activity_counts[row];
      }
      // A sample without an exchange row has no activities. The kind is tested as well, so that
      // samples of other kinds are skipped as in RecordTiles.
      if (row == tile.exchange_count || tile.exchange_samples[row] != index ||
          static_cast<ProfileStepKind>(tile.kinds[index]) != ProfileStepKind::Exchange) {
        continue;
      }
      const std::int64_t sample_start = timeline_.start_of(start);
      const std::uint32_t event_cycles = tile.exchange_event_cycles[row];
      const std::size_t count = tile.exchange_activity_counts[row];
      for (std::size_t activity = first_activity; activity < first_activity + count; ++activity) {
        const TraceActivity traced{io::activity_kind_name(static_cast<ProfileExchangeActivityKind>(
                                       tile.activity_kinds[activity])),
                                   tile.activity_starts[activity], tile.activity_ends[activity]};
        pending.push_back({slot, traced, activity_span(sample_start, traced, event_cycles)});
      }
    }
  }

  [[nodiscard]] TraceSample sample(std::uint32_t index) {
    const TileColumns& tile = *tile_;
    const std::uint32_t list = tile.metadata[index];
    metadata_.clear();
    // List n covers the entries from starts[n] up to starts[n + 1], so the starts need one element
    // more than there are lists. Equal neighbours mean no metadata.
    for (std::uint32_t entry = columns_.metadata_list_starts[list];
         entry < columns_.metadata_list_starts[list + 1]; ++entry) {
      const MetadataIds& ids = columns_.metadata_entries[entry];
      metadata_.emplace_back(columns_.texts[ids.name], columns_.texts[ids.value]);
    }
    return {index,
            io::step_kind_name(static_cast<ProfileStepKind>(tile.kinds[index])),
            columns_.texts[tile.operations[index]],
            columns_.texts[tile.kernels[index]],
            tile.phases[index],
            tile.epochs[index],
            metadata_};
  }

 private:
  const ProfileColumns& columns_;
  Timeline timeline_;
  const TileColumns* tile_ = nullptr;
  MetadataTexts metadata_;
};

// Lays out and writes the tiles one at a time. A physical tile that appears twice in a profile is
// one thread, its later samples laid after its earlier ones.
template <typename Tiles>
class Exporter {
 public:
  Exporter(Tiles tiles, TraceEventWriter& writer) : tiles_(std::move(tiles)), writer_(writer) {}

  void tile(const TileSelection& selection) {
    if (selection.samples.empty()) {
      return;
    }
    const std::uint32_t tid = selection.physical_tile;
    // try_emplace inserts 0 only for a new tid, so a thread is named once, at its first tile with
    // selected samples, and a repeated tile gets back the end it reached before.
    const auto [thread_end, first_seen] = thread_ends_.try_emplace(tid, 0);
    if (first_seen) {
      writer_.thread(tid, selection.position);
    }
    wanted_.clear();
    for (const PlacedSample& placed : selection.samples) {
      wanted_.push_back({placed.offset, placed.offset + placed.duration});
    }
    // Spans are indexed by slot: shown_ receives where each sample is drawn and order_ the slots
    // in the order to write them. The thread's previous end goes in as the lower limit, and the
    // result replaces it.
    thread_end->second =
        lay_out_in_sequence(wanted_, thread_end->second, kNoCeiling, order_, shown_);

    pending_.clear();
    tiles_.enter(selection, pending_);
    // The activities of slot s are pending_[first_pending_[s], first_pending_[s + 1]).
    first_pending_.assign(pending_.empty() ? 0 : selection.samples.size() + 1, 0);
    // Counts go one place to the right so that the running sum turns them into starts. For three
    // slots with 0, 2 and 1 activities the counts are 0, 0, 2, 1 and the sums 0, 0, 2, 3, so slot
    // 1 owns entries 0 and 1, and slot 2 owns entry 2.
    for (const PendingActivity& activity : pending_) {
      ++first_pending_[activity.slot + 1];
    }
    for (std::size_t slot = 1; slot < first_pending_.size(); ++slot) {
      first_pending_[slot] += first_pending_[slot - 1];
    }

    for (const std::uint32_t slot : order_) {
      const CycleSpan shown = shown_[slot];
      const CycleSpan wanted = wanted_[slot];
      // The wanted span is passed along only when the layout moved or cut the sample.
      writer_.sample(tid, tiles_.sample(selection.samples[slot].index), shown,
                     shown == wanted ? std::nullopt : std::optional(wanted));
      // first_pending_ is empty when the tile has no activities, so that test must come before the
      // indexing.
      if (!first_pending_.empty() && first_pending_[slot] < first_pending_[slot + 1]) {
        activities(tid, shown,
                   std::span(pending_).subspan(first_pending_[slot],
                                               first_pending_[slot + 1] - first_pending_[slot]));
      }
    }
  }

 private:
  // Samples have no upper limit on their thread, unlike activities, which must end with their
  // sample.
  static constexpr std::uint64_t kNoCeiling = std::numeric_limits<std::uint64_t>::max();

  // Lays the activities out within the span where their sample is drawn, not the one it wanted, so
  // that they nest in it even after the sample was moved. It needs buffers of its own, because the
  // caller is still looping over order_ and reading shown_.
  void activities(std::uint32_t tid, CycleSpan sample, std::span<const PendingActivity> pending) {
    activity_wanted_.clear();
    for (const PendingActivity& activity : pending) {
      activity_wanted_.push_back(activity.wanted);
    }
    lay_out_in_sequence(activity_wanted_, sample.start, sample.end, activity_order_,
                        activity_shown_);
    for (const std::uint32_t index : activity_order_) {
      const CycleSpan shown = activity_shown_[index];
      const CycleSpan wanted = activity_wanted_[index];
      writer_.activity(tid, pending[index].activity, shown,
                       shown == wanted ? std::nullopt : std::optional(wanted));
    }
  }

  Tiles tiles_;
  TraceEventWriter& writer_;
  // Keyed by physical tile and kept for the whole export, unlike the buffers below.
  std::unordered_map<std::uint32_t, std::uint64_t> thread_ends_;
  // Reused from tile to tile.
  std::vector<CycleSpan> wanted_;
  std::vector<CycleSpan> shown_;
  std::vector<std::uint32_t> order_;
  std::vector<PendingActivity> pending_;
  std::vector<std::uint32_t> first_pending_;
  std::vector<CycleSpan> activity_wanted_;
  std::vector<CycleSpan> activity_shown_;
  std::vector<std::uint32_t> activity_order_;
};

template <typename Tiles, typename Source>
void export_from(const Source& source, const Query& query, std::string_view process_name,
                 JsonText& text) {
  // Checked before the writer exists, because its constructor already writes the head of the
  // document.
  if (source.clock_hz == 0) {
    throw std::invalid_argument("a profile of a 0 Hz clock has no times to export");
  }
  TraceEventWriter writer(text, source.clock_hz, process_name);
  Exporter<Tiles> exporter(Tiles(source, query), writer);
  for_each_selected_sample(source, query,
                           [&](const TileSelection& selection) { exporter.tile(selection); });
  // Comes after the whole selection has run, since it writes the final counts and closes the
  // document.
  writer.finish();
}

}  // namespace

// The overloads differ only in the reader they choose; layout and writing are shared.
void export_trace_events(const ProfileReport& report, const Query& query,
                         std::string_view process_name, JsonText& text) {
  export_from<RecordTiles>(report, query, process_name, text);
}

void export_trace_events(const ProfileColumns& columns, const Query& query,
                         std::string_view process_name, JsonText& text) {
  export_from<ColumnTiles>(columns, query, process_name, text);
}

}  // namespace norv_profile::cli
