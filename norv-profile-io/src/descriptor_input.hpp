// Input that cannot be mapped (a pipe, a terminal), read whole into memory with
// the zeroed padding behind it that the parser reads past the end.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace norv_profile::io::detail {

struct PaddedInput {
  std::string bytes;  // the input, then at least the padding in zeros
  std::size_t size = 0;
};

// Reads `descriptor` to its end; the reason from the system where it cannot be
// read. The descriptor stays open.
[[nodiscard]] std::variant<PaddedInput, std::string> read_to_end(int descriptor,
                                                                 std::size_t padding);

}  // namespace norv_profile::io::detail
