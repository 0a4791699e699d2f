// What `norv-profile serve` answers, apart from HTTP: a path and its parameters in, a status and a
// JSON body out. The parameters are the tool's option words and the bodies the tool's own JSON,
// so that an answer equals what the command line prints for the same words. Pure over the open
// profiles: any number of requests may be answered at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <norv_profile/frontend/open_profile.hpp>

#include "api_parameters.hpp"

namespace norv_profile::cli {

struct ApiAnswer {
  int status;        // 200; 400 for a request that cannot be answered; 404 for an unknown path
  std::string body;  // JSON: the answer, or {"error": "..."}
  // Milliseconds in the engine's analyses, and in the whole answer (parameters and JSON too).
  double analysis_ms = 0.0;
  double answer_ms = 0.0;
};

// Adds up the time a request spends in the engine's analyses.
class AnalysisClock {
 public:
  template <typename Analysis>
  decltype(auto) time(Analysis&& analysis) {
    const auto start = std::chrono::steady_clock::now();
    struct Add {
      AnalysisClock& clock;
      std::chrono::steady_clock::time_point start;
      ~Add() { clock.spent_ += std::chrono::steady_clock::now() - start; }
    } add{*this, start};
    return std::forward<Analysis>(analysis)();
  }
  [[nodiscard]] double ms() const {
    return std::chrono::duration<double, std::milli>(spent_).count();
  }

 private:
  std::chrono::steady_clock::duration spent_{};
};

// Bounds on what one request may ask, so that none can hold the server's memory.
inline constexpr std::size_t kMaxTimelineWidth = 8192;
inline constexpr std::size_t kDefaultTimelineWidth = 1600;
inline constexpr std::size_t kMaxListedSamples = 100'000;
inline constexpr std::size_t kDefaultListedSamples = 1'000;

class Api {
 public:
  // `profiles`: the served run alone, or the base it is compared with and then the served run
  // (the order of `diff BASE CANDIDATE`); `names`, their files as the tool's answers name them.
  // Works out each run's span on the common timeline once. Analyses of a store use `threads`
  // threads (0: the machine's).
  Api(std::vector<frontend::OpenProfile> profiles, std::vector<std::string> names,
      std::size_t threads);

  // The answer to GET `path` with `parameters`, in their order. Never throws for what a request
  // holds.
  [[nodiscard]] ApiAnswer answer(std::string_view path,
                                 std::span<const ApiParameter> parameters) const;

 private:
  [[nodiscard]] std::string profile(std::span<const ApiParameter> parameters,
                                    AnalysisClock& clock) const;
  [[nodiscard]] std::string query(std::span<const ApiParameter> parameters,
                                  AnalysisClock& clock) const;
  [[nodiscard]] std::string diff(std::span<const ApiParameter> parameters,
                                 AnalysisClock& clock) const;
  [[nodiscard]] std::string balance(std::span<const ApiParameter> parameters,
                                    AnalysisClock& clock) const;
  [[nodiscard]] std::string timeline(std::span<const ApiParameter> parameters,
                                     AnalysisClock& clock) const;
  [[nodiscard]] std::string samples(std::span<const ApiParameter> parameters,
                                    AnalysisClock& clock) const;
  [[nodiscard]] std::string step(std::span<const ApiParameter> parameters,
                                 AnalysisClock& clock) const;
  [[nodiscard]] std::string exchange(std::span<const ApiParameter> parameters,
                                     AnalysisClock& clock) const;

  // The end of a run's common timeline as queries crop it, without and with --shared-clock.
  struct Span {
    std::uint64_t cycles;
    std::uint64_t shared_clock_cycles;
  };

  [[nodiscard]] bool has_base() const { return profiles_.size() == 2; }
  // Where in `profiles_` the run named by a request's `run` ("served" or "base") is; refuses the
  // base when there is none.
  [[nodiscard]] std::size_t run_index(const std::string& run) const;

  std::vector<frontend::OpenProfile> profiles_;
  std::vector<std::string> names_;
  std::vector<Span> spans_;
  std::size_t threads_;
  // As many analyses at once as the machine has cores; the others wait their turn. More would
  // only share the cores, and each holds its own working memory.
  mutable std::counting_semaphore<> analyses_;
};

}  // namespace norv_profile::cli
