#include "serve_http.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "serve_access.hpp"
#include "serve_assets.hpp"

namespace norv_profile::cli {
namespace {

// A request's query string, headers and body together: far more than any request of the page.
constexpr std::size_t kPayloadLimit = std::size_t{64} * 1024;

// The page, its script and its style may come from this server only; nothing may frame it.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string joined(std::span<const std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) {
    text += part;
  }
  return text;
}

struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::string body;
};

void answer_json(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

std::string error_json(std::string_view message) {
  std::string body = "{\"error\": \"";
  for (const char c : message) {
    // The messages are the server's own words, but a quote or backslash must not end the text.
    if (c == '"' || c == '\\') {
      body += '\\';
    }
    body += c;
  }
  return body + "\"}\n";
}

}  // namespace

struct HttpServer::State {
  const Api& api;
  ServeSettings settings;
  std::string token = new_token();
  httplib::Server server;
  std::uint16_t port = 0;
  ServerNames names;
  std::vector<Asset> assets;
  std::atomic<bool> finished = false;

  State(const Api& served, ServeSettings asked) : api(served), settings(std::move(asked)) {}

  httplib::Server::HandlerResponse handle(const httplib::Request& request,
                                          httplib::Response& response) const;
};

HttpServer::HttpServer(const Api& api, const ServeSettings& settings)
    : state_(std::make_unique<State>(api, settings)) {
  State& state = *state_;
  state.assets = {
      {"/", "text/html; charset=utf-8", joined(kServePage)},
      {"/page.js", "text/javascript; charset=utf-8", joined(kServeScript)},
      {"/page.css", "text/css; charset=utf-8", joined(kServeStyle)},
  };
  const std::size_t connections = std::max<std::size_t>(settings.connections, 1);
  state.server.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
  state.server.set_payload_max_length(kPayloadLimit);
  // An answer leaves as headers then body: without this, the body waits for the client's
  // delayed acknowledgement of the headers, 40 ms on Linux.
  state.server.set_tcp_nodelay(true);
  state.server.set_default_headers({
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  // Every request is answered here, before the library's own routing: its patterns are regular
  // expressions run over the path, and nothing of a request should reach one.
  state.server.set_pre_routing_handler(
      [&state](const httplib::Request& request, httplib::Response& response) {
        return state.handle(request, response);
      });
  state.server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
        answer_json(response, 500, error_json("internal error"));
      });
  // The library's default also shares the port with any later server of the same user
  // (SO_REUSEPORT): a port in use must be refused instead.
  state.server.set_socket_options([](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  const int port =
      settings.port == 0
          ? state.server.bind_to_any_port(settings.host)
          : (state.server.bind_to_port(settings.host, settings.port) ? settings.port : -1);
  if (port <= 0) {
    throw std::runtime_error("cannot listen on " + settings.host +
                             (settings.port == 0 ? "" : ":" + std::to_string(settings.port)));
  }
  state.port = static_cast<std::uint16_t>(port);
  state.names = server_names(settings.host, state.port);
}

HttpServer::~HttpServer() = default;

std::string HttpServer::address() const {
  return state_->names.origins.front() + "/?token=" + state_->token;
}

const std::string& HttpServer::token() const {
  return state_->token;
}

bool HttpServer::run() {
  const bool served = state_->server.listen_after_bind();
  state_->finished = true;
  return served;
}

void HttpServer::stop() {
  // The library's stop does nothing until the server listens: a stop asked for at once (a signal
  // right after the address is printed) waits for that, or for run() to have given up.
  while (!state_->server.is_running() && !state_->finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.stop();
}

httplib::Server::HandlerResponse HttpServer::State::handle(const httplib::Request& request,
                                                           httplib::Response& response) const {
  using Handled = httplib::Server::HandlerResponse;
  if (request.method != "GET") {
    response.set_header("Allow", "GET");
    answer_json(response, 405, error_json("only GET is served"));
    return Handled::Handled;
  }
  // get_header_value gives copies: held here while the checks look at them. A request naming
  // two hosts names none.
  const std::string host =
      request.get_header_value_count("Host") == 1 ? request.get_header_value("Host") : "";
  const std::string origin = request.get_header_value("Origin");
  const std::string cookie = request.get_header_value("Cookie");
  const std::string authorization = request.get_header_value("Authorization");
  const Access access = check_access(
      {.host = host, .origin = origin, .cookie = cookie, .authorization = authorization}, names,
      token, port);
  // The address printed: its token is traded for the cookie, and the browser sent on to the
  // page without the token in its address bar or history.
  if (request.path == "/" && request.has_param("token") &&
      (access == Access::NoToken || access == Access::WrongToken || access == Access::Granted)) {
    if (!same_token(request.get_param_value("token"), token)) {
      answer_json(response, 403, error_json(refusal_text(Access::WrongToken)));
      return Handled::Handled;
    }
    response.status = 303;
    response.set_header("Location", "/");
    response.set_header("Set-Cookie",
                        cookie_name(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    return Handled::Handled;
  }
  if (access != Access::Granted) {
    answer_json(response, 403, error_json(refusal_text(access)));
    return Handled::Handled;
  }
  if (request.path.starts_with("/api/")) {
    std::vector<ApiParameter> parameters;
    parameters.reserve(request.params.size());
    for (const auto& [name, value] : request.params) {
      parameters.push_back({name, value});
    }
    ApiAnswer answer = api.answer(request.path, parameters);
    // Shown beside the request in a browser's developer tools.
    char timing[96];
    std::snprintf(timing, sizeof timing, "analysis;dur=%.3f, answer;dur=%.3f", answer.analysis_ms,
                  answer.answer_ms);
    response.set_header("Server-Timing", timing);
    answer_json(response, answer.status, answer.body);
    return Handled::Handled;
  }
  for (const Asset& asset : assets) {
    if (request.path == asset.path) {
      response.set_content(asset.body, std::string(asset.content_type));
      return Handled::Handled;
    }
  }
  answer_json(response, 404, error_json("no such path"));
  return Handled::Handled;
}

}  // namespace norv_profile::cli
