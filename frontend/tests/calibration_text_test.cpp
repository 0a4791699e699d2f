#include <norv_profile/frontend/calibration_text.hpp>

#include <string>

#include <catch2/catch.hpp>

namespace norv_profile::frontend {
namespace {

// The layout of a whole database is checked against the tool's golden file; these are the cases
// the example has none of.
TEST_CASE("the calibration text writes empty lists and escapes as JSON") {
  const auto [database, text] = GENERATE(table<CalibrationDatabase, std::string>({
      {CalibrationDatabase{1, "t", "b", 5, {}},
       "{\n  \"schema_version\": 1,\n  \"target\": \"t\",\n  \"build_id\": \"b\",\n"
       "  \"clock_hz\": 5,\n  \"measurements\": []\n}"},
      {CalibrationDatabase{
           2, "a\"b\\c\n\x01", "\xc3\xa9", 0, {{CalibrationKey{"k", {}}, 3, 1, 2, 3, 4}}},
       "{\n  \"schema_version\": 2,\n  \"target\": \"a\\\"b\\\\c\\n\\u0001\",\n"
       "  \"build_id\": \"\xc3\xa9\",\n  \"clock_hz\": 0,\n  \"measurements\": [\n    {\n"
       "      \"key\": {\n        \"kernel\": \"k\",\n        \"dimensions\": {}\n      },\n"
       "      \"samples\": 3,\n      \"minimum_cycles\": 1,\n      \"median_cycles\": 2,\n"
       "      \"p95_cycles\": 3,\n      \"maximum_cycles\": 4\n    }\n  ]\n}"},
  }));
  CHECK(calibration_json_text(database) == text);
}

}  // namespace
}  // namespace norv_profile::frontend
