// Counting the distinct (phase, epoch) pairs of each group during a query's pass. Private.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/flat_hash.hpp"

namespace norv_profile::detail {

/* Numbers the distinct (phase, epoch) pairs of one query in order of first appearance. A report
 * holds few pairs and consecutive samples mostly share theirs, so the last answer is kept and
 * looked up again only when the pair changes. Then pairs of small numbers, those of most reports,
 * are found in a table of rows, one per epoch and indexed by phase: two loads, where the index
 * needs a hash and a probe (the hash cost a query about a fifth of its pass). Other pairs, and
 * any beyond the rows' bounds, go through the index alone. */
class PhaseNumbers {
 public:
  // Runs once per selected sample: inline, where the pass keeps the last pair in registers.
  // `pair` is the phase << 32 | the epoch.
  [[nodiscard, gnu::always_inline]] std::uint32_t of(std::uint64_t pair) {
    if (pair != last_pair_ || !has_last_) {
      const auto phase = static_cast<std::uint32_t>(pair >> 32);
      const auto epoch = static_cast<std::uint32_t>(pair);
      const std::uint32_t* slot = phase < kRowPhases && epoch < rows_.size() && rows_[epoch]
                                      ? &(*rows_[epoch])[phase]
                                      : nullptr;
      last_number_ = slot != nullptr && *slot != 0 ? *slot - 1 : number_of(pair);
      last_pair_ = pair;
      has_last_ = true;
    }
    return last_number_;
  }

  [[nodiscard]] std::size_t size() const { return keys_.size(); }

  /* Frees the rows, which only speed up a pass; numbering goes on without them (and refills
   * them). The parts of a query wait for their merge: up to a megabyte each of rows is not worth
   * keeping. */
  void release_rows() {
    std::vector<std::unique_ptr<Row>>().swap(rows_);
    rows_kept_ = 0;
  }

  // The pair a number stands for, so that the numbers of separate passes can be merged.
  [[nodiscard]] std::uint64_t key(std::uint32_t number) const { return keys_[number]; }

 private:
  static constexpr std::uint32_t kRowPhases = 1024;
  static constexpr std::uint32_t kEpochs = 4096;      // epochs a row may be kept for
  static constexpr std::size_t kRows = 256;           // rows kept at most: 1 MB
  using Row = std::array<std::uint32_t, kRowPhases>;  // the number + 1 of each phase, 0 for none

  // The pair's number from the index, numbering a new pair, and kept in its row if it may be.
  [[gnu::noinline]] std::uint32_t number_of(std::uint64_t pair) {
    bool inserted = false;
    const std::uint32_t number =
        index_.find_or_insert(pair, static_cast<std::uint32_t>(keys_.size()), inserted);
    if (inserted) {
      keys_.push_back(pair);
    }
    const auto phase = static_cast<std::uint32_t>(pair >> 32);
    const auto epoch = static_cast<std::uint32_t>(pair);
    if (phase < kRowPhases && epoch < kEpochs) {
      if (epoch >= rows_.size()) {
        rows_.resize(std::size_t{epoch} + 1);
      }
      if (!rows_[epoch] && rows_kept_ < kRows) {
        rows_[epoch] = std::make_unique<Row>();
        ++rows_kept_;
      }
      if (rows_[epoch]) {
        (*rows_[epoch])[phase] = number + 1;
      }
    }
    return number;
  }

  FlatIndex<std::uint64_t> index_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::unique_ptr<Row>> rows_;  // by epoch; empty for an epoch without a row
  std::size_t rows_kept_ = 0;
  std::uint64_t last_pair_ = 0;
  std::uint32_t last_number_ = 0;
  bool has_last_ = false;
};

/* The distinct phase numbers of one group. The first numbers, which cover the phases of most
 * reports, are marked in a bitmap held inline, where marking one is a single write and no count
 * is kept until the end. Larger numbers go to a second bitmap, which grows to cover the largest
 * one as long as that one lies within 8 bytes per insertion beyond the bitmap so far (the bitmap
 * may double past it, so it stays within 16), and beyond that to a hash set. A long profile numbers
 * tens of thousands of phases, each group meeting most of them, so the bitmap has to grow with the
 * group: a fixed bound sent every later number through the hash set and made a query's time per
 * sample grow with the profile's length. Growing it moves the set's numbers it now covers into it,
 * so every number is held in one place and the count is exact. */
class PhaseSet {
 public:
  [[gnu::always_inline]] void insert(std::uint32_t number) {
    if (number < kNear) {
      near_[number / 64] |= std::uint64_t{1} << (number % 64);
      return;
    }
    if (const std::size_t word = (number - kNear) / 64; word < far_.size()) {
      far_[word] |= std::uint64_t{1} << (number % 64);
      return;
    }
    insert_far(number);
  }

  // Calls `visit` with every number, in no particular order.
  template <typename Visit>
  void for_each(Visit visit) const {
    const auto bits = [&](std::span<const std::uint64_t> words, std::uint32_t first) {
      for (std::size_t word = 0; word < words.size(); ++word) {
        for (std::uint64_t left = words[word]; left != 0; left &= left - 1) {
          visit(first + static_cast<std::uint32_t>(64 * word + std::countr_zero(left)));
        }
      }
    };
    bits(near_, 0);
    bits(far_, kNear);
    sparse_.for_each([&](std::uint64_t number) { visit(static_cast<std::uint32_t>(number)); });
  }

  [[nodiscard]] std::size_t size() const {
    std::size_t count = sparse_.size();
    for (const std::uint64_t word : near_) {
      count += static_cast<std::size_t>(std::popcount(word));
    }
    for (const std::uint64_t word : far_) {
      count += static_cast<std::size_t>(std::popcount(word));
    }
    return count;
  }

 private:
  static constexpr std::uint32_t kNear = 512;
  static constexpr std::size_t kFreeFarWords = 56;  // what any group may take, 448 bytes
  static_assert(kNear % 64 == 0, "a number's bit is its remainder by 64 in either bitmap");

  // A number beyond the growing bitmap.
  [[gnu::noinline]] void insert_far(std::uint32_t number) {
    ++far_insertions_;
    const std::size_t word = (number - kNear) / 64;
    const std::size_t allowed = kFreeFarWords + far_insertions_;
    if (word >= allowed) {
      sparse_.insert(number);
      return;
    }
    // Doubling, so that the set is gone through a few times only whatever order numbers come in.
    grow_far(std::max(word + 1, 2 * far_.size()));
    far_[word] |= std::uint64_t{1} << (number % 64);
  }

  void grow_far(std::size_t words) {
    far_.resize(words);
    if (sparse_.size() == 0) {
      return;
    }
    FlatCountingSet beyond;
    sparse_.for_each([&](std::uint64_t number) {
      if ((number - kNear) / 64 < words) {
        far_[(number - kNear) / 64] |= std::uint64_t{1} << (number % 64);
      } else {
        beyond.insert(number);
      }
    });
    sparse_ = std::move(beyond);
  }

  std::array<std::uint64_t, kNear / 64> near_{};
  std::vector<std::uint64_t> far_;  // numbers from kNear on
  std::size_t far_insertions_ = 0;  // of numbers beyond `far_`
  FlatCountingSet sparse_;          // numbers beyond `far_`
};

}  // namespace norv_profile::detail
