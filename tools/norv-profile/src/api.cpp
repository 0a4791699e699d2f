/*
 * Answers API requests about one or two open profiles with JSON text and an HTTP status. The
 * constructor measures the profiles' spans once; after that answer() matches the path to a private
 * method, waits for a free analysis slot, runs the method and turns what it throws into an error
 * body. The analysing methods register the command line's option classes on a fresh CLI::App,
 * parse the parameters into them, pick a run, build a query and time only the analysis. The last
 * profile is the served run and the first is the base, and names_ and spans_ are read with the
 * same index.
 */
#include "api.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/io/kind_names.hpp>

#include "api_json.hpp"
#include "balance_options.hpp"
#include "balance_output.hpp"
#include "common/thread_pool.hpp"
#include "diff_options.hpp"
#include "diff_output.hpp"
#include "exchange_output.hpp"
#include "exchange_selection.hpp"
#include "exit_error.hpp"
#include "option_values.hpp"
#include "query_options.hpp"
#include "query_output.hpp"
#include "report_lanes.hpp"
#include "step_tiles.hpp"

namespace norv_profile::cli {
namespace {

// The options of one request, reachable by its parameters alone.
struct RequestOptions {
  CLI::App command{"", "request"};
  std::string run = "served";

  // Given no name, set_help_flag removes the help flag that a CLI::App starts with, so a request
  // cannot set off the help text.
  RequestOptions() { command.set_help_flag(); }

  // Parses a request about one run, its options registered beforehand: `run=base` asks the
  // base instead of the served run.
  void parse_about_a_run(std::span<const ApiParameter> parameters) {
    // The option writes into `run`, which keeps "served" when the parameter is absent; a word
    // outside the two is refused during parsing, before run_index sees it.
    command.add_option("--run", run, "The run asked about")
        ->check(CLI::IsMember({"served", "base"}));
    parse_parameters(command, parameters);
  }
};

// The tool's JSON text; a byte of a request that is not UTF-8, echoed in a refusal, becomes
// U+FFFD rather than an exception.
std::string json_text(const nlohmann::ordered_json& json) {
  // Indents by two spaces and leaves non-ASCII characters as they are instead of escaping them.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}

// Refusals and failures share this one shape, an object with the single member "error".
std::string error_body(std::string_view message) {
  return json_text({{"error", message}});
}

// The error's argument as a parameter's name ("group_by" as group-by).
std::string refusal_of(const frontend::InputError& error) {
  std::string name = error.argument();
  std::replace(name.begin(), name.end(), '_', '-');
  return error.naming(name);
}

// An analysis this long has likely freed enough memory to be worth giving back to the system.
constexpr double kTrimAfterMs = 250.0;

// The least tile number that `tiles` (ascending, each once) lacks.
std::uint32_t number_not_in(const std::vector<std::uint32_t>& tiles) {
  // Counts up while the tiles match: {0, 1, 3} stops at 3 and gives 2, {0, 1, 2} gives 3, and an
  // empty list gives 0. A repeated number would break the count: {0, 0, 1} would give 1, which is
  // present.
  std::uint32_t number = 0;
  for (const std::uint32_t tile : tiles) {
    if (tile != number) {
      break;
    }
    ++number;
  }
  return number;
}

}  // namespace

Api::Api(std::vector<frontend::OpenProfile> profiles, std::vector<std::string> names,
         std::size_t threads)
    : profiles_(std::move(profiles)),
      names_(std::move(names)),
      threads_(threads),
      analyses_(static_cast<std::ptrdiff_t>(detail::threads_or_machine(0))) {
  // Spans are appended in the order of profiles_, which is what lets spans_[i] describe
  // profiles_[i].
  for (const frontend::OpenProfile& profile : profiles_) {
    // A query's span reaches the end of every sample, selected or not: one that selects no tile
    // reads only where each tile ends, instead of the pass and the memory of a whole query.
    Query none;
    none.group_by = GroupBy::Kind;
    // Naming a tile the profile lacks is what makes the selection empty: a profile with tiles 0 to
    // 3 is asked for tile 4.
    none.tiles = {number_not_in(frontend::physical_tiles_of(profile))};
    const std::uint64_t cycles =
        frontend::query_profile(profile, none, threads_).profile_span_cycles;
    // The same query serves for both clocks, so the first span must be read before this flag is
    // set.
    none.shared_clock = true;
    spans_.push_back(
        {cycles, frontend::query_profile(profile, none, threads_).profile_span_cycles});
  }
}

// The path is looked up before a slot is taken, so an unknown one is refused without waiting for
// running analyses. The endpoint's own exceptions become a 400 when the request is at fault and a
// 500 otherwise.
ApiAnswer Api::answer(std::string_view path, std::span<const ApiParameter> parameters) const {
  using Endpoint = std::string (Api::*)(std::span<const ApiParameter>, AnalysisClock&) const;
  // Adding an endpoint takes a row here, the array's size, and its path in the 404 message below,
  // which is written out by hand.
  static constexpr std::array<std::pair<std::string_view, Endpoint>, 8> kEndpoints = {{
      {"/api/profile", &Api::profile},
      {"/api/query", &Api::query},
      {"/api/diff", &Api::diff},
      {"/api/balance", &Api::balance},
      {"/api/timeline", &Api::timeline},
      {"/api/samples", &Api::samples},
      {"/api/step", &Api::step},
      {"/api/exchange", &Api::exchange},
  }};
  const auto endpoint = std::find_if(kEndpoints.begin(), kEndpoints.end(),
                                     [&](const auto& entry) { return entry.first == path; });
  // The end check has to come first, since endpoint->second may not be read when nothing was
  // found. Without a base, the diff path counts as absent and gets a 404 with its own explanation.
  if (endpoint == kEndpoints.end() || (endpoint->second == &Api::diff && !has_base())) {
    return {404, error_body(endpoint == kEndpoints.end()
                                ? "no such path: the API answers " +
                                      std::string("/api/profile, /api/query, /api/diff, "
                                                  "/api/balance, /api/timeline, /api/samples, "
                                                  "/api/step and /api/exchange")
                                : "no base to compare with: start the server with a base "
                                  "profile (norv-profile serve PROFILE BASE)")};
  }
  // Started before the slot is acquired, so answer_ms includes the time a request spent waiting
  // for its turn.
  const auto start = std::chrono::steady_clock::now();
  AnalysisClock clock;
  analyses_.acquire();
  // Gives the slot back however the function is left. A slot lost to an exception would lower the
  // number of analyses that can run at once for as long as this object lives.
  struct Release {
    std::counting_semaphore<>& analyses;
    ~Release() { analyses.release(); }
  } release{analyses_};
  ApiAnswer answer = [&]() -> ApiAnswer {
    try {
      return {200, (this->*endpoint->second)(parameters, clock)};
    } catch (const ApiRefusal& refusal) {
      return {400, error_body(refusal.what())};
    } catch (const ExitError& error) {
      return {400, error_body(parameter_words(error.message))};
    } catch (const frontend::InputError& error) {
      // An InputError names its argument in the library's spelling, so refusal_of rewrites it to
      // the parameter the client sent.
      return {400, error_body(refusal_of(error))};
    } catch (const std::bad_alloc&) {
      // Has to stand before the std::exception handler, which would otherwise take it as the base
      // class and report an internal error.
      return {500, error_body("out of memory")};
    } catch (const std::exception& error) {
      return {500, error_body(std::string("internal error: ") + error.what())};
    }
  }();
  answer.analysis_ms = clock.ms();
#if defined(__GLIBC__)
  // What an analysis freed stays in the allocator's arena of its thread, one per thread of the
  // pool, unless handed back: whole queries of a large profile left gigabytes behind. Handing it
  // back costs more than a short analysis, whose memory is small and soon reused.
  if (answer.analysis_ms >= kTrimAfterMs) {
    // Runs while the slot is still held and before answer_ms is taken, so its cost shows in the
    // answer's time but not in the analysis time.
    malloc_trim(0);
  }
#endif
  answer.answer_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return answer;
}

// Turns the run parameter into an index of profiles_. Asking for a base that is not there is
// refused rather than answered from index 0, which could then be the served run. At least one
// profile is needed, or size() - 1 wraps round.
std::size_t Api::run_index(const std::string& run) const {
  if (run == "base") {
    if (!has_base()) {
      throw ApiRefusal(
          "run: there is no base run: start the server with one (norv-profile serve PROFILE "
          "BASE)");
    }
    return 0;
  }
  return profiles_.size() - 1;
}

// Runs no analysis, hence the unused clock: the facts come from the open profile and from the
// spans the constructor measured.
std::string Api::profile(std::span<const ApiParameter> parameters, AnalysisClock& /*clock*/) const {
  RequestOptions options;
  parse_parameters(options.command, parameters);
  const auto facts = [&](std::size_t i) {
    const frontend::OpenProfile& profile = profiles_[i];
    return RunFacts{.file = names_[i],
                    .format = profile.format() == frontend::ProfileFormat::Store ? "store" : "json",
                    .clock_hz = profile.clock_hz(),
                    .tiles = profile.tile_count(),
                    .samples = profile.sample_count(),
                    .span_cycles = spans_[i].cycles};
  };
  return json_text(profile_json(facts(profiles_.size() - 1),
                                has_base() ? std::optional(facts(0)) : std::nullopt));
}

std::string Api::query(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  QueryOptions query_options;
  query_options.add_to(options.command);
  query_options.add_listing_to(options.command);
  options.parse_about_a_run(parameters);
  const frontend::OpenProfile& profile = profiles_[run_index(options.run)];
  // The options are resolved against the chosen run alone, passed as a span of one profile, so
  // this must follow run_index.
  const Query query = query_options.query(std::span(&profile, 1));
  // Only the analysis is inside clock.time; parsing and writing the JSON count towards answer_ms
  // alone.
  const QueryReport answer =
      clock.time([&] { return frontend::query_profile(profile, query, threads_); });
  return json_text(query_json(query, answer));
}

std::string Api::diff(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  DiffOptions diff_options;
  diff_options.add_to(options.command);
  // Parsed without a run parameter, because a comparison reads both runs; answer() has already
  // refused the path when there is no base.
  parse_parameters(options.command, parameters);
  diff_options.check();
  const Comparison comparison =
      clock.time([&] { return diff_options.compare(profiles_, names_, threads_); });
  return json_text(comparison_json(comparison));
}

std::string Api::balance(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  BalanceOptions balance_options;
  balance_options.add_to(options.command);
  options.parse_about_a_run(parameters);
  const frontend::OpenProfile& profile = profiles_[run_index(options.run)];
  // Built before the timed part, so a selection that is refused costs no analysis.
  const Query selection = balance_options.selection(profile);
  const BalanceReport report = clock.time([&] {
    return frontend::balance_profile(profile, selection, balance_options.limits(), threads_);
  });
  return json_text(balance_json(selection, report));
}

std::string Api::timeline(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  QueryOptions query_options;
  query_options.add_to(options.command);
  std::size_t width = kDefaultTimelineWidth;
  std::string colour = "kind";
  options.command.add_option("--width", width)->check(whole_number());
  options.command.add_option("--colour", colour)->check(CLI::IsMember({"kind", "group"}));
  options.parse_about_a_run(parameters);
  // The option's own check looks at the number's form; the range is checked here, where zero
  // columns and widths above the maximum are refused before any analysis.
  if (width == 0 || width > kMaxTimelineWidth) {
    throw ApiRefusal("width: " + std::to_string(width) + " is not from 1 to " +
                     std::to_string(kMaxTimelineWidth));
  }
  const std::size_t run = run_index(options.run);
  const frontend::OpenProfile& profile = profiles_[run];
  Query query = query_options.query(std::span(&profile, 1));
  // The range: the window asked, or the whole run from where it starts.
  const Span& span = spans_[run];
  // Without a window the range is 0 to the run's span on the clock asked for. The floor of from +
  // 1 keeps it at least one cycle long: an empty run gives 0 to 1, and a window from 500 with no
  // end on a run of 300 cycles gives 500 to 501.
  const std::uint64_t from = query.window ? query.window->from : 0;
  std::uint64_t to =
      std::max(query.shared_clock ? span.shared_clock_cycles : span.cycles, from + 1);
  // The largest 64-bit value marks a window left open at its end, which keeps the end computed
  // above; any other end replaces it.
  if (query.window && query.window->to != std::numeric_limits<std::uint64_t>::max()) {
    to = query.window->to;
  }
  // Written back so that the ranking of groups and the view below work on the same range.
  query.window = TimeWindow{.from = from, .to = to};
  // Group classes rank the groups of the range. Coloured by kind, no group needs a rank, and
  // the cheapest grouping selects the same samples.
  if (colour == "kind") {
    query.group_by = GroupBy::Kind;
    query.metadata_key.reset();
  }
  // Coloured by kind, this stays an empty report and the extra pass over the samples is skipped;
  // timeline_json then receives no groups.
  const QueryReport answer = clock.time([&] {
    return colour == "group" ? frontend::query_profile(profile, query, threads_) : QueryReport{};
  });
  // visit hands over the profile's underlying source, so the generic lambda serves whichever
  // format was opened.
  const TimelineView view = clock.time([&] {
    return profile.visit([&](const auto& source) {
      return selected_view(source, query, answer, from, to, width,
                           detail::threads_or_machine(threads_));
    });
  });
  // Returned as it comes, without json_text, unlike the other endpoints' answers.
  return timeline_json(view, width, answer.groups);
}

std::string Api::samples(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  QueryOptions selection_options;
  selection_options.add_selection_to(options.command);
  std::size_t limit = kDefaultListedSamples;
  options.command.add_option("--limit", limit)->check(whole_number());
  options.parse_about_a_run(parameters);
  if (limit > kMaxListedSamples) {
    throw ApiRefusal("limit: " + std::to_string(limit) + " is above the most listed at once, " +
                     std::to_string(kMaxListedSamples));
  }
  const frontend::OpenProfile& profile = profiles_[run_index(options.run)];
  const Query selection = selection_options.query(std::span(&profile, 1));
  std::size_t matched = 0;
  std::vector<ListedSample> listed;
  clock.time([&] {
    frontend::for_each_selected_sample(
        profile, selection,
        [&](const TileSelection& tile, std::span<const frontend::SelectedStep> steps) {
          // Counts the whole selection while the list stops at the limit: with limit 5 and tiles
          // of 3 and 4 samples, 3 and then 2 are listed and matched is 7. A limit of 0 gives the
          // count alone. Both variables are changed without a lock, so this relies on tiles being
          // handed over one at a time.
          matched += tile.samples.size();
          for (std::size_t i = 0; i < tile.samples.size() && listed.size() < limit; ++i) {
            const PlacedSample& sample = tile.samples[i];
            // The steps run parallel to the tile's samples: steps[i] describes samples[i].
            const frontend::SelectedStep& step = steps[i];
            listed.push_back({.physical_tile = tile.physical_tile,
                              .offset = sample.offset,
                              .duration = sample.duration,
                              .kind = io::step_kind_name(step.kind),
                              .operation = step.operation,
                              .kernel = step.kernel,
                              .phase = step.phase,
                              .epoch = step.epoch});
          }
        });
  });
  return json_text(samples_json(matched, listed));
}

std::string Api::step(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  QueryOptions selection_options;
  selection_options.add_selection_to(options.command);
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  // Both numbers are required, so the zeros above never stand in for a missing parameter.
  options.command.add_option("--phase", phase)->required()->check(whole_number());
  options.command.add_option("--epoch", epoch)->required()->check(whole_number());
  options.parse_about_a_run(parameters);
  const frontend::OpenProfile& profile = profiles_[run_index(options.run)];
  const Query selection = selection_options.query(std::span(&profile, 1));
  // The phase and epoch are passed beside the selection rather than put into it, so the other
  // filters still narrow which samples count.
  const std::vector<StepTile> tiles =
      clock.time([&] { return step_tiles(profile, selection, phase, epoch); });
  return json_text(step_json(phase, epoch, tiles));
}

std::string Api::exchange(std::span<const ApiParameter> parameters, AnalysisClock& clock) const {
  RequestOptions options;
  QueryOptions selection_options;
  selection_options.add_selection_to(options.command);
  options.parse_about_a_run(parameters);
  const frontend::OpenProfile& profile = profiles_[run_index(options.run)];
  const Query selection = selection_options.query(std::span(&profile, 1));
  // Takes the same selection parameters as the samples and step endpoints, and lists its result
  // per tile without a limit.
  const std::vector<TileExchangeCycles> tiles =
      clock.time([&] { return selected_exchange(profile, selection); });
  return json_text(exchange_json(tiles));
}

}  // namespace norv_profile::cli
