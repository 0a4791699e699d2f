// The extension module norv_profile._core: profiles opened and analysed by the front end that
// the tool shares, with the interpreter's lock released.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <norv_profile/calibration.hpp>
#include <norv_profile/columns.hpp>
#include <norv_profile/compare.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/frontend/analyses.hpp>
#include <norv_profile/frontend/input_error.hpp>
#include <norv_profile/frontend/opening.hpp>
#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/io/kind_names.hpp>
#include <norv_profile/query_partial.hpp>

#include "loaded_profile.hpp"
#include "query_arguments.hpp"
#include "results.hpp"
#include "selected_samples.hpp"

namespace py = pybind11;

namespace norv_profile::python {
namespace {

LoadedProfile open_profile(const std::filesystem::path& path, std::size_t threads) {
  const std::string name = path.string();
  py::gil_scoped_release unlocked;
  return LoadedProfile{frontend::open_profile(name, threads), name};
}

const char* format_name(const frontend::OpenProfile& profile) {
  return profile.format() == frontend::ProfileFormat::Store ? "store" : "json";
}

// How long the engine itself took in this thread's last query: what the overhead benchmark sets
// against the call's time seen from Python.
thread_local double last_engine_seconds = 0.0;

// What Profile.query and Profile.query_partial are asked besides the selection.
struct AnswerArguments {
  std::string sort_by;
  std::optional<std::size_t> limit;
  std::size_t samples;
  bool histogram;
};

Query whole_query(const SelectionArguments& selection, const AnswerArguments& answer) {
  Query query = selection_query(selection);
  query.sort_by = frontend::parse_sort_by(answer.sort_by);
  query.limit = answer.limit;
  query.sample_limit = answer.samples;
  query.histogram = answer.histogram;
  return query;
}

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

// Registers a method of Profile that takes a query's keyword arguments, `function(self,
// selection, answer, own...)`, with its own arguments of types `Own` (named by `extra`) after
// them.
template <typename... Own, typename Function, typename... Extra>
void def_query_method(py::class_<LoadedProfile>& profile, const char* name, const char* doc,
                      Function function, Extra... extra) {
  profile.def(
      name,
      [function](const LoadedProfile& self, std::string group_by, const std::string& sort_by,
                 std::optional<std::string> kind, std::optional<std::string> kernel,
                 std::optional<std::string> operation_contains, py::object tiles, py::object phases,
                 py::object metadata, std::optional<std::string> metadata_key,
                 std::optional<std::uint64_t> at, py::object window, bool shared_clock,
                 std::optional<std::size_t> limit, std::size_t samples, bool histogram,
                 Own... own) {
        return function(
            self,
            SelectionArguments{std::move(group_by), std::move(metadata_key), std::move(kind),
                               std::move(kernel), std::move(operation_contains), std::move(tiles),
                               std::move(phases), std::move(metadata), at, std::move(window),
                               shared_clock},
            AnswerArguments{sort_by, limit, samples, histogram}, own...);
      },
      doc, py::kw_only(), py::arg("group_by") = "kernel", py::arg("sort_by") = "phase-cycles",
      py::arg("kind") = py::none(), py::arg("kernel") = py::none(),
      py::arg("operation_contains") = py::none(), py::arg("tiles") = py::none(),
      py::arg("phases") = py::none(), py::arg("metadata") = py::none(),
      py::arg("metadata_key") = py::none(), py::arg("at") = py::none(),
      py::arg("window") = py::none(), py::arg("shared_clock") = false,
      py::arg("limit") = py::none(), py::arg("samples") = 0, py::arg("histogram") = false,
      extra...);
}

// The library's calibration error raised as norv_profile.Error, as the tool reports it.
CalibrationDatabase database_of(std::variant<CalibrationDatabase, CalibrationError> result) {
  if (auto* error = std::get_if<CalibrationError>(&result)) {
    throw frontend::InputError({}, std::move(error->message));
  }
  return std::move(std::get<CalibrationDatabase>(result));
}

// Profiles given by path are opened here; those given open are Python's. Calibrated as the tool
// calibrates them, with the interpreter's lock released.
CalibrationDatabase run_calibration(const py::object& profiles, const std::string& target,
                                    const std::string& build_id, std::size_t threads) {
  std::vector<std::filesystem::path> paths;
  std::vector<const LoadedProfile*> opened;
  std::vector<py::object> kept;  // keeps the opened ones alive while the lock is released
  if (py::isinstance<py::str>(profiles) || py::hasattr(profiles, "__fspath__") ||
      !py::isinstance<py::iterable>(profiles)) {
    throw py::type_error("profiles: expected a list of profiles or paths, not one path");
  }
  for (const py::handle item : profiles) {
    if (py::isinstance<LoadedProfile>(item)) {
      opened.push_back(&item.cast<const LoadedProfile&>());
      kept.push_back(py::reinterpret_borrow<py::object>(item));
    } else {
      paths.push_back(item.cast<std::filesystem::path>());
    }
  }
  py::gil_scoped_release unlocked;
  std::vector<frontend::OpenProfile> loaded;
  loaded.reserve(paths.size());
  for (const auto& path : paths) {
    loaded.push_back(frontend::open_profile(path.string(), threads));
  }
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
py::bytes partial_bytes(const py::object& given,
                        std::optional<std::pair<std::size_t, std::size_t>> tiles) {
  std::optional<LoadedProfile> loaded;
  if (!py::isinstance<LoadedProfile>(given)) {
    loaded = open_profile(given.cast<std::filesystem::path>(), 0);
  }
  const frontend::OpenProfile& profile =
      loaded ? loaded->profile : given.cast<const LoadedProfile&>().profile;
  std::string bytes;
  {
    py::gil_scoped_release unlocked;
    std::optional<TileRange> range;
    if (tiles) {
      range = TileRange{tiles->first, tiles->second};
    }
    bytes = encode(frontend::calibration_partial_of(profile, range, "tiles"));
  }
  return py::bytes(bytes);
}

ExchangeRoleCycles role_cycles(const py::iterable& activities, std::uint64_t event_cycles) {
  std::vector<ProfileExchangeActivity> spans;
  for (const py::handle item : activities) {
    const auto [kind_name, start, end] =
        item.cast<std::tuple<std::string, std::uint32_t, std::uint32_t>>();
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

constexpr const char* kSamplesDoc =
    R"(The selected samples on the query's common timeline, as NumPy arrays.

Takes the selecting arguments of query() and group_by / metadata_key, which name the groups.
Returns a dict of equally long arrays, one entry per selected sample in profile order:
"tile" (physical tile), "position" (of the tile in the profile), "index" (of the sample in its
tile), "offset" and "duration" (clipped to the window), "kind" (codes into KIND_NAMES), "phase",
"epoch", "group" (positions into "group_names", a list of the groups' names as query() names
them). The samples are exactly those query() counts in matched_sample_count.)";

}  // namespace

void define_module(py::module_& module) {
  module.doc() = "The compiled part of norv_profile; use the package norv_profile.";

  static py::exception<frontend::InputError> error(module, "Error", PyExc_ValueError);
  // NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11's translator type takes it so
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) {
        std::rethrow_exception(thrown);
      }
    } catch (const frontend::InputError& refused) {
      // Python's arguments are keywords, spelt as the front end names them.
      error(refused.naming(refused.argument()).c_str());
    }
  });

  bind_results(module);
  // pybind11 keeps the pointer to a docstring: this one lives as long as the process.
  static const std::string query_text = query_doc();

  module.attr("KIND_NAMES") = py::tuple(py::cast(frontend::step_kind_names()));
  module.attr("GROUP_BY_NAMES") = py::tuple(py::cast(frontend::group_by_names()));
  module.attr("SORT_BY_NAMES") = py::tuple(py::cast(frontend::sort_by_names()));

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
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            for (const TileRange& group : self.profile.row_groups()) {
              ranges.emplace_back(group.first, group.last);
            }
            return ranges;
          },
          "The tile ranges [first, last) of a store's row groups; empty for JSON")
      .def(
          "samples",
          [](const LoadedProfile& self, std::string group_by, std::optional<std::string> kind,
             std::optional<std::string> kernel, std::optional<std::string> operation_contains,
             py::object tiles, py::object phases, py::object metadata,
             std::optional<std::string> metadata_key, std::optional<std::uint64_t> at,
             py::object window, bool shared_clock) {
            return selected_samples(
                self.profile,
                selection_query(SelectionArguments{
                    std::move(group_by), std::move(metadata_key), std::move(kind),
                    std::move(kernel), std::move(operation_contains), std::move(tiles),
                    std::move(phases), std::move(metadata), at, std::move(window), shared_clock}));
          },
          kSamplesDoc, py::kw_only(), py::arg("group_by") = "kernel", py::arg("kind") = py::none(),
          py::arg("kernel") = py::none(), py::arg("operation_contains") = py::none(),
          py::arg("tiles") = py::none(), py::arg("phases") = py::none(),
          py::arg("metadata") = py::none(), py::arg("metadata_key") = py::none(),
          py::arg("at") = py::none(), py::arg("window") = py::none(),
          py::arg("shared_clock") = false)
      .def(
          "exchange_cycles",
          [](const LoadedProfile& self, const std::vector<std::uint32_t>& tiles) {
            py::gil_scoped_release unlocked;
            return frontend::exchange_cycles(self.profile, {tiles.begin(), tiles.end()});
          },
          "The exchange role cycles of every exchange sample with activities, per tile, as "
          "`norv-profile exchange` gives them; only the physical tiles listed, if any.",
          py::kw_only(), py::arg("tiles") = std::vector<std::uint32_t>{})
      .def("__repr__", [](const LoadedProfile& self) {
        return "Profile(" + std::string(py::repr(py::str(self.path))) + ", format='" +
               format_name(self.profile) + "', tiles=" + std::to_string(self.profile.tile_count()) +
               ", samples=" + std::to_string(self.profile.sample_count()) + ")";
      });

  def_query_method<std::size_t>(
      profile, "query", query_text.c_str(),
      [](const LoadedProfile& self, const SelectionArguments& selection,
         const AnswerArguments& answer,
         std::size_t threads) { return run_query(self, whole_query(selection, answer), threads); },
      py::arg("threads") = 0);
  def_query_method<std::optional<std::pair<std::size_t, std::size_t>>>(
      profile, "query_partial",
      "The state of the query over the tiles `part` = (first, last) of the profile (all when "
      "None), as bytes (docs/partial-states.md): merged in the order of their tiles by "
      "merge_query_partials and finished by finish_query, the parts of a profile give what "
      "query() gives. Takes query()'s arguments but `threads`.",
      [](const LoadedProfile& self, const SelectionArguments& selection,
         const AnswerArguments& answer, std::optional<std::pair<std::size_t, std::size_t>> part) {
        return query_partial_bytes(self, whole_query(selection, answer), part);
      },
      py::arg("part") = py::none());

  module.def("open", &open_profile,
             "Opens a profile file, JSON or store as its first bytes tell, as the tool does.\n"
             "A store is checked by `threads` threads (0: the machine's). Raises "
             "norv_profile.Error with the reader's message for a file it cannot read.",
             py::arg("path"), py::arg("threads") = 0);
  module.def("calibrate", &run_calibration,
             "Per-kernel, per-metadata cycles of one kernel invocation merged over the "
             "profiles (Profile objects or paths), as `norv-profile calibrate` gives them.\n"
             "Raises norv_profile.Error when there are none or their clocks differ.",
             py::arg("profiles"), py::kw_only(), py::arg("target"), py::arg("build_id"),
             py::arg("threads") = 0);
  module.def(
      "_starts_store",
      [](const std::filesystem::path& path) { return frontend::starts_store_file(path.string()); },
      "Whether the file at the path starts as a store does (and not as JSON).", py::arg("path"));
  module.def("calibration_partial", &partial_bytes,
             "The calibration's exact state part-way, as bytes (docs/partial-states.md): of a "
             "profile (a Profile or a path), or of the tiles [first, last) of a store given as "
             "`tiles`. Parts merge in any order with merge_calibration_partials, and "
             "finish_calibration makes the database calibrate() gives of them all.",
             py::arg("profile"), py::kw_only(), py::arg("tiles") = py::none());
  module.def(
      "merge_calibration_partials",
      [](const std::vector<py::bytes>& parts) {
        std::vector<std::string> given(parts.begin(), parts.end());
        std::string merged;
        {
          py::gil_scoped_release unlocked;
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
        return database_of(finish(decode_calibration_partial(bytes), target, build_id));
      },
      "The database of a merged state: what calibrate() gives of the same profiles.",
      py::arg("state"), py::kw_only(), py::arg("target"), py::arg("build_id"));
  module.def(
      "merge_query_partials",
      [](const std::vector<py::bytes>& parts) {
        std::vector<std::string> given(parts.begin(), parts.end());
        if (given.empty()) {
          throw py::value_error("parts: no query state to merge");
        }
        std::string merged;
        {
          py::gil_scoped_release unlocked;
          QueryPartial state = decode_query_partial(given.front());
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
        py::gil_scoped_release unlocked;
        return finish(decode_query_partial(bytes));
      },
      "The QueryReport of a merged state that holds every tile: what query() gives.",
      py::arg("state"));
  module.def(
      "compare_reports",
      [](const QueryReport& base, const QueryReport& candidate, const std::string& sort_by) {
        const SortBy order = frontend::parse_sort_by(sort_by);
        py::gil_scoped_release unlocked;
        return compare_reports(base, candidate, order);
      },
      "The groups of two answers of the same query side by side, largest change of `sort_by` "
      "first: a list of GroupComparison. Compare answers without a limit.",
      py::arg("base"), py::arg("candidate"), py::kw_only(), py::arg("sort_by") = "phase-cycles");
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

PYBIND11_MODULE(_core, module) {
  norv_profile::python::define_module(module);
}
