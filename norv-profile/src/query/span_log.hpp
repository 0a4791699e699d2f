// Append-only storage for a group's packed spans during a query's pass. Private.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace norv_profile::detail {

/* Spans in blocks that never move. Growing allocates the next block only: nothing is copied, and
 * the fresh memory touched is the spans held plus the free part of the last block. A vector's
 * doubling touches about twice the memory it ends with, and on large queries fresh pages (their
 * page faults) cost more than all the arithmetic. Blocks double from 64 spans up to 32768. */
class SpanLog {
 public:
  // Iterators tell where they stand by their count of spans from the first: the end of a full
  // last block may well be where another block of the log starts.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint64_t*;
    using reference = const std::uint64_t&;

    Iterator() = default;
    reference operator*() const { return *at_; }
    Iterator& operator++() {
      ++index_;
      if (++at_ == block_end_ && block_ + 1 < log_->blocks_.size()) {
        enter(block_ + 1);
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& left, const Iterator& right) {
      return left.index_ == right.index_;
    }

   private:
    friend class SpanLog;
    Iterator(const SpanLog& log, std::size_t block) : log_(&log) { enter(block); }
    explicit Iterator(std::size_t index) : index_(index) {}
    void enter(std::size_t block) {
      block_ = block;
      at_ = log_->blocks_[block].get();
      block_end_ = block < log_->counts_.size() ? at_ + log_->counts_[block] : log_->next_;
    }

    const SpanLog* log_ = nullptr;
    std::size_t index_ = 0;
    std::size_t block_ = 0;
    const std::uint64_t* at_ = nullptr;
    const std::uint64_t* block_end_ = nullptr;
  };

  void push_back(std::uint64_t span) {
    if (next_ == block_end_) {
      add_block();
    }
    *next_++ = span;
    ++size_;
  }

  /* Takes over the blocks of `later`, whose spans then follow these: nothing is copied, which
   * keeps merging the answers of parts of a query cheap. This log's last block is closed where
   * it stands, so a block may hold fewer spans than it has room for. */
  void append(SpanLog& later) {
    if (later.size_ == 0) {
      return;
    }
    if (!blocks_.empty()) {
      counts_.push_back(static_cast<std::size_t>(next_ - blocks_.back().get()));
    }
    counts_.insert(counts_.end(), later.counts_.begin(), later.counts_.end());
    for (auto& block : later.blocks_) {
      blocks_.push_back(std::move(block));
    }
    next_ = later.next_;
    block_end_ = later.block_end_;
    size_ += later.size_;
    later = SpanLog();
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  // The spans block by block, in order, so that pieces of a log can be read apart.
  [[nodiscard]] std::size_t block_count() const { return blocks_.size(); }
  [[nodiscard]] std::span<const std::uint64_t> block(std::size_t block) const {
    const std::uint64_t* const first = blocks_[block].get();
    return {first,
            block < counts_.size() ? counts_[block] : static_cast<std::size_t>(next_ - first)};
  }
  [[nodiscard]] Iterator begin() const { return size_ == 0 ? end() : Iterator(*this, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(size_); }

 private:
  static constexpr std::size_t capacity(std::size_t block) {
    return std::size_t{64} << std::min<std::size_t>(block, 9);
  }

  void add_block() {
    if (!blocks_.empty()) {
      counts_.push_back(static_cast<std::size_t>(next_ - blocks_.back().get()));
    }
    const std::size_t spans = capacity(blocks_.size());
    // Left uninitialised: a page is touched only when a span is written to it.
    blocks_.emplace_back(new std::uint64_t[spans]);
    next_ = blocks_.back().get();
    block_end_ = next_ + spans;
  }

  // The members written per span first, next to whatever their owner keeps hot after them.
  std::uint64_t* next_ = nullptr;
  std::uint64_t* block_end_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::vector<std::size_t> counts_;  // the spans of each block but the last, which ends at next_
};

}  // namespace norv_profile::detail
