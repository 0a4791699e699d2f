#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

#include "common/flat_hash.hpp"

namespace norv_profile::detail {
namespace {

// Short texts are compared by whole words, the last one overlapping the first: every length up to
// two words and past them, and a difference at every position, including where the words overlap.
TEST_CASE("texts are equal exactly when every byte is") {
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string text = std::string("invocations-and-more").substr(0, size);
    const std::string copy = text;  // another buffer
    CAPTURE(size);
    CHECK(same_key(text, copy));
    CHECK_FALSE(same_key(text, text + "x"));
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      CAPTURE(at);
      CHECK_FALSE(same_key(text, changed));
    }
  }
}

// Texts of up to eight bytes are told apart by their hash and size alone, without comparing bytes:
// a change of any one byte, at any length around that bound, must still give a new entry.
TEST_CASE("the index tells short texts apart by every byte") {
  for (std::size_t size = 0; size <= 12; ++size) {
    const std::string text = std::string("kernel/12345").substr(0, size);
    const std::string copy = text;
    std::vector<std::string> changed;
    for (std::size_t at = 0; at < size; ++at) {
      changed.push_back(text);
      changed.back()[at] = static_cast<char>(changed.back()[at] ^ 0x01);
    }
    CAPTURE(size);
    FlatIndex<std::string_view> index;
    bool inserted = false;
    REQUIRE(index.find_or_insert(text, 0, inserted) == 0);
    CHECK(index.find_or_insert(copy, 1, inserted) == 0);
    CHECK_FALSE(inserted);
    for (std::size_t at = 0; at < changed.size(); ++at) {
      CAPTURE(at);
      const auto value = static_cast<std::uint32_t>(at + 1);
      CHECK(index.find_or_insert(changed[at], value, inserted) == value);
      CHECK(inserted);
    }
    CHECK(index.size() == size + 1);
  }
}

TEST_CASE("equal texts find one entry of the index, different texts their own") {
  const std::string first = "kernel/7";
  const std::string same_text = "kernel/7";
  const std::string other = "kernel/8";
  FlatIndex<std::string_view> index;
  bool inserted = false;
  CHECK(index.find_or_insert(first, 0, inserted) == 0);
  CHECK(inserted);
  CHECK(index.find_or_insert(same_text, 1, inserted) == 0);
  CHECK_FALSE(inserted);
  CHECK(index.find_or_insert(other, 1, inserted) == 1);
  CHECK(inserted);
  CHECK(index.size() == 2);
}

}  // namespace
}  // namespace norv_profile::detail
