// The groups of a query: each sample's group found by its identity, the group states in order of
// first appearance, merged across parts and finished into summaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <norv_profile/query.hpp>

#include "common/byte_io.hpp"
#include "common/flat_hash.hpp"
#include "common/thread_pool.hpp"
#include "query/group_state.hpp"
#include "query/origin.hpp"
#include "rules/group_identity.hpp"

namespace norv_profile::detail {

/* A sample names its group through `text_group` or the numbers of `number_identity`; a pass over
 * columns also remembers the group of each dictionary id it has met (`of_id`). */
class GroupTable {
 public:
  explicit GroupTable(const Query& asked)
      : query_(asked),
        metadata_key_(detail::metadata_key(asked)),
        by_number_(groups_by_number(asked.group_by)) {}

  [[nodiscard]] GroupBy group_by() const { return query_.group_by; }
  [[nodiscard]] std::string_view metadata_key() const { return metadata_key_; }

  // Runs once per selected sample, so it is kept inline in the pass; the rare path that creates
  // a group is not. `phase_number` is the query's number of the sample's (phase, epoch) pair.
  template <typename Sample>
  [[gnu::always_inline]] GroupState& of(std::uint32_t tile, const Sample& sample,
                                        std::uint64_t offset, std::uint32_t phase_number) {
    return groups_[index_of(tile, sample, offset, phase_number)];
  }

  // The number of the sample's group, in order of first appearance.
  template <typename Sample>
  [[gnu::always_inline]] std::uint32_t index_of(std::uint32_t tile, const Sample& sample,
                                                std::uint64_t offset, std::uint32_t phase_number) {
    if (by_number_) {
      if (query_.group_by == GroupBy::Phase) {
        return of_phase_number(phase_number, tile, sample.phase(), sample.epoch(), offset);
      }
      // The other grouping by number is by tile, whose number is the tile. Reading the phase and
      // epoch here as well, for number_identity, cost a grouping by tile a sixth of its time: the
      // compiler spilled them in 4 bytes and reloaded 8, which stalls the reload. Consecutive
      // samples mostly share their tile: the previous answer stands until it changes.
      const std::uint64_t number = tile;
      if (number == last_number_ && !groups_.empty()) {
        return last_number_index_;
      }
      last_number_ = number;
      last_number_index_ = of_number(number, tile, sample.phase(), sample.epoch(), offset);
      return last_number_index_;
    }
    return sample.text_group(*this, tile, offset);
  }

  [[nodiscard]] std::size_t size() const { return groups_.size(); }
  // What GroupSummary::name will call group `index`.
  [[nodiscard]] const std::string& name(std::size_t index) const { return groups_[index].key.name; }

  [[gnu::always_inline]] std::uint32_t of_text(const TextIdentity& identity, std::uint32_t tile,
                                               std::uint32_t phase, std::uint32_t epoch,
                                               std::uint64_t offset) {
    if (identity.constant != kNotConstant && constant_groups_[identity.constant] != kNone) {
      return constant_groups_[identity.constant];
    }
    // A constant's group goes through the index once, so that a report text equal to the
    // constant still finds the same group.
    bool inserted = false;
    const std::uint32_t index = by_text_index_.find_or_insert(
        identity.text, static_cast<std::uint32_t>(groups_.size()), inserted);
    if (identity.constant != kNotConstant) {
      constant_groups_[identity.constant] = index;
    }
    if (inserted) {
      add_group({0, identity}, tile, phase, epoch, offset);
    }
    return index;
  }

  /* The group of dictionary entry `id`, whose identity `identity()` gives the first time, with
   * the sample's (phase, epoch) from `phase_epoch()`, read only then: read at every sample, they
   * stalled a grouping by metadata by about 15 %, as they did the grouping by tile (index_of). */
  template <typename Identity, typename PhaseEpoch>
  [[gnu::always_inline]] std::uint32_t of_id(std::uint32_t id, Identity identity,
                                             std::uint32_t tile, PhaseEpoch phase_epoch,
                                             std::uint64_t offset) {
    if (id < by_id_.size() && by_id_[id] != kNone) {
      return by_id_[id];
    }
    if (id >= by_id_.size()) {
      by_id_.resize(std::size_t{id} + 1, kNone);
    }
    const auto [phase, epoch] = phase_epoch();
    return by_id_[id] = of_text(identity(), tile, phase, epoch, offset);
  }

  // Takes in the groups of a later part (see GroupState::merge), the new ones after these.
  template <typename Number>
  void merge(GroupTable& later, Number number) {
    for (std::size_t at = 0; at < later.groups_.size(); ++at) {
      const Identity& identity = later.identities_[at];
      GroupState& group = later.groups_[at];
      bool inserted = false;
      const auto next = static_cast<std::uint32_t>(groups_.size());
      const std::uint32_t index =
          by_number_ ? by_number_index_.find_or_insert(identity.number, next, inserted)
                     : by_text_index_.find_or_insert(identity.text.text, next, inserted);
      if (inserted) {
        identities_.push_back(identity);
        groups_.push_back(GroupState(std::move(group.key), group.first_offset));
      }
      groups_[index].merge(group, number);
    }
    later.groups_.clear();
  }

  /* Copies the texts that name the groups, views into the profile so far, to `storage`, so that
   * the groups outlive the profile; the index is rebuilt over the copies. */
  void own_texts(std::vector<std::unique_ptr<std::string>>& storage) {
    by_id_.clear();
    if (by_number_) {
      return;
    }
    by_text_index_ = {};
    for (std::size_t at = 0; at < identities_.size(); ++at) {
      TextIdentity& text = identities_[at].text;
      if (text.constant == kNotConstant) {
        text.text = *storage.emplace_back(std::make_unique<std::string>(text.text));
      }
      bool inserted = false;
      by_text_index_.find_or_insert(text.text, static_cast<std::uint32_t>(at), inserted);
    }
  }

  void write(ByteOutput& out) const;
  /* Reads the groups `write` wrote into this table, which must be empty, their texts into
   * `storage`; `phases` is the number of phase numbers of the answer they belong to. */
  void read(ByteInput& in, std::size_t phases, std::vector<std::unique_ptr<std::string>>& storage);

  /* The groups' summaries in order of first appearance. Groups are summarised apart from each
   * other, so on several threads alike; a group with more than an even share of the spans would
   * keep the other threads waiting for it, so each such group is summarised first, on every
   * thread. */
  std::vector<GroupSummary> finish(std::uint64_t clock_hz, const Origin& origin,
                                   std::size_t threads) {
    std::vector<GroupSummary> summaries(groups_.size());
    std::vector<SummaryScratch> scratch(std::max<std::size_t>(1, threads));
    std::size_t spans = 0;
    for (const GroupState& group : groups_) {
      spans += group.spans.size();
    }
    const auto finish_group = [&](std::size_t index, std::span<SummaryScratch> workers) {
      GroupState& group = groups_[index];
      summaries[index] = std::move(group).finish(clock_hz, origin, query_.histogram, workers);
      group = GroupState({}, 0);  // release the group's memory as soon as it is summarised
    };
    std::vector<std::size_t> others;
    for (std::size_t index = 0; index < groups_.size(); ++index) {
      const std::size_t size = groups_[index].spans.size();
      if (scratch.size() > 1 && size >= kSpansWorthThreads && size * scratch.size() > spans) {
        finish_group(index, scratch);
      } else {
        others.push_back(index);
      }
    }
    // Threads taking groups side by side in order of first appearance would take groups of the
    // same part, whose spans the same thread's allocator arena holds, and freeing them wait on its
    // lock by turns (a grouping by tile spent three quarters of its summaries there on 15
    // threads): the threads take them a stride apart instead, one from each of `threads` slices.
    const std::size_t slices = std::max<std::size_t>(1, std::min(threads, others.size()));
    const std::size_t slice = (others.size() + slices - 1) / slices;
    for_each_job(slices * slice, threads, [&](std::size_t at, std::size_t worker) {
      const std::size_t index = at % slices * slice + at / slices;
      if (index < others.size()) {
        finish_group(others[index], std::span(scratch).subspan(worker, 1));
      }
    });
    return summaries;
  }

 private:
  struct Identity {
    std::uint64_t number;
    TextIdentity text;
  };

  // Inline like `of`: in a grouping by phase the number changes at most samples.
  [[gnu::always_inline]] std::uint32_t of_number(std::uint64_t number, std::uint32_t tile,
                                                 std::uint32_t phase, std::uint32_t epoch,
                                                 std::uint64_t offset) {
    bool inserted = false;
    const std::uint32_t index = by_number_index_.find_or_insert(
        number, static_cast<std::uint32_t>(groups_.size()), inserted);
    if (inserted) {
      add_group({number, {}}, tile, phase, epoch, offset);
    }
    return index;
  }

  /* A phase group by the number of its pair, which the pass has found already: the numbers are
   * dense, so a vector answers what the index would, without hashing at every change of phase.
   * Numbers stay valid through merges (a merge only adds numbers), so the vector does too. */
  [[gnu::always_inline]] std::uint32_t of_phase_number(std::uint32_t phase_number,
                                                       std::uint32_t tile, std::uint32_t phase,
                                                       std::uint32_t epoch, std::uint64_t offset) {
    if (phase_number < by_phase_number_.size() && by_phase_number_[phase_number] != kNone) {
      return by_phase_number_[phase_number];
    }
    return add_phase_number(phase_number, tile, phase, epoch, offset);
  }

  [[gnu::noinline]] std::uint32_t add_phase_number(std::uint32_t phase_number, std::uint32_t tile,
                                                   std::uint32_t phase, std::uint32_t epoch,
                                                   std::uint64_t offset) {
    if (phase_number >= by_phase_number_.size()) {
      by_phase_number_.resize(std::size_t{phase_number} + 1, kNone);
    }
    return by_phase_number_[phase_number] = of_number(
               number_identity(GroupBy::Phase, tile, phase, epoch), tile, phase, epoch, offset);
  }

  // The only place where a group's texts are built: at its first sample in pass order.
  [[gnu::noinline]] void add_group(const Identity& identity, std::uint32_t tile,
                                   std::uint32_t phase, std::uint32_t epoch, std::uint64_t offset) {
    identities_.push_back(identity);
    groups_.emplace_back(group_key(query_, tile, phase, epoch, identity.text.text), offset);
  }

  const Query& query_;
  std::string_view metadata_key_;
  bool by_number_;
  FlatIndex<std::string_view> by_text_index_;
  FlatIndex<std::uint64_t> by_number_index_;
  std::uint64_t last_number_ = 0;  // meaningful once a group exists
  std::uint32_t last_number_index_ = 0;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Below this, a group's summary is too short to gain from being cut into pieces.
  static constexpr std::size_t kSpansWorthThreads = std::size_t{1} << 16;
  std::array<std::uint32_t, kConstantNames.size()> constant_groups_ = [] {
    std::array<std::uint32_t, kConstantNames.size()> none{};
    none.fill(kNone);
    return none;
  }();
  std::vector<std::uint32_t> by_id_;
  std::vector<std::uint32_t> by_phase_number_;
  std::vector<Identity> identities_;  // what names each group, for merging
  std::vector<GroupState> groups_;
};

}  // namespace norv_profile::detail
