// Open-addressing hash containers for the per-sample paths of the query engine and calibration:
// one contiguous slot array, linear probing, no allocation per lookup and no nodes. Private.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace norv_profile::detail {

// A strong, cheap mix so that keys with structure (phase << 32 | epoch, small tile numbers) spread
// over the low bits used for the slot index.
[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

[[nodiscard]] inline std::uint64_t hash_key(std::uint64_t key) {
  return mix(key);
}
// The texts hashed per sample are short (kernel names, metadata values), so they are read in
// fixed-size pieces, the last ones overlapping, and mixed inline instead of by a byte-wise call.
// Up to 8 bytes, the pieces are packed without overlap of their bits (the three bytes read of a
// text shorter than 4 are all of its bytes), so the hash is injective for each size: the index
// relies on that to skip comparing short texts.
[[nodiscard, gnu::always_inline]] inline std::uint64_t hash_key(std::string_view key) {
  const auto load = [&]<typename Word>(Word, std::size_t at) {
    Word word = 0;
    std::memcpy(&word, key.data() + at, sizeof word);
    return std::uint64_t{word};
  };
  const std::size_t size = key.size();
  std::uint64_t hash = size * 0x9e3779b97f4a7c15ULL;
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      hash = (hash ^ load(std::uint64_t{}, at)) * 0xff51afd7ed558ccdULL;
      hash ^= hash >> 32;
    }
    return mix(hash ^ load(std::uint64_t{}, size - 8));
  }
  if (size >= 4) {
    return mix(hash ^ load(std::uint32_t{}, 0) << 32 ^ load(std::uint32_t{}, size - 4));
  }
  if (size > 0) {
    const auto byte = [&](std::size_t at) {
      return std::uint64_t{static_cast<unsigned char>(key[at])};
    };
    return mix(hash ^ byte(0) << 16 ^ byte(size / 2) << 8 ^ byte(size - 1));
  }
  return mix(hash);
}

[[nodiscard]] inline bool same_key(std::uint64_t left, std::uint64_t right) {
  return left == right;
}
// Equal texts, compared inline when short: the keys met per sample are a few bytes long, where a
// call to memcmp costs more than the comparison.
[[nodiscard, gnu::always_inline]] inline bool same_key(std::string_view left,
                                                       std::string_view right) {
  const std::size_t size = left.size();
  if (size != right.size()) {
    return false;
  }
  const auto same = [&]<typename Word>(Word, std::size_t at) {
    Word left_word = 0;
    Word right_word = 0;
    std::memcpy(&left_word, left.data() + at, sizeof(Word));
    std::memcpy(&right_word, right.data() + at, sizeof(Word));
    return left_word == right_word;
  };
  // Two loads that overlap in the middle cover every length from one word to two.
  if (size >= 4 && size <= 8) {
    return same(std::uint32_t{}, 0) && same(std::uint32_t{}, size - 4);
  }
  if (size > 8 && size <= 16) {
    return same(std::uint64_t{}, 0) && same(std::uint64_t{}, size - 8);
  }
  if (size < 4) {
    for (std::size_t at = 0; at < size; ++at) {
      if (left[at] != right[at]) {
        return false;
      }
    }
    return true;
  }
  return std::memcmp(left.data(), right.data(), size) == 0;
}

/* What a slot keeps of its key beside the key's hash, and the test of a key against it once the
 * hashes are equal. A number keeps nothing: the mix is a bijection, so equal hashes are equal
 * numbers. A text of at most `kWhollyHashed` bytes reaches its hash through an injective packing
 * of all its bytes for its size (see hash_key), so equal hashes and sizes are equal texts; only
 * longer texts are compared byte by byte. Lookups of kernel names and short metadata values thus
 * compare no bytes at all. */
inline constexpr std::size_t kWhollyHashed = 8;

template <typename Key>
struct StoredKey;

template <>
struct StoredKey<std::uint64_t> {
  explicit StoredKey(std::uint64_t /*key*/) {}
  StoredKey() = default;
  [[nodiscard]] bool same_given_hash(std::uint64_t /*key*/) const { return true; }
};

template <>
struct StoredKey<std::string_view> {
  std::string_view text;
  [[nodiscard, gnu::always_inline]] bool same_given_hash(std::string_view key) const {
    return text.size() == key.size() && (key.size() <= kWhollyHashed || same_key(text, key));
  }
};

// Maps keys to 32-bit values, typically indices into a vector that holds the real entries. A
// string_view key must outlive the index; the query keeps views into the report it reads.
template <typename Key>
class FlatIndex {
 public:
  // The value stored for `key`; when absent, `key` is inserted with `value`. `inserted` tells
  // which of the two happened.
  // Forced inline: it runs once per sample, and the call would cost more than the lookup.
  [[gnu::always_inline]] std::uint32_t find_or_insert(const Key& key, std::uint32_t value,
                                                      bool& inserted) {
    if (2 * (size_ + 1) > slots_.size()) {
      grow();
    }
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = hash_key(key);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot = {StoredKey<Key>{key}, hash, value, true};
        ++size_;
        inserted = true;
        return value;
      }
      if (slot.hash == hash && slot.key.same_given_hash(key)) {
        inserted = false;
        return slot.value;
      }
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct Slot {
    [[no_unique_address]] StoredKey<Key> key;
    std::uint64_t hash = 0;  // hash_key of the key: growing and probing never rehash
    std::uint32_t value = 0;
    bool used = false;
  };

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size())));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.used) {
        std::size_t at = slot.hash & mask;
        while (slots_[at].used) {
          at = (at + 1) & mask;
        }
        slots_[at] = slot;
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// A set of 64-bit values that only counts its distinct members.
class FlatCountingSet {
 public:
  void insert(std::uint64_t value) {
    if (value == kEmpty) {
      has_empty_value_ = true;
      return;
    }
    if (2 * (size_ + 1) > slots_.size()) {
      grow();
    }
    if (place(slots_, value)) {
      ++size_;
    }
  }

  [[nodiscard]] std::size_t size() const { return size_ + (has_empty_value_ ? 1 : 0); }

  // Calls `visit` with every member, in no particular order.
  template <typename Visit>
  void for_each(Visit visit) const {
    for (const std::uint64_t value : slots_) {
      if (value != kEmpty) {
        visit(value);
      }
    }
    if (has_empty_value_) {
      visit(kEmpty);
    }
  }

 private:
  // All bits set never occurs as a packed (phase, epoch) in practice, but it is a valid value,
  // so it is counted on the side instead of being unrepresentable.
  static constexpr std::uint64_t kEmpty = UINT64_MAX;

  static bool place(std::vector<std::uint64_t>& slots, std::uint64_t value) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = mix(value) & mask;; at = (at + 1) & mask) {
      if (slots[at] == value) {
        return false;
      }
      if (slots[at] == kEmpty) {
        slots[at] = value;
        return true;
      }
    }
  }

  void grow() {
    std::vector<std::uint64_t> old = std::exchange(
        slots_, std::vector<std::uint64_t>(std::max<std::size_t>(8, 2 * slots_.size()), kEmpty));
    for (const std::uint64_t value : old) {
      if (value != kEmpty) {
        place(slots_, value);
      }
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  bool has_empty_value_ = false;
};

}  // namespace norv_profile::detail
