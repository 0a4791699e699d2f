/*
 * Pins how InputError turns an argument and a message into text: what() puts the stored argument
 * in front, naming() puts the caller's spelling there instead, and an empty argument leaves the
 * bare message in both.
 */
#include <norv_profile/frontend/input_error.hpp>

#include <string>

#include <catch2/catch.hpp>

namespace norv_profile::frontend {
namespace {

TEST_CASE("an input error names its argument as each front end spells it") {
  const InputError error("group_by", "unknown grouping \"size\"");
  CHECK(error.argument() == "group_by");
  CHECK(error.message() == "unknown grouping \"size\"");
  CHECK(error.naming("--group-by") == "--group-by: unknown grouping \"size\"");
  CHECK(std::string(error.what()) == "group_by: unknown grouping \"size\"");
}

TEST_CASE("an input error about the input itself names no argument however it is spelt") {
  const InputError error("", "nowhere.json: No such file or directory");
  // Not even the ": " separator may remain once the argument is empty.
  CHECK(error.naming("--anything") == "nowhere.json: No such file or directory");
  CHECK(std::string(error.what()) == "nowhere.json: No such file or directory");
}

}  // namespace
}  // namespace norv_profile::frontend
