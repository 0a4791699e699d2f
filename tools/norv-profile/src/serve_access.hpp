// Who may ask the server: a request must name the server as its Host (against DNS rebinding),
// come from no other origin, and carry the server's random token, in its cookie or as a bearer
// token. Pure functions over the request's header values, apart from the token's making.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv_profile::cli {

// 256 bits from the system's random source, as 64 hexadecimal digits. Throws std::runtime_error
// when the source cannot be read: a guessable token would be no token.
[[nodiscard]] std::string new_token();

// Whether `given` is `token`, in a time that does not depend on where they differ.
[[nodiscard]] bool same_token(std::string_view given, std::string_view token);

// The name of the server's cookie: per port, since browsers keep cookies per host, not per port,
// and two servers on one machine must not overwrite each other's.
[[nodiscard]] std::string cookie_name(std::uint16_t port);

// The value of cookie `name` in a Cookie header, if it is there.
[[nodiscard]] std::optional<std::string_view> cookie_value(std::string_view header,
                                                           std::string_view name);

// The token of an "Authorization: Bearer <token>" header, if it is one.
[[nodiscard]] std::optional<std::string_view> bearer_token(std::string_view header);

// What the server answers to: the names a browser puts in Host for it ("127.0.0.1:8080", and
// "localhost:8080" on loopback), and the origins of its own pages.
struct ServerNames {
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
};
[[nodiscard]] ServerNames server_names(std::string_view listen_host, std::uint16_t port);

[[nodiscard]] bool is_loopback(std::string_view listen_host);

// The request's headers as far as access goes; empty for a header that is not there.
struct AccessHeaders {
  std::string_view host;
  std::string_view origin;
  std::string_view cookie;
  std::string_view authorization;
};

enum class Access { Granted, WrongHost, OtherOrigin, NoToken, WrongToken };

[[nodiscard]] Access check_access(const AccessHeaders& headers, const ServerNames& names,
                                  std::string_view token, std::uint16_t port);

// Why a request was refused, for its 403 answer.
[[nodiscard]] std::string_view refusal_text(Access access);

}  // namespace norv_profile::cli
