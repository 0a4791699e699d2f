/*
 * Makes the server's token and decides from a request's headers whether to answer it. check_access
 * runs the tests in a fixed order, Host, Origin, then token, and the first that fails names the
 * refusal, which refusal_text puts into words. The names it compares with come from server_names,
 * and the token is taken from the header by bearer_token or cookie_value. Those two return views
 * into the header's text, so their results last only as long as it does.
 */
#include "serve_access.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace norv_profile::cli {

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled` until all 32 are there.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("cannot read the system's random source for the server's token");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    token += kDigits[byte >> 4];
    token += kDigits[byte & 15];
  }
  return token;
}

bool same_token(std::string_view given, std::string_view token) {
  // Every byte of the token is read whatever the given text holds; only its length shows, and
  // every token has the same.
  unsigned char differ = given.size() == token.size() ? 0 : 1;
  // A shorter `given` is padded with zero bytes to keep the loop's length fixed. A longer one that
  // begins with the token is still refused, because `differ` started at 1.
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char other = i < given.size() ? given[i] : '\0';
    differ |= static_cast<unsigned char>(other ^ token[i]);
  }
  return differ == 0 && !token.empty();
}

std::string cookie_name(std::uint16_t port) {
  return "norv_profile_token_" + std::to_string(port);
}

// Walks the pairs between semicolons and returns the first whose whole name matches. For "a=1;
// b=x=y" and the name "b" it gives "x=y", since only the first '=' splits a pair.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    // The last pair has no semicolon after it; the bound keeps end + 1 from passing the end of the
    // header.
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && pair.front() == ' ') {
      pair.remove_prefix(1);
    }
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
  }
  return std::nullopt;
}

// The scheme is matched exactly, case included. "Bearer " with nothing after it yields an empty
// token rather than none.
std::optional<std::string_view> bearer_token(std::string_view header) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!header.starts_with(kScheme)) {
    return std::nullopt;
  }
  return header.substr(kScheme.size());
}

bool is_loopback(std::string_view listen_host) {
  return listen_host == "127.0.0.1" || listen_host == "localhost" || listen_host == "::1";
}

ServerNames server_names(std::string_view listen_host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> hosts;
  if (listen_host.find(':') != std::string_view::npos) {
    // An IPv6 address needs brackets to set its colons apart from the port's: "::1" and 8080 give
    // "[::1]:8080".
    hosts.push_back("[" + std::string(listen_host) + "]" + suffix);
  } else {
    hosts.push_back(std::string(listen_host) + suffix);
  }
  if (is_loopback(listen_host) && listen_host != "localhost") {
    hosts.push_back("localhost" + suffix);
  }
  ServerNames names{.hosts = hosts, .origins = {}};
  for (const std::string& host : hosts) {
    names.origins.push_back("http://" + host);
  }
  return names;
}

Access check_access(const AccessHeaders& headers, const ServerNames& names, std::string_view token,
                    std::uint16_t port) {
  const auto among = [](std::string_view value, const std::vector<std::string>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  };
  if (!among(headers.host, names.hosts)) {
    return Access::WrongHost;
  }
  // Browsers send Origin on every cross-origin request and on same-origin ones that change
  // something; a page of another site is refused even before its lack of the cookie is.
  if (!headers.origin.empty() && !among(headers.origin, names.origins)) {
    return Access::OtherOrigin;
  }
  // An Authorization header takes precedence: when it is present the cookie is not consulted, so
  // another scheme ends in NoToken even beside a valid cookie.
  const std::optional<std::string_view> given =
      headers.authorization.empty() ? cookie_value(headers.cookie, cookie_name(port))
                                    : bearer_token(headers.authorization);
  if (!given) {
    return Access::NoToken;
  }
  return same_token(*given, token) ? Access::Granted : Access::WrongToken;
}

std::string_view refusal_text(Access access) {
  switch (access) {
    case Access::WrongHost:
      return "the Host header does not name this server";
    case Access::OtherOrigin:
      return "requests from other origins are refused";
    case Access::NoToken:
      return "no token: open the address the server printed, or send Authorization: Bearer "
             "<token>";
    case Access::WrongToken:
      return "wrong token";
    case Access::Granted:
      break;
  }
  return "";
}

}  // namespace norv_profile::cli
