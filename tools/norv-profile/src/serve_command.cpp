#include <pthread.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api.hpp"
#include "commands.hpp"
#include "common/thread_pool.hpp"
#include "exit_error.hpp"
#include "load_profiles.hpp"
#include "option_values.hpp"
#include "serve_access.hpp"
#include "serve_http.hpp"

namespace norv_profile::cli {
namespace {

struct ServeOptions {
  std::string file;
  std::string base;
  ServeSettings settings;
  std::size_t threads = 0;
};

// SIGINT and SIGTERM, blocked in every thread but the one that waits for them: the server is
// stopped from a thread, never from a signal handler.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

/* The allocator gives each thread an arena of its own, up to eight per core, and keeps what an
 * analysis freed in it. The server's threads (the connections' and the analyses') then held
 * gigabytes that the next requests could not reuse: after 2,000 mixed requests of 16 clients on
 * W(1472, 65536), 3 GB resident against 1.6 GB with 16 arenas, at the same latency. As many
 * arenas as analyses can run at once, and at least 16, which is the allocator's own bound on a
 * machine of two cores. */
void bound_allocator_arenas() {
#if defined(__GLIBC__)
  // Called before the server starts a thread.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  mallopt(M_ARENA_MAX, static_cast<int>(std::max<std::size_t>(16, detail::threads_or_machine(0))));
#endif
}

}  // namespace

Command add_serve_command(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* command = app.add_subcommand(
      "serve",
      "Answer a local page's questions about a profile (and a base to compare it with) until "
      "interrupted");
  command->footer(
      "Listens on 127.0.0.1 unless --host says otherwise, and prints the address to open: it "
      "holds a random token, which every request must carry. Stops cleanly, exit status 0, on "
      "SIGINT or SIGTERM.");
  command->add_option("PROFILE", options->file, "Profile file to serve")->required();
  command->add_option("BASE", options->base, "Profile file to compare it with");
  command->add_option("--port", options->settings.port, "Port to listen on (0: a free one)")
      ->capture_default_str()
      ->check(whole_number());
  command
      ->add_option("--host", options->settings.host,
                   "Address to listen on; other than loopback, any machine that reaches it "
                   "may try the token")
      ->capture_default_str();
  add_threads_option(*command, options->threads);

  return {command,
          [options](std::ostream&) {
            bound_allocator_arenas();
            std::vector<std::string> files = {options->file};
            if (!options->base.empty()) {
              files.insert(files.begin(), options->base);
            }
            // Kept mapped whole however large: a server reads the same pages request after
            // request, and handing them back after each cost a window's query twice its time.
            std::vector<Profile> profiles =
                load_profiles(files, options->threads, std::numeric_limits<std::uint64_t>::max());
            std::vector<std::string> names;
            names.reserve(files.size());
            for (const std::string& file : files) {
              names.push_back(source_name(file));
            }
            const Api api(std::move(profiles), std::move(names), options->threads);

            const sigset_t signals = stop_signals();
            pthread_sigmask(SIG_BLOCK, &signals, nullptr);
            std::unique_ptr<HttpServer> server;
            try {
              server = std::make_unique<HttpServer>(api, options->settings);
            } catch (const std::runtime_error& error) {
              usage_error(error.what());
            }
            if (!is_loopback(options->settings.host)) {
              std::cerr << "norv-profile: warning: listening on " << options->settings.host
                        << ", not on loopback: other machines may reach the server\n";
            }
            std::atomic<bool> stopping = false;
            std::thread stopper([&server, &stopping, signals] {
              int signal = 0;
              sigwait(&signals, &signal);
              stopping = true;
              server->stop();
            });
            // Straight to standard output, and at once: the command runs until interrupted,
            // and whoever started it needs the address now.
            std::cout << "Serving " << source_name(options->file) << " at " << server->address()
                      << std::endl;
            const bool served = server->run();
            if (!served) {
              // Wakes the stopper, the one thread that takes the signal; it then finds the
              // server stopped already.
              kill(getpid(), SIGTERM);
            }
            stopper.join();
            if (!served && !stopping) {
              throw ExitError{1, "the server stopped serving"};
            }
          },
          /*lives_on=*/true};
}

}  // namespace norv_profile::cli
