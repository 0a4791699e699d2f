// Finding the tiles of a profile document without parsing it: strings that hold brackets, quotes
// and backslashes, in every position against the 64-byte blocks the search works in, and the
// shapes it must not take for a profile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <catch2/catch.hpp>

#include "tile_spans.hpp"

namespace norv_profile::io::detail {
namespace {

// The text of each tile found in `json`, or nullopt where none are.
std::optional<std::vector<std::string>> tile_texts(std::string_view json) {
  std::vector<std::string> texts;
  const auto array = find_tile_spans(json, [&](TextSpan tile) {
    texts.emplace_back(json.substr(tile.begin, tile.end - tile.begin));
  });
  if (!array) {
    return std::nullopt;
  }
  return texts;
}

using Texts = std::vector<std::string>;

TEST_CASE("tile spans are found around strings that hold brackets, quotes and backslashes") {
  const std::string long_escapes(70, '\\');  // an even run: the quote after it closes the string
  const auto [json, tiles] = GENERATE_COPY(table<std::string, Texts>({
      {R"({"format":"x","tiles":[{"a":1},{"b":[2]}]})", {R"({"a":1})", R"({"b":[2]})"}},
      {R"({"tiles":[]})", {}},
      {R"({"tiles":[{"a":"}]{["},{"b":"]"}],"c":"[{"})", {R"({"a":"}]{["})", R"({"b":"]"})"}},
      {R"({"tiles":[{"a":"\"}"},{"b":"\\"},{"c":"\\\"}],"}]})",
       {R"({"a":"\"}"})", R"({"b":"\\"})", R"({"c":"\\\"}],"})"}},
      {R"({"tiles":[{"a":")" + long_escapes + R"("},{"b":"\)" + long_escapes + R"("}"}]})",
       {R"({"a":")" + long_escapes + R"("})", R"({"b":"\)" + long_escapes + R"("}"})"}},
      {" {\n \"tiles\" : [\n  {\"a\" : 1} ,\n\t{\"b\":2}\r\n ] ,\"v\":1 } \n",
       {R"({"a" : 1})", R"({"b":2})"}},
      {R"({"tiles":[{"samples":[{"step":{"metadata":[{"name":"[","value":"{"}]}}]}]})",
       {R"({"samples":[{"step":{"metadata":[{"name":"[","value":"{"}]}}]})"}},
  }));
  // Each document is tried at every offset against the blocks, behind leading white space.
  const auto shift = GENERATE(range(0, 65));
  CAPTURE(json, shift);
  const std::string shifted = std::string(static_cast<std::size_t>(shift), ' ') + json;
  const auto found = tile_texts(shifted);
  REQUIRE(found.has_value());
  CHECK(*found == tiles);
}

TEST_CASE("tile spans are not found in documents of another shape") {
  const auto json = GENERATE(as<std::string>{},
                             R"({"format":"x"})",                // no array
                             R"({"tiles":[],"other":[]})",       // two arrays
                             R"({"o":{},"tiles":[]})",           // an object beside it
                             R"({"tiles":[[]]})",                // an array for a tile
                             R"({"tiles":[{"a":1},2]})",         // a number among tiles
                             R"({"tiles":[ 1 ]})",               //
                             R"({"tiles":[{"a":1}{"b":2}]})",    // no comma
                             R"({"tiles":[{"a":1},,{"b":2}]})",  // two commas
                             R"({"tiles":[,{"a":1}]})",          // a comma before the first
                             R"({"tiles":[{"a":1},]})",          // a comma after the last
                             R"({"tiles":[{"a":"}]})",           // a string left open
                             R"({"tiles":[{"a":1}])",            // not closed
                             R"({"tiles":[]}})",                 // closed once too often
                             R"({"tiles":[]}{})",                // a second document
                             R"({"tiles":[{"a":"\"}]})",         // the quote is escaped
                             "");
  CAPTURE(json);
  CHECK_FALSE(tile_texts(json).has_value());
}

}  // namespace
}  // namespace norv_profile::io::detail
