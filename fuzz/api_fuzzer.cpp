// Requests to the server's API over the example profile, compared with a copy of itself: whatever
// a request's path and parameters hold, the answer is a 200, a 400 or (for a path it does not
// serve) a 404, always with a JSON body, and a refusal says why.
//
// The input: one byte choosing the path, then parameters as "name=value" separated by '&', taken
// as they are (the server has decoded them from the request by then).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api.hpp"
#include "check.hpp"
#include "load.hpp"

namespace norv_profile::fuzz {
namespace {

constexpr std::array<std::string_view, 9> kPaths = {"/api/profile", "/api/query",    "/api/diff",
                                                    "/api/balance", "/api/timeline", "/api/samples",
                                                    "/api/step",    "/api/exchange", "/api/none"};

const cli::Api& api() {
  static const cli::Api served = [] {
    std::vector<frontend::OpenProfile> profiles;
    profiles.push_back(cli::load(NORV_PROFILE_EXAMPLE, 1));
    profiles.push_back(cli::load(NORV_PROFILE_EXAMPLE, 1));
    return cli::Api(std::move(profiles), {"base.json", "run.json"}, 1);
  }();
  return served;
}

std::vector<cli::ApiParameter> parameters_of(std::string_view text) {
  std::vector<cli::ApiParameter> parameters;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('&'), text.size());
    const std::string_view pair = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = pair.find('=');
    parameters.push_back(
        {std::string(pair.substr(0, equals)),
         equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1))});
  }
  return parameters;
}

}  // namespace
}  // namespace norv_profile::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv_profile::fuzz;
  if (size == 0) {
    return 0;
  }
  const std::string_view path = kPaths[data[0] % kPaths.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const norv_profile::cli::ApiAnswer answer = api().answer(path, parameters_of(text));

  const bool known = path != "/api/none";
  expect(answer.status == 200 || answer.status == 400 || (answer.status == 404 && !known),
         "an answer is a 200 or a 400, and a 404 only for a path the API does not serve");
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  expect(!body.is_discarded(), "the body is JSON");
  if (answer.status != 200) {
    expect(body.is_object() && body.contains("error") && body["error"].is_string() &&
               !body["error"].get<std::string>().empty(),
           "a refusal says why");
  }
  return 0;
}
