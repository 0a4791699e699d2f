// The server's HTTP: every request checked for who may ask (serve_access.hpp), then answered by
// the API, the page or a refusal. Only GET is served; anything else is refused before any
// analysis runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api.hpp"

namespace norv_profile::cli {

struct ServeSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;        // 0: a free port
  std::size_t connections = 32;  // served at once; more wait for one to end
};

class HttpServer {
 public:
  // Binds as `settings` say, with a new token; throws std::runtime_error when it cannot.
  HttpServer(const Api& api, const ServeSettings& settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The address to open: the page, with the token that lets the browser in.
  [[nodiscard]] std::string address() const;
  [[nodiscard]] const std::string& token() const;

  // Serves until stop(); returns false when serving failed.
  bool run();
  // From any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norv_profile::cli
