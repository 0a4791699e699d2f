// Reads arbitrary bytes as a profile both ways the reader knows, in pieces and whole: they must
// give the same records (compared as written back out) or the same message, and a message must
// name the source.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include <norv_profile/io/read.hpp>
#include <norv_profile/io/write.hpp>

#include "check.hpp"
#include "read_way.hpp"

namespace norv_profile::io {
namespace {

constexpr std::string_view kSource = "fuzz.json";

// The records as the writer puts them, which tells any two different records apart.
std::string written(const std::variant<norv_package::ProfileReport, ReadError>& result) {
  if (const auto* error = std::get_if<ReadError>(&result)) {
    fuzz::expect(std::string_view(error->message).starts_with(std::string(kSource) + ": "),
                 "a message names the source");
    return "refused: " + error->message;
  }
  std::ostringstream out;
  write_profile(out, std::get<norv_package::ProfileReport>(result));
  return out.str();
}

}  // namespace
}  // namespace norv_profile::io

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile::io;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const std::string in_pieces =
      written(detail::parse_profile(json, kSource, detail::ReadWay::InPieces));
  const std::string whole = written(detail::parse_profile(json, kSource, detail::ReadWay::Whole));
  norv_profile::fuzz::expect_same(in_pieces, whole, "read in pieces and read whole agree");
  return 0;
}
