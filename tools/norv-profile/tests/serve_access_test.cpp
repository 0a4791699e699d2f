/*
 * Checks how a server decides whether to answer a request. The tests go from the token itself,
 * through the verdict on a request's headers, to the names that verdict compares against.
 * `server_names` turns an address and port into accepted hosts and origins, and `check_access`
 * takes these with the headers, the token and the port.
 */
#include "serve_access.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include <catch2/catch.hpp>

namespace norv_profile::cli {

TEST_CASE("serve access: tokens are 256 random bits, compared whole", "[serve]") {
  std::set<std::string> tokens;
  for (int i = 0; i < 16; ++i) {
    const std::string token = new_token();
    CHECK(token.size() == 64);
    CHECK(token.find_first_not_of("0123456789abcdef") == std::string::npos);
    tokens.insert(token);
  }
  // The set drops duplicates, so a repeated token would leave fewer than 16.
  CHECK(tokens.size() == 16);
  const std::string token = new_token();
  CHECK(same_token(token, token));
  CHECK_FALSE(same_token(token.substr(0, 63), token));
  CHECK_FALSE(same_token(token + "0", token));
  CHECK_FALSE(same_token("", token));
  CHECK_FALSE(same_token("", ""));  // a server without a token lets no one in
  std::string flipped = token;
  // Only the last of the 64 digits changes, and always to a different one, so a comparison that
  // stopped early would be caught here.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  CHECK_FALSE(same_token(flipped, token));
}

TEST_CASE("serve access: who is let in", "[serve]") {
  const std::string token(64, 'a');
  const ServerNames names = server_names("127.0.0.1", 8123);
  // The port is part of the cookie's name because browsers share cookies between the ports of a
  // host: servers on 8123 and 8124 would otherwise overwrite each other's.
  const std::string cookie = "norv_profile_token_8123=" + token;
  // Held as strings: the checks take views of them.
  struct Case {
    const char* name;
    // An empty string stands for a header that was not sent.
    std::array<std::string, 4> headers;  // Host, Origin, Cookie, Authorization
    Access access;
  };
  // A row with one fault pins its verdict. "wrong bearer" also carries the right cookie and still
  // gets WrongToken, so a valid cookie does not make up for a bad Authorization header.
  const std::vector<Case> cases = {
      {"cookie", {"127.0.0.1:8123", "", cookie, ""}, Access::Granted},
      {"cookie among others",
       {"127.0.0.1:8123", "", "a=1; " + cookie + "; b=2", ""},
       Access::Granted},
      {"bearer", {"localhost:8123", "", "", "Bearer " + token}, Access::Granted},
      {"own origin", {"127.0.0.1:8123", "http://127.0.0.1:8123", cookie, ""}, Access::Granted},
      {"no host", {"", "", cookie, ""}, Access::WrongHost},
      {"rebound name", {"evil.example:8123", "", cookie, ""}, Access::WrongHost},
      {"another port", {"127.0.0.1:8124", "", cookie, ""}, Access::WrongHost},
      {"host without port", {"127.0.0.1", "", cookie, ""}, Access::WrongHost},
      {"another origin",
       {"127.0.0.1:8123", "http://evil.example", cookie, ""},
       Access::OtherOrigin},
      {"null origin", {"127.0.0.1:8123", "null", cookie, ""}, Access::OtherOrigin},
      {"nothing", {"127.0.0.1:8123", "", "", ""}, Access::NoToken},
      {"another port's cookie",
       {"127.0.0.1:8123", "", "norv_profile_token_8124=" + token, ""},
       Access::NoToken},
      {"cookie name as a prefix",
       {"127.0.0.1:8123", "", "xnorv_profile_token_8123=" + token, ""},
       Access::NoToken},
      {"basic scheme", {"127.0.0.1:8123", "", "", "Basic " + token}, Access::NoToken},
      {"wrong bearer",
       {"127.0.0.1:8123", "", cookie, "Bearer " + std::string(64, 'b')},
       Access::WrongToken},
      {"wrong cookie", {"127.0.0.1:8123", "", "norv_profile_token_8123=x", ""}, Access::WrongToken},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    const AccessHeaders headers{.host = c.headers[0],
                                .origin = c.headers[1],
                                .cookie = c.headers[2],
                                .authorization = c.headers[3]};
    CHECK(check_access(headers, names, token, 8123) == c.access);
  }
}

TEST_CASE("serve access: the names a server answers to", "[serve]") {
  CHECK(server_names("127.0.0.1", 80).hosts ==
        std::vector<std::string>{"127.0.0.1:80", "localhost:80"});
  // An IPv6 address is bracketed, as its own colons would otherwise run into the port's.
  CHECK(server_names("::1", 80).hosts == std::vector<std::string>{"[::1]:80", "localhost:80"});
  // An address that is not loopback gets no localhost origin.
  CHECK(server_names("192.168.1.4", 80).origins ==
        std::vector<std::string>{"http://192.168.1.4:80"});
  CHECK(is_loopback("127.0.0.1"));
  CHECK_FALSE(is_loopback("0.0.0.0"));
}

}  // namespace norv_profile::cli
