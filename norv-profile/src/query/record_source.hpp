// Records as a source of the query's pass: a profile's samples handed out as they are, each
// naming its texts itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <norv_profile/query.hpp>
#include <norv_profile/timeline.hpp>

#include "common/placement.hpp"
#include "query/group_table.hpp"
#include "query/listing.hpp"
#include "rules/group_identity.hpp"
#include "rules/selector.hpp"

namespace norv_profile::detail {

// Adapts a profile held as records to what a query's pass asks of a source. A Reader walks one
// tile's samples and hands each to the visitor as a Sample, which answers the filter and grouping
// questions from the record itself. For candidates that end up listed, describe goes back to the
// report by position and index. Nothing is copied from the report: source, readers and samples
// refer to it, so it must outlive them.
class RecordSource {
 public:
  explicit RecordSource(const ProfileReport& report) : report_(report) {}

  class Sample {
   public:
    Sample(const CycleSample& sample, std::size_t index) : sample_(sample), index_(index) {}
    [[nodiscard]] std::uint32_t start_cycle() const { return sample_.start_cycle; }
    [[nodiscard]] std::uint32_t end_cycle() const { return sample_.end_cycle; }
    [[nodiscard]] std::uint32_t phase() const { return sample_.step.phase; }
    [[nodiscard]] std::uint32_t epoch() const { return sample_.step.epoch; }
    [[nodiscard]] std::size_t index() const { return index_; }
    [[nodiscard]] ProfileStepKind kind() const { return sample_.step.kind; }
    [[nodiscard]] std::string_view kernel() const { return sample_.step.kernel; }
    // The offset and length are the caller's, since the record holds only raw cycles and the
    // filters work on the query's cropped timeline.
    [[nodiscard]] bool selected(const Selector& selector, std::uint64_t offset,
                                std::uint32_t length) const {
      return selector.selects(sample_, offset, length);
    }
    // For the groupings by text only. A name that is a program constant carries its number along:
    // a sample with an empty kernel, grouped by kernel, gives "(no kernel)" and 5.
    [[nodiscard, gnu::always_inline]] std::uint32_t text_group(GroupTable& groups,
                                                               std::uint32_t tile,
                                                               std::uint64_t offset) const {
      return groups.of_text(text_identity(groups.group_by(), groups.metadata_key(), sample_), tile,
                            phase(), epoch(), offset);
    }

   private:
    const CycleSample& sample_;
    std::size_t index_;
  };

  class Reader {
   public:
    // Records are read whole: they have no index to skip by.
    Reader(const RecordSource& source, std::uint32_t /*shared_base*/,
           std::optional<Reach> /*reach*/)
        : report_(source.report_) {}
    // Visits every sample of the tile in stored order, whether or not the tile is selected. The
    // index passed on is the sample's place in its tile, the one describe looks up.
    template <typename Visit>
    [[gnu::always_inline]] std::uint64_t for_each(std::size_t position, bool /*tile_selected*/,
                                                  Visit visit) {
      const std::vector<CycleSample>& samples = report_.tiles[position].samples;
      for (std::size_t index = 0; index < samples.size(); ++index) {
        visit(Sample(samples[index], index));
      }
      return 0;
    }

   private:
    const ProfileReport& report_;
  };

  [[nodiscard]] std::uint64_t clock_hz() const { return report_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const { return report_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t position) const {
    return report_.tiles[position].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t position) const {
    return report_.tiles[position].samples.size();
  }
  // The earliest first start among the tiles, counted across a wrap of the 32-bit counter: starts
  // of 10 and 4294967290 give 4294967290. It is 0 when no tile has samples.
  [[nodiscard]] std::uint32_t cycle_origin() const { return norv_profile::cycle_origin(report_); }
  // The largest distance from base to a tile's first start, modulo 2^32: base 4294967290 and a
  // start of 10 are 16 apart.
  [[nodiscard]] std::uint64_t entry_span(std::uint32_t base) const {
    return initial_sample_entry_span(report_, base);
  }
  [[nodiscard]] SampleRecord describe(const Candidate& candidate) const {
    const ProfileStep& step = report_.tiles[candidate.position].samples[candidate.index].step;
    return listed_record(candidate, step.kind, step.phase, step.epoch, step.operation, step.kernel,
                         step.metadata, entry_texts);
  }

  // Nothing to work out ahead for records.
  void prepare(const Selector& /*selector*/) {}

 private:
  const ProfileReport& report_;
};

}  // namespace norv_profile::detail
