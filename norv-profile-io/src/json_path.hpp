// Where the reader is in the document, kept as a fixed stack of keys and indices so that the
// happy path never builds a string; the text form is made only for a message.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace norv_profile::io::detail {

class JsonPath {
 public:
  // The format nests at most tiles[i].samples[j].step.exchange_activities[k].end_cycle.
  static constexpr std::size_t kMaxDepth = 8;

  void push_key(std::string_view key) { segments_[depth_++] = {key, 0}; }
  void push_index(std::size_t index) { segments_[depth_++] = {{}, index}; }
  void set_index(std::size_t index) { segments_[depth_ - 1].index = index; }
  void pop() { --depth_; }

  // "tiles[3].samples[17].end_cycle"; "" at the top level.
  [[nodiscard]] std::string str() const;

 private:
  struct Segment {
    std::string_view key;  // empty for an array index
    std::size_t index;
  };
  std::array<Segment, kMaxDepth> segments_{};
  std::size_t depth_ = 0;
};

}  // namespace norv_profile::io::detail
