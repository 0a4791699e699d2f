// Decodes arbitrary bytes as partial states of calibration and of a query, as they are and with
// their checksum recomputed (so that damage reaches the checks behind it): either the bytes are
// refused, or the state encodes to the same bytes and merges and finishes without a fault.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <norv_profile/calibration.hpp>
#include <norv_profile/query_partial.hpp>

#include "check.hpp"
#include "resealed.hpp"

namespace norv_profile::fuzz {
namespace {

template <typename Decode>
auto decoded(const std::string& bytes, Decode decode) -> std::optional<decltype(decode(bytes))> {
  try {
    return decode(bytes);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void try_states(const std::string& bytes) {
  if (auto state = decoded(bytes, decode_calibration_partial)) {
    expect(encode(*state) == bytes, "calibration: a state has one encoding");
    CalibrationPartial twice = *state;
    merge(twice, *state);
    static_cast<void>(finish(twice, "t", "b"));
  }
  if (auto state = decoded(bytes, decode_query_partial)) {
    expect(encode(*state) == bytes, "query: a state has one encoding");
    if (state->tiles() == TileRange{0, state->tile_count()}) {
      static_cast<void>(finish(std::move(*state)));
    }
  }
}

}  // namespace
}  // namespace norv_profile::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  norv_profile::fuzz::try_states(bytes);
  if (bytes.size() >= 16) {
    norv_profile::fuzz::try_states(norv_profile::tests::resealed(bytes));
  }
  return 0;
}
