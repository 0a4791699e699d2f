// Counting the distinct (phase, epoch) pairs of each group during a query's pass. Private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flat_hash.hpp"

namespace norv_profile::detail {

/* Numbers the distinct (phase, epoch) pairs of one query in order of first appearance. A report
 * holds few pairs and consecutive samples mostly share theirs, so the last answer is kept and the
 * index is consulted only when the pair changes. */
class PhaseNumbers {
 public:
  [[nodiscard]] std::uint32_t of(std::uint64_t phase) {
    if (phase != last_phase_ || !has_last_) {
      bool inserted = false;
      last_number_ =
          index_.find_or_insert(phase, static_cast<std::uint32_t>(index_.size()), inserted);
      last_phase_ = phase;
      has_last_ = true;
    }
    return last_number_;
  }

 private:
  FlatIndex<std::uint64_t> index_;
  std::uint64_t last_phase_ = 0;
  std::uint32_t last_number_ = 0;
  bool has_last_ = false;
};

/* The distinct phase numbers of one group. Numbers below a fixed bound, all of them in ordinary
 * reports, go to a bitmap that grows to the largest one seen (at most 512 bytes); the rest to a
 * hash set. The bound never moves, so every number always lands in the same one of the two and
 * the count is exact. */
class PhaseSet {
 public:
  void insert(std::uint32_t number) {
    if (number >= kDense) {
      sparse_.insert(number);
      return;
    }
    const std::size_t word = number / 64;
    if (word >= dense_.size()) {
      dense_.resize(word + 1);
    }
    const std::uint64_t bit = std::uint64_t{1} << (number % 64);
    dense_count_ += (dense_[word] & bit) == 0 ? 1 : 0;
    dense_[word] |= bit;
  }

  [[nodiscard]] std::size_t size() const { return dense_count_ + sparse_.size(); }

 private:
  static constexpr std::uint32_t kDense = 4096;

  std::vector<std::uint64_t> dense_;
  std::size_t dense_count_ = 0;
  FlatCountingSet sparse_;
};

}  // namespace norv_profile::detail
