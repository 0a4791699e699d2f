/*
 * Computes the checksum of a section. Whole 32-byte blocks feed four lanes, which are folded into
 * one hash; the remaining words, the last bytes and a final mix follow. Of 45 bytes, 32 go to the
 * lanes, 8 are mixed as a word and 5 form the tail.
 */
#include "format.hpp"

#include <bit>

namespace norv_profile::store::format {
namespace {

constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fULL;

constexpr std::uint64_t round(std::uint64_t accumulator, std::uint64_t word) {
  return std::rotl(accumulator + word * kPrime2, 31) * kPrime1;
}

}  // namespace

std::uint64_t checksum(std::span<const std::byte> bytes) {
  const std::byte* data = bytes.data();
  const std::size_t size = bytes.size();
  std::array<std::uint64_t, 4> lanes = {1, 2, 3, 4};
  std::size_t at = 0;
  for (; size - at >= 32; at += 32) {
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      lanes[lane] = round(lanes[lane], get<std::uint64_t>(data + at + 8 * lane));
    }
  }
  // Starting from the size tells apart inputs that differ only by zero bytes at the end, which
  // leave `tail` unchanged.
  std::uint64_t hash = size;
  for (const std::uint64_t lane : lanes) {
    hash = round(hash, lane);
  }
  for (; size - at >= 8; at += 8) {
    hash = round(hash, get<std::uint64_t>(data + at));
  }
  std::uint64_t tail = 0;
  for (std::size_t byte = 0; at + byte < size; ++byte) {
    tail |= static_cast<std::uint64_t>(data[at + byte]) << (8 * byte);
  }
  hash = round(hash, tail);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

}  // namespace norv_profile::store::format
