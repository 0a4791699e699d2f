// The extension module norv_profile._core: profiles opened and analysed by the front end that
// the tool shares, with the interpreter's lock released.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/compare.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/frontend/input_error.hpp>
#include <norv_profile/frontend/opening.hpp>
#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/frontend/version.hpp>
#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/query_partial.hpp>

#include "loaded_profile.hpp"
#include "query_arguments.hpp"
#include "results.hpp"
#include "selected_samples.hpp"

namespace py = pybind11;

namespace norv_profile::python {
namespace {

// The name is taken from the path first, so that the reading and checking of the file needs
// nothing from Python and other Python threads can run meanwhile. The lock comes back when
// `unlocked` is destroyed, also when the front end throws, so an exception is turned into a Python
// one with the lock held.
LoadedProfile open_profile(const std::filesystem::path& path, std::size_t threads) {
  const std::string name = path.string();
  py::gil_scoped_release unlocked;
  return LoadedProfile{frontend::open_profile(name, threads), name};
}

// A profile that is not a store reads as "json", so a further format would need its own case here.
const char* format_name(const frontend::OpenProfile& profile) {
  return profile.format() == frontend::ProfileFormat::Store ? "store" : "json";
}

// How long the engine itself took in this thread's last query: what the overhead benchmark sets
// against the call's time seen from Python.
thread_local double last_engine_seconds = 0.0;

// What Profile.query and Profile.query_partial are asked besides the selection.
const std::vector<std::string_view> kAnswerKeywords = {"sort_by", "limit", "samples", "histogram"};

// Builds on selection_query() and adds what shapes the answer. A keyword left out or given as None
// keeps the default of Query, except sort_by, which falls back to "phase-cycles" here. It reads
// Python objects, so it has to run before the lock is released; run_query() and
// query_partial_bytes() take the finished Query for that reason.
Query whole_query(const Keywords& keywords) {
  Query query = selection_query(keywords);
  query.sort_by = frontend::parse_sort_by(
      optional_text("sort_by", keywords.get("sort_by")).value_or("phase-cycles"));
  constexpr auto kMost = std::numeric_limits<std::size_t>::max();
  if (const py::object limit = keywords.get("limit"); !limit.is_none()) {
    query.limit = whole_number("limit", limit, kMost);
  }
  if (const py::object samples = keywords.get("samples"); !samples.is_none()) {
    query.sample_limit = whole_number("samples", samples, kMost);
  }
  query.histogram = flag("histogram", keywords.get("histogram"));
  return query;
}

// Threads that analyse a store; 0, the default, is the machine's.
std::size_t thread_count(const Keywords& keywords) {
  const py::object threads = keywords.get("threads");
  return threads.is_none()
             ? 0
             : whole_number("threads", threads, std::numeric_limits<std::size_t>::max());
}

// A balance is by step: what groups, orders, cuts or lists the groups of a query means nothing
// to it, and taken silently `limit` would read as a cut of the steps.
const DeclinedKeywords kNotForBalance = {
    .names = {"group_by", "metadata_key", "sort_by", "limit", "samples", "histogram"},
    .reason =
        "a balance is by step, so query()'s grouping, order, limit, listed samples and "
        "histogram do not apply (steps, kernels and tiles_listed cut its lists)"};

// Built once when the module is loaded. The elements are views, so a name added here must be a
// literal or other text that lives as long as the process.
const std::vector<std::string_view> kBalanceKeywords = [] {
  std::vector<std::string_view> names = filter_keywords();
  names.insert(names.end(), {"steps", "kernels", "tiles_listed", "threads"});
  return names;
}();

// Pairs each keyword with the field it sets, and a limit that is not given keeps the default of
// BalanceLimits. The keyword for limits.tiles is `tiles_listed`, because `tiles` already selects
// which tiles are analysed.
BalanceLimits balance_limits(const Keywords& keywords) {
  BalanceLimits limits;
  constexpr auto kMost = std::numeric_limits<std::size_t>::max();
  for (const auto& [name, limit] :
       {std::pair{"steps", &limits.steps}, std::pair{"kernels", &limits.kernels},
        std::pair{"tiles_listed", &limits.tiles}}) {
    if (const py::object given = keywords.get(name); !given.is_none()) {
      *limit = whole_number(name, given, kMost);
    }
  }
  return limits;
}

// Takes only C++ values, which the caller has read from the keywords beforehand: past the first
// line no Python object may be touched.
BalanceReport run_balance(const LoadedProfile& loaded, const Query& selection, BalanceLimits limits,
                          std::size_t threads) {
  py::gil_scoped_release unlocked;
  return frontend::balance_profile(loaded.profile, selection, limits, threads);
}

// The keywords a method takes: the selection's, the answer's, then its own.
std::vector<std::string_view> keywords_of(bool with_answer, std::vector<std::string_view> own) {
  std::vector<std::string_view> names = selection_keywords();
  if (with_answer) {
    names.insert(names.end(), kAnswerKeywords.begin(), kAnswerKeywords.end());
  }
  names.insert(names.end(), own.begin(), own.end());
  return names;
}

// (first, last) of a profile's tiles, or None for all of them.
std::optional<std::pair<std::size_t, std::size_t>> tile_part(std::string_view argument,
                                                             const py::object& value) {
  if (value.is_none()) {
    return std::nullopt;
  }
  // A str is a sequence too, so without its own check "12" would pass as a pair of length two. The
  // order of the tests matters as well: the length is asked only of something known to be a
  // sequence.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
      py::len(value) != 2) {
    throw py::type_error(
        std::string(argument) +
        ": expected (first, last), the tiles [first, last), or None for all, got " +
        type_name(value));
  }
  const auto bounds = py::reinterpret_borrow<py::sequence>(value);
  constexpr auto kMost = std::numeric_limits<std::size_t>::max();
  // Only the shape of the pair and each number by itself are checked here; the two bounds are not
  // compared with each other. The pair (0, 8) stands for tiles 0 to 7.
  return std::pair{static_cast<std::size_t>(whole_number(argument, bounds[0], kMost)),
                   static_cast<std::size_t>(whole_number(argument, bounds[1], kMost))};
}

// The clock starts after the lock is released and stops before it is taken back, so waiting for
// other Python threads is not counted as engine time. The result goes to a variable of this
// thread, which needs no lock. A query that throws leaves the time of the previous one in place.
QueryReport run_query(const LoadedProfile& loaded, const Query& query, std::size_t threads) {
  py::gil_scoped_release unlocked;
  const auto start = std::chrono::steady_clock::now();
  QueryReport report = frontend::query_profile(loaded.profile, query, threads);
  last_engine_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

// The encoded state of `query` over the tiles `part` (all when unset) of the profile.
py::bytes query_partial_bytes(const LoadedProfile& loaded, const Query& query,
                              std::optional<std::pair<std::size_t, std::size_t>> part) {
  // Declared outside the inner block because the two steps need opposite states of the lock: the
  // encoding runs without it, while the Python bytes object may only be created once the block has
  // ended and the lock is held again.
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    std::optional<TileRange> tiles;
    if (part) {
      tiles = TileRange{part->first, part->second};
    }
    bytes = encode(frontend::query_partial_of(loaded.profile, query, tiles));
  }
  return py::bytes(bytes);
}

// A report as Python holds it: with the query it answers, which compare_reports checks.
py::object answer_of(QueryReport report, const Query& query) {
  py::object answer = py::cast(std::move(report));
  // The report gets its own copy of the query, so the attribute stays valid after the caller's
  // Query is gone. check_same_query() looks for it under this very name, and a report without it
  // is compared unchecked.
  answer.attr("_query") = py::cast(query);
  return answer;
}

// The keywords of the query that differ between `base` and `candidate` in what selects and cuts
// the groups. What only shapes each group (listed samples, histograms) may differ, and so may
// the order when no limit cuts the groups.
std::vector<std::string> differing_keywords(const Query& base, const Query& candidate) {
  // Collects the names in the keywords' own spelling, since they end up in a message for the
  // Python user: the field at_offset is reported as "at". A new field of Query that selects or
  // cuts groups needs a line here, or answers that differ in it would be compared as if they were
  // alike.
  std::vector<std::string> names;
  const auto check = [&](bool same, const char* name) {
    if (!same) {
      names.emplace_back(name);
    }
  };
  check(base.group_by == candidate.group_by, "group_by");
  check(base.metadata_key == candidate.metadata_key, "metadata_key");
  check(base.kind == candidate.kind, "kind");
  check(base.kernel == candidate.kernel, "kernel");
  check(base.operation_contains == candidate.operation_contains, "operation_contains");
  check(base.tiles == candidate.tiles, "tiles");
  check(base.phases == candidate.phases, "phases");
  check(base.metadata == candidate.metadata, "metadata");
  check(base.at_offset == candidate.at_offset, "at");
  check(base.window == candidate.window, "window");
  check(base.shared_clock == candidate.shared_clock, "shared_clock");
  check(base.limit == candidate.limit, "limit");
  // With a limit the order decides which groups survive: the first 10 by one order need not be the
  // first 10 by another. Looking at base's limit is enough, because a limit that only the
  // candidate has is already listed by the line above.
  check(!base.limit || base.sort_by == candidate.sort_by, "sort_by");
  return names;
}

// The report held by `given`, which must be a QueryReport; `argument` names it.
const QueryReport& report_argument(const char* argument, const py::object& given) {
  // The reference returned points into the C++ object that the Python report holds, without a
  // copy. It is valid only as long as the caller keeps that Python object alive.
  if (!py::isinstance<QueryReport>(given)) {
    throw py::type_error(std::string(argument) + ": expected a QueryReport, got " +
                         type_name(given));
  }
  return given.cast<const QueryReport&>();
}

// Groups match by name only, so reports of different queries would compare group for group as
// if they were one, most of them added or removed. Reports made elsewhere (unpickled, built by
// hand) carry no query and are taken as they are.
void check_same_query(const py::object& base, const py::object& candidate) {
  if (!py::hasattr(base, "_query") || !py::hasattr(candidate, "_query")) {
    return;
  }
  const auto names = differing_keywords(base.attr("_query").cast<const Query&>(),
                                        candidate.attr("_query").cast<const Query&>());
  if (names.empty()) {
    return;
  }
  // Joins the names with a comma between them, so "kind" and "limit" become "kind, limit". The
  // error names `candidate` as the argument at fault, as base is taken for the reference.
  std::string listed;
  for (const auto& name : names) {
    listed += (listed.empty() ? "" : ", ") + name;
  }
  throw frontend::InputError("candidate",
                             "answers another query than base (they differ in " + listed +
                                 "); compare the answers of one query, without a limit");
}

// The library's calibration error raised as norv_profile.Error, as the tool reports it.
CalibrationDatabase database_of(std::variant<CalibrationDatabase, CalibrationError> result) {
  // Callers run this with the lock released, which works because it handles C++ values only: the
  // exception carries plain text and becomes a Python error after the lock is back. The error is
  // thrown without an argument name, as it concerns the profiles together. `result` is the
  // function's own, so the message or the database can be moved out.
  if (auto* error = std::get_if<CalibrationError>(&result)) {
    throw frontend::InputError({}, std::move(error->message));
  }
  return std::move(std::get<CalibrationDatabase>(result));
}

// Profiles given by path are opened here; those given open are Python's. Calibrated as the tool
// calibrates them, with the interpreter's lock released.
CalibrationDatabase run_calibration(const py::object& profiles, const py::kwargs& given) {
  // `profiles` is a parameter of its own in the binding, so the remaining arguments can only be
  // keywords and an empty tuple stands for the positional ones. Everything is read from Python
  // before the lock is released, including the items of the iterable.
  const Keywords keywords("calibrate", py::args(), given, {"target", "build_id", "threads"});
  const std::string target = required_text("target", keywords.get("target"));
  const std::string build_id = required_text("build_id", keywords.get("build_id"));
  const std::size_t threads = thread_count(keywords);
  std::vector<std::filesystem::path> paths;
  std::vector<const LoadedProfile*> opened;
  std::vector<py::object> kept;  // keeps the opened ones alive while the lock is released
  // A str can be iterated, so one path given by mistake would be taken as a list of one-letter
  // paths. Path objects are caught by __fspath__, and what cannot be iterated at all gets the same
  // message.
  if (py::isinstance<py::str>(profiles) || py::hasattr(profiles, "__fspath__") ||
      !py::isinstance<py::iterable>(profiles)) {
    throw py::type_error("profiles: expected a list of profiles or paths, not one path");
  }
  for (const py::handle item : profiles) {
    if (py::isinstance<LoadedProfile>(item)) {
      opened.push_back(&item.cast<const LoadedProfile&>());
      // The iterable may be a generator, whose items nobody else holds once the loop moves on, and
      // the pointer stored above would then dangle. `kept` is declared before `unlocked`, so it is
      // destroyed after the lock is taken back, as giving up Python references requires.
      kept.push_back(py::reinterpret_borrow<py::object>(item));
    } else {
      paths.push_back(path_argument("profiles", item, "Profile objects or paths"));
    }
  }
  py::gil_scoped_release unlocked;
  std::vector<frontend::OpenProfile> loaded;
  loaded.reserve(paths.size());
  for (const auto& path : paths) {
    loaded.push_back(frontend::open_profile(path.string(), threads));
  }
  // Pointers into `loaded` are taken only after it has stopped growing, since a reallocation would
  // invalidate them. Profiles given open come first and those given by path after them, so a mixed
  // list [path, Profile] is passed on as the Profile, then the path.
  std::vector<const frontend::OpenProfile*> all;
  all.reserve(opened.size() + loaded.size());
  for (const LoadedProfile* profile : opened) {
    all.push_back(&profile->profile);
  }
  for (const frontend::OpenProfile& profile : loaded) {
    all.push_back(&profile);
  }
  return database_of(frontend::calibrate(all, target, build_id, threads));
}

// The encoded state of a profile, or of the tiles [first, last) of a store.
py::bytes partial_bytes(const py::object& given, const py::kwargs& arguments) {
  const Keywords keywords("calibration_partial", py::args(), arguments, {"tiles"});
  std::optional<TileRange> range;
  if (const py::object tiles = keywords.get("tiles"); !tiles.is_none()) {
    // The same test as in tile_part(): text is refused although it is a sequence, and the length
    // is asked last. Without `tiles` the range stays unset, which stands for the whole profile.
    if (!py::isinstance<py::sequence>(tiles) || py::isinstance<py::str>(tiles) ||
        py::len(tiles) != 2) {
      throw py::type_error("tiles: expected (first, last), got " + type_name(tiles));
    }
    const auto pair = py::reinterpret_borrow<py::sequence>(tiles);
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    range = TileRange{whole_number("tiles", pair[0], kMost), whole_number("tiles", pair[1], kMost)};
  }
  // Owns the profile when it is opened here and stays empty when an open one was given. It has to
  // outlive `profile` below, which refers either into it or into the Python object and copies
  // neither.
  std::optional<LoadedProfile> loaded;
  if (!py::isinstance<LoadedProfile>(given)) {
    // open_profile() releases the lock itself, so this call must stay outside the unlocked block
    // further down: releasing a lock that is not held is an error.
    loaded = open_profile(path_argument("profile", given, "a Profile or a path"), 0);
  }
  const frontend::OpenProfile& profile =
      loaded ? loaded->profile : given.cast<const LoadedProfile&>().profile;
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = encode(frontend::calibration_partial_of(profile, range, "tiles"));
  }
  return py::bytes(bytes);
}

// Turns Python tuples into C++ spans one by one and stops at the first bad item, so no result is
// given for part of the input. The lock is kept throughout, as nearly all the work before the last
// line reads Python objects.
ExchangeRoleCycles role_cycles(const py::object& activities, const py::object& event) {
  const std::uint64_t event_cycles =
      whole_number("event_cycles", event, std::numeric_limits<std::uint64_t>::max());
  if (!py::isinstance<py::iterable>(activities) || py::isinstance<py::str>(activities)) {
    throw py::type_error("activities: expected an iterable of (kind, start, end), got " +
                         type_name(activities));
  }
  std::vector<ProfileExchangeActivity> spans;
  for (const py::handle item : activities) {
    // Every accepted item adds exactly one span, so the number of spans is also the position of
    // the item being read: a bad third item is reported as "activities[2]".
    const std::string at = "activities[" + std::to_string(spans.size()) + "]";
    if (!py::isinstance<py::sequence>(item) || py::isinstance<py::str>(item)) {
      throw py::type_error(at + ": expected (kind, start, end), got " + type_name(item));
    }
    if (py::len(item) != 3) {
      throw py::type_error(at + ": expected (kind, start, end), got " +
                           std::to_string(py::len(item)) + " items");
    }
    const auto fields = py::reinterpret_borrow<py::sequence>(item);
    const std::string kind_name = required_text(at + " kind", fields[0]);
    // Cycles are 32-bit readings. This bound, handed to whole_number(), is what lets the casts
    // below keep the value; with a larger one a cast would silently drop the upper bits. The
    // event's own length is allowed the full 64 bits.
    constexpr std::uint64_t kCycle = std::numeric_limits<std::uint32_t>::max();
    const auto start = static_cast<std::uint32_t>(whole_number(at + " start", fields[1], kCycle));
    const auto end = static_cast<std::uint32_t>(whole_number(at + " end", fields[2], kCycle));
    const auto kind = io::activity_kind_from_name(kind_name);
    if (!kind) {
      throw py::value_error("activities: unknown activity kind \"" + kind_name +
                            "\" (one of \"send\", \"receive\", \"partner_busy\")");
    }
    spans.push_back({*kind, start, end});
  }
  return exchange_role_cycles(spans, event_cycles);
}

// The names each argument takes, from the tables the front end parses them with.
std::string query_doc() {
  // Line breaks and leading spaces inside the raw string are part of the text that help() shows,
  // so its lines must stay at the left margin whatever the indentation of the code around them.
  return "Groups the selected samples and summarises each group.\n\n"
         "The arguments mean what the options of `norv-profile query` of the same names mean:\n"
         "group_by   " +
         frontend::quoted_names(frontend::group_by_names()) +
         " (\"metadata\" with metadata_key)\n"
         "sort_by    " +
         frontend::quoted_names(frontend::sort_by_names()) +
         "\n"
         "kind       a step kind: " +
         frontend::quoted_names(frontend::step_kind_names()) +
         "\n"
         R"(kernel, operation_contains   texts
tiles, phases   "1,4,8-15" or an iterable of integers
metadata   "NAME" or "NAME=VALUE", an iterable of those, or a dict {name: value or None}
at         a cycle of the common timeline: only samples running at it
window     (from, to): clips the samples to [from, to); None for an open end
shared_clock   keep the initial entry span all tiles share
limit      at most this many groups; samples: list the N longest selected samples
histogram  fill each group's histogram
threads    threads that analyse a store (0: the machine's)

Returns a QueryReport. The interpreter's lock is released while the query runs.)";
}

std::string balance_doc() {
  // The refused keywords and the 20 rows are written out as text, apart from kNotForBalance and
  // BalanceLimits, so a change to either has to be repeated here.
  return "The balance of every step (a phase in one epoch) across the tiles: which tile sets the\n"
         "step, running which kernel, and how many cycles the other tiles lose waiting for it.\n\n"
         "Selects exactly the samples query() selects with the same arguments, placed and clipped\n"
         "as query() places them:\n"
         "kind       a step kind: " +
         frontend::quoted_names(frontend::step_kind_names()) +
         "\n"
         R"(kernel, operation_contains, tiles, phases, metadata, at, window, shared_clock   as query()
           takes them
steps, kernels, tiles_listed   how many rows report.steps, .kernels and .tiles keep (20 each);
           the sums cover every step whatever they keep
threads    threads that analyse a store (0: the machine's)

A tile's exchange and compute samples in a step are its busy cycles, its synchronization and
idle samples its waiting cycles. query()'s group_by, metadata_key, sort_by, limit, samples and
histogram raise TypeError.

Returns a BalanceReport; report.to_pandas() gives its steps as a DataFrame. The interpreter's
lock is released while it runs.)";
}

// A literal lives as long as the process, so its pointer can go to pybind11 directly, unlike the
// two texts that are put together at run time.
constexpr const char* kSamplesDoc =
    R"(The selected samples on the query's common timeline, as NumPy arrays.

Takes the selecting arguments of query() and group_by / metadata_key, which name the groups.
Returns a dict of equally long arrays, one entry per selected sample in profile order:
"tile" (physical tile), "position" (of the tile in the profile), "index" (of the sample in its
tile), "offset" and "duration" (clipped to the window), "kind" (codes into KIND_NAMES), "phase",
"epoch", "group" (positions into "group_names", a list of the groups' names as query() names
them), "operation" and "kernel" (positions into the lists "operation_names" and "kernel_names",
in order of first appearance; the kernel "" is none). The samples are exactly those query()
counts in matched_sample_count. samples_frame() gives them as a pandas DataFrame.)";

}  // namespace

void define_module(py::module_& module) {
  module.doc() = "The compiled part of norv_profile; use the package norv_profile.";

  module.attr("__version__") = std::string(frontend::kVersion);

  // Static because the translator below has no captures and can reach only objects of static
  // duration. The Python class derives from ValueError, so code that catches ValueError catches
  // this error too.
  static py::exception<frontend::InputError> error(module, "Error", PyExc_ValueError);
  // NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11's translator type takes it so
  py::register_exception_translator([](std::exception_ptr thrown) {
    // Rethrowing is the way to find out the type behind an exception_ptr. Only InputError is
    // caught: anything else leaves the translator again, and pybind11 offers it to the translators
    // registered before this one.
    try {
      if (thrown) {
        std::rethrow_exception(thrown);
      }
    } catch (const frontend::InputError& refused) {
      // Python's arguments are keywords, spelt as the front end names them.
      error(refused.naming(refused.argument()).c_str());
    }
  });

  // Comes before the functions that return these types: pybind11 writes the signatures in the
  // docstrings as each function is defined, and shows a raw C++ name for a type it does not know
  // yet.
  bind_results(module);
  // pybind11 keeps the pointer to a docstring: this one lives as long as the process.
  static const std::string query_text = query_doc();
  static const std::string balance_text = balance_doc();

  // Tuples, so that Python code cannot reorder them. The order matters to users: the "kind" array
  // of samples() holds positions in KIND_NAMES.
  module.attr("KIND_NAMES") = py::tuple(py::cast(frontend::step_kind_names()));
  module.attr("GROUP_BY_NAMES") = py::tuple(py::cast(frontend::group_by_names()));
  module.attr("SORT_BY_NAMES") = py::tuple(py::cast(frontend::sort_by_names()));

  // No constructor is bound, so Python gets a Profile from open() and not by calling the class.
  // Its properties have no setters either.
  py::class_<LoadedProfile> profile(module, "Profile",
                                    "A profile file, JSON or store; made by norv_profile.open.");
  profile
      .def_property_readonly(
          "path", [](const LoadedProfile& self) { return self.path; }, "The path it was opened by")
      .def_property_readonly(
          "format", [](const LoadedProfile& self) { return format_name(self.profile); },
          "\"json\" or \"store\"")
      .def_property_readonly("clock_hz",
                             [](const LoadedProfile& self) { return self.profile.clock_hz(); })
      .def_property_readonly("tile_count",
                             [](const LoadedProfile& self) { return self.profile.tile_count(); })
      .def_property_readonly("sample_count",
                             [](const LoadedProfile& self) { return self.profile.sample_count(); })
      .def_property_readonly(
          "row_groups",
          [](const LoadedProfile& self) {
            // TileRange is turned into plain pairs, which Python sees as a list of tuples: a group
            // with first 0 and last 64 becomes (0, 64).
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            for (const TileRange& group : self.profile.row_groups()) {
              ranges.emplace_back(group.first, group.last);
            }
            return ranges;
          },
          "The tile ranges [first, last) of a store's row groups; empty for JSON")
      .def(
          "samples",
          [](const LoadedProfile& self, const py::args& positional, const py::kwargs& given) {
            // The method takes any arguments at all, and Keywords holds them against the names
            // allowed here. Those are the selection's alone: neither the options that shape an
            // answer nor `threads` are among them.
            const Keywords keywords("samples", positional, given, selection_keywords());
            return selected_samples(self.profile, selection_query(keywords));
          },
          kSamplesDoc)
      .def(
          "exchange_cycles",
          [](const LoadedProfile& self, const std::vector<std::uint32_t>& tiles) {
            // pybind11 has already converted the list to a C++ vector, so the lock can go at once.
            // The result becomes a Python object after the lambda has returned and the lock is
            // held again.
            py::gil_scoped_release unlocked;
            return frontend::exchange_cycles(self.profile, {tiles.begin(), tiles.end()});
          },
          "The exchange role cycles of every exchange sample with activities, per tile, as "
          "`norv-profile exchange` gives them; only the physical tiles listed, if any.",
          py::kw_only(), py::arg("tiles") = std::vector<std::uint32_t>{})
      .def("__repr__", [](const LoadedProfile& self) {
        // Python's own repr quotes and escapes the path, so a quote or backslash in it still reads
        // as a valid string: Profile('run.json', format='json', tiles=2, samples=9).
        return "Profile(" + std::string(py::repr(py::str(self.path))) + ", format='" +
               format_name(self.profile) + "', tiles=" + std::to_string(self.profile.tile_count()) +
               ", samples=" + std::to_string(self.profile.sample_count()) + ")";
      });

  profile.def(
      "query",
      [](const LoadedProfile& self, const py::args& positional, const py::kwargs& given) {
        const Keywords keywords("query", positional, given, keywords_of(true, {"threads"}));
        const Query query = whole_query(keywords);
        // The keywords, including `threads`, are evaluated before run_query() is entered and thus
        // while the lock is held. The same Query then goes along with the report, for
        // compare_reports().
        return answer_of(run_query(self, query, thread_count(keywords)), query);
      },
      query_text.c_str());
  profile.def(
      "query_partial",
      [](const LoadedProfile& self, const py::args& positional, const py::kwargs& given) {
        // `part` takes the place of `threads` here, so a call that passes `threads` names a
        // keyword that is not in the list.
        const Keywords keywords("query_partial", positional, given, keywords_of(true, {"part"}));
        return query_partial_bytes(self, whole_query(keywords),
                                   tile_part("part", keywords.get("part")));
      },
      "The state of the query over the tiles `part` = (first, last) of the profile (all when "
      "None), as bytes (docs/partial-states.md): merged in the order of their tiles by "
      "merge_query_partials and finished by finish_query, the parts of a profile give what "
      "query() gives. Takes query()'s arguments but `threads`.");

  profile.def(
      "balance",
      [](const LoadedProfile& self, const py::args& positional, const py::kwargs& given) {
        const Keywords keywords("balance", positional, given, kBalanceKeywords, kNotForBalance);
        // Reads the selection with filter_query() and not whole_query(), as there is no grouping,
        // order or limit to read: those names are in kNotForBalance, with the reason to give for
        // refusing them.
        const Query selection = filter_query(keywords);
        return run_balance(self, selection, balance_limits(keywords), thread_count(keywords));
      },
      balance_text.c_str());

  module.def("open", &open_profile,
             "Opens a profile file, JSON or store as its first bytes tell, as the tool does.\n"
             "A store is checked by `threads` threads (0: the machine's). Raises "
             "norv_profile.Error with the reader's message for a file it cannot read.",
             py::arg("path"), py::arg("threads") = 0);
  // Only `profiles` is declared to pybind11. The keywords target, build_id and threads arrive in
  // the kwargs and are read by run_calibration(), so a change to them is made there.
  module.def("calibrate", &run_calibration,
             "Per-kernel, per-metadata cycles of one kernel invocation merged over the "
             "profiles (Profile objects or paths), as `norv-profile calibrate` gives them.\n"
             "Raises norv_profile.Error when there are none or their clocks differ.",
             py::arg("profiles"));
  module.def(
      "_starts_store",
      [](const std::filesystem::path& path) { return frontend::starts_store_file(path.string()); },
      "Whether the file at the path starts as a store does (and not as JSON).", py::arg("path"));
  module.def("calibration_partial", &partial_bytes,
             "The calibration's exact state part-way, as bytes (docs/partial-states.md): of a "
             "profile (a Profile or a path), or of the tiles [first, last) of a store given as "
             "`tiles`. Parts merge in any order with merge_calibration_partials, and "
             "finish_calibration makes the database calibrate() gives of them all.",
             py::arg("profile"));
  module.def(
      "merge_calibration_partials",
      [](const std::vector<py::bytes>& parts) {
        // Copies the contents while the lock is held, since decoding runs without it and must not
        // read Python's bytes objects.
        std::vector<std::string> given(parts.begin(), parts.end());
        std::string merged;
        {
          py::gil_scoped_release unlocked;
          // Merging starts from an empty state, so an empty list is accepted and gives the
          // encoding of that empty state. merge_query_partials below has no such start and refuses
          // an empty list.
          CalibrationPartial state;
          for (const auto& part : given) {
            merge(state, decode_calibration_partial(part));
          }
          merged = encode(state);
        }
        return py::bytes(merged);
      },
      "The states of calibration_partial (bytes) merged into one. Raises ValueError for bytes "
      "that are not such a state.",
      py::arg("parts"));
  module.def(
      "finish_calibration",
      [](const py::bytes& state, const std::string& target, const std::string& build_id) {
        std::string bytes = state;
        py::gil_scoped_release unlocked;
        // Both decoding and finishing may throw here without the lock; it is taken back as the
        // exception leaves the lambda, before it becomes a Python error.
        return database_of(finish(decode_calibration_partial(bytes), target, build_id));
      },
      "The database of a merged state: what calibrate() gives of the same profiles.",
      py::arg("state"), py::kw_only(), py::arg("target"), py::arg("build_id"));
  module.def(
      "merge_query_partials",
      [](const std::vector<py::bytes>& parts) {
        std::vector<std::string> given(parts.begin(), parts.end());
        // The merge is seeded with the first part, which therefore has to exist: front() of an
        // empty vector is undefined.
        if (given.empty()) {
          throw py::value_error("parts: no query state to merge");
        }
        std::string merged;
        {
          py::gil_scoped_release unlocked;
          QueryPartial state = decode_query_partial(given.front());
          // Starts at the second part, as the first is already the state. Parts are added strictly
          // from left to right, so for A, B, C the state holds A, then A and B, then all three;
          // the order given by the caller is the order of the tiles.
          for (std::size_t at = 1; at < given.size(); ++at) {
            merge(state, decode_query_partial(given[at]));
          }
          merged = encode(state);
        }
        return py::bytes(merged);
      },
      "The states of query_partial (bytes) of one query over parts of one profile that follow "
      "each other, merged in their order. Raises ValueError for bytes that are not such states "
      "or parts that do not follow.",
      py::arg("parts"));
  module.def(
      "finish_query",
      [](const py::bytes& state) {
        std::string bytes = state;
        // Both are optional so that they can be declared here, filled in the unlocked block and
        // still be there after it, when answer_of() needs the lock to build Python objects.
        std::optional<Query> query;
        std::optional<QueryReport> report;
        {
          py::gil_scoped_release unlocked;
          QueryPartial decoded = decode_query_partial(bytes);
          // Has to come before finish(), which is given the decoded state by move and may leave
          // nothing in it to read the query from.
          query = decoded.query();
          report = finish(std::move(decoded));
        }
        return answer_of(std::move(*report), *query);
      },
      "The QueryReport of a merged state that holds every tile: what query() gives.",
      py::arg("state"));
  module.def(
      "compare_reports",
      [](const py::object& base, const py::object& candidate, const std::string& sort_by) {
        // Both references point into the Python reports, which the parameters keep alive for the
        // whole call, so they can still be used after the lock is released. The steps up to the
        // release need it: the type checks and the comparison of the queries read Python
        // attributes.
        const QueryReport& base_report = report_argument("base", base);
        const QueryReport& candidate_report = report_argument("candidate", candidate);
        check_same_query(base, candidate);
        const SortBy order = frontend::parse_sort_by(sort_by);
        py::gil_scoped_release unlocked;
        return compare_reports(base_report, candidate_report, order);
      },
      "The groups of two answers of the same query side by side, largest change of `sort_by` "
      "first: a list of GroupComparison. Raises norv_profile.Error for answers of different "
      "queries (their selection, grouping or limit), whose groups would not match; compare "
      "answers without a limit.",
      py::arg("base"), py::arg("candidate"), py::kw_only(), py::arg("sort_by") = "phase-cycles");
  // Reads the value of the calling thread, so it has to be called from the thread that ran the
  // query. It is 0.0 on a thread that has not completed one, and Profile.query_partial and
  // Profile.balance do not change it.
  module.def(
      "_last_engine_seconds", [] { return last_engine_seconds; },
      "Seconds the engine took in this thread's last Profile.query, without the binding "
      "around it (for python/bench/query_overhead.py).");
  module.def("exchange_role_cycles", &role_cycles,
             "Splits cycles 0 to event_cycles of one exchange event by role. `activities` is an "
             "iterable of (kind, start, end), kind one of \"send\", \"receive\", "
             "\"partner_busy\", end exclusive.",
             py::arg("activities"), py::arg("event_cycles"));
}

}  // namespace norv_profile::python

// The name has to match the file name of the built extension, because Python's import looks for an
// initialisation function named after it.
PYBIND11_MODULE(_core, module) {
  norv_profile::python::define_module(module);
}
