/*
 * Turns the keyword arguments of a Python call into a Query, or raises an error that names the
 * wrong keyword. A Keywords object comes first: its constructor refuses names the method does not
 * take, and get() then hands out the raw Python values. filter_query and selection_query read
 * those values one by one and pass them to checked conversions, which test the Python type before
 * they cast, or on to the front end's parsers. The name lists and the reads in these two functions
 * have to agree, because a name that is listed but not read would be ignored without an error.
 */
#include "query_arguments.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include <pybind11/stl/filesystem.h>

#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/frontend/selection_texts.hpp>

namespace py = pybind11;

namespace norv_profile::python {
namespace {

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names) {
    text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text;
}

// "1,4,8-15" as the tool reads it, or any iterable of numbers (a range, a list, a set).
std::set<std::uint32_t> number_set(std::string_view argument, const py::object& value) {
  // A str is itself iterable, so it has to be taken first: the loop below would split "1,4" into
  // characters, and whole_number would refuse "1" as no integer.
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    return frontend::parse_number_list(text, argument);
  }
  if (!py::isinstance<py::iterable>(value)) {
    throw py::type_error(std::string(argument) +
                         ": expected a text like \"1,4,8-15\" or an iterable of integers, got " +
                         type_name(value));
  }
  // The set drops duplicates and sorts, so [3, 1, 3] becomes {1, 3}. whole_number caps each item
  // at 4294967295, so the narrowing to 32 bits loses nothing.
  std::set<std::uint32_t> numbers;
  for (const py::handle item : value) {
    numbers.insert(static_cast<std::uint32_t>(
        whole_number(argument, item, std::numeric_limits<std::uint32_t>::max())));
  }
  return numbers;
}

MetadataFilter metadata_filter(const py::handle& item) {
  if (!py::isinstance<py::str>(item)) {
    throw py::type_error("metadata: expected texts \"NAME\" or \"NAME=VALUE\", got " +
                         type_name(item));
  }
  const std::string text = item.cast<std::string>();
  return frontend::parse_metadata_filter(text);
}

std::vector<MetadataFilter> metadata_filters(const py::object& value) {
  std::vector<MetadataFilter> filters;
  // A str and a dict are iterable too, so both are tested before the general case. Iterating over
  // a dict would yield its names alone and lose the wanted values.
  if (py::isinstance<py::str>(value)) {
    filters.push_back(metadata_filter(value));
  } else if (py::isinstance<py::dict>(value)) {
    // {name: value}, None for any value. Metadata values are texts in the profile: a number
    // would never match one, so it is refused rather than turned into a text.
    for (const auto [name, wanted] : py::reinterpret_borrow<py::dict>(value)) {
      if (!py::isinstance<py::str>(name)) {
        throw py::type_error("metadata: the names of a dict must be texts, got " + type_name(name));
      }
      const auto key = name.cast<std::string>();
      if (!wanted.is_none() && !py::isinstance<py::str>(wanted)) {
        throw py::type_error("metadata: the value of \"" + key +
                             "\" must be a text or None (any value), got " + type_name(wanted));
      }
      // The name goes into the filter whole, without parse_metadata_filter, so an "=" in it splits
      // nothing. {"layer": None, "pass": "fwd"} gives two filters, the first without a value and
      // the second with "fwd".
      filters.push_back(MetadataFilter{
          .name = key,
          .value = wanted.is_none() ? std::nullopt
                                    : std::optional<std::string>(wanted.cast<std::string>())});
    }
  } else if (py::isinstance<py::iterable>(value)) {
    for (const py::handle item : value) {
      filters.push_back(metadata_filter(item));
    }
  } else {
    throw py::type_error(
        "metadata: expected \"NAME[=VALUE]\", an iterable of those, or a dict, got " +
        type_name(value));
  }
  return filters;
}

// (from, to) with None for an open end, as --from and --to default.
TimeWindow time_window(const py::object& value) {
  // A str counts as a sequence, and "ab" would even have the right length, hence its own test. A
  // set or a generator is no sequence and is refused before len() is asked.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
      py::len(value) != 2) {
    throw py::value_error("window: expected (from, to), either of them None for an open end");
  }
  const auto bounds = py::reinterpret_borrow<py::sequence>(value);
  constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
  const TimeWindow window{
      .from = bounds[0].is_none() ? 0 : whole_number("window", bounds[0], kEnd),
      .to = bounds[1].is_none() ? kEnd : whole_number("window", bounds[1], kEnd)};
  // The end is exclusive, so equal bounds would select nothing: (5, 5) is refused like (6, 5), and
  // so is (None, 0), whose open start becomes 0.
  if (window.from >= window.to) {
    throw py::value_error("window: " + std::to_string(window.from) + " is not below " +
                          std::to_string(window.to) + ": the window [" +
                          std::to_string(window.from) + ", " + std::to_string(window.to) +
                          ") would be empty");
  }
  return window;
}

}  // namespace

Keywords::Keywords(std::string_view method, const py::args& positional, const py::kwargs& given,
                   const std::vector<std::string_view>& accepted, const DeclinedKeywords& declined)
    : given_(given) {
  if (!positional.empty()) {
    throw py::type_error(std::string(method) +
                         "() takes keyword arguments only: " + joined(accepted));
  }
  // Keywords are checked in the order of the call, so the first wrong one is reported. The
  // declined names are looked up before the accepted ones, so their reason wins over the "unknown"
  // message.
  for (const auto [name, value] : given) {
    const auto key = name.cast<std::string>();
    if (std::find(declined.names.begin(), declined.names.end(), key) != declined.names.end()) {
      throw py::type_error(std::string(method) + "() does not take " + key + ": " +
                           std::string(declined.reason));
    }
    if (std::find(accepted.begin(), accepted.end(), key) == accepted.end()) {
      throw py::type_error(std::string(method) + "() got an unknown keyword argument \"" + key +
                           "\"; it takes " + joined(accepted));
    }
  }
}

// An explicit None and an absent keyword look the same to the caller. The key is built from
// pointer and length because a string_view need not end in a null character.
py::object Keywords::get(std::string_view name) const {
  const py::str key(name.data(), name.size());
  return given_.contains(key) ? py::object(given_[key]) : py::object(py::none());
}

// Built on the first call and kept for the rest of the program, so the reference stays valid. A
// new filter needs its name here and its read in filter_query.
const std::vector<std::string_view>& filter_keywords() {
  static const std::vector<std::string_view> names = {"kind",  "kernel", "operation_contains",
                                                      "tiles", "phases", "metadata",
                                                      "at",    "window", "shared_clock"};
  return names;
}

const std::vector<std::string_view>& selection_keywords() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"group_by", "metadata_key"};
    all.insert(all.end(), filter_keywords().begin(), filter_keywords().end());
    return all;
  }();
  return names;
}

std::string type_name(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// Any integer, NumPy's among them (whatever has __index__), but not a bool.
std::uint64_t whole_number(std::string_view argument, const py::handle& value,
                           std::uint64_t maximum) {
  // A Python bool is an int and has __index__, so it needs its own test. A float such as 3.0 has
  // no __index__ and is refused instead of being rounded.
  if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__")) {
    throw py::type_error(std::string(argument) + ": expected an integer, got " + type_name(value));
  }
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over without counting it
  // again. A null result means __index__ failed with a Python error set, which is passed on.
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) {
    throw py::error_already_set();
  }
  // The range is compared between Python integers, which have no size limit, so -1 or 2**70 gets
  // this message and never reaches the cast to 64 bits.
  if (number < py::int_(0) || number > py::int_(maximum)) {
    throw py::value_error(std::string(argument) + ": " + std::string(py::str(py::handle(number))) +
                          " is not a whole number from 0 to " + std::to_string(maximum));
  }
  return number.cast<std::uint64_t>();
}

std::optional<std::string> optional_text(std::string_view argument, const py::handle& value) {
  if (value.is_none()) {
    return std::nullopt;
  }
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(argument) + ": expected a text, got " + type_name(value));
  }
  return value.cast<std::string>();
}

std::string required_text(std::string_view argument, const py::handle& value) {
  if (value.is_none()) {
    throw py::type_error(std::string(argument) + ": required, a text");
  }
  // optional_text returns an empty optional for None alone, and None has been refused above, so
  // there is a text to dereference.
  return *optional_text(argument, value);
}

std::filesystem::path path_argument(std::string_view argument, const py::handle& value,
                                    std::string_view expected) {
  if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__")) {
    throw py::type_error(std::string(argument) + ": expected " + std::string(expected) + ", got " +
                         type_name(value));
  }
  return value.cast<std::filesystem::path>();
}

// True or False, NumPy's among them; not a number, which would more likely be a mistake.
bool flag(std::string_view argument, const py::handle& value) {
  // An absent keyword arrives as None and so means False. The integers 0 and 1 fail the type test
  // below.
  if (value.is_none()) {
    return false;
  }
  if (!py::isinstance<py::bool_>(value) &&
      type_name(value) != "bool_") {  // numpy.bool_ is no Python bool
    throw py::type_error(std::string(argument) + ": expected True or False, got " +
                         type_name(value));
  }
  return PyObject_IsTrue(value.ptr()) == 1;
}

// Starts from a default Query and sets tiles, phases, metadata, at and window just when they are
// given, so None leaves those defaults alone. The reads run in a fixed order, which decides the
// error raised when several values are wrong.
Query filter_query(const Keywords& keywords) {
  Query query;
  if (const auto kind = optional_text("kind", keywords.get("kind"))) {
    query.kind = frontend::parse_step_kind(*kind);
  }
  query.kernel = optional_text("kernel", keywords.get("kernel"));
  query.operation_contains =
      optional_text("operation_contains", keywords.get("operation_contains"));
  if (const py::object tiles = keywords.get("tiles"); !tiles.is_none()) {
    query.tiles = number_set("tiles", tiles);
  }
  if (const py::object phases = keywords.get("phases"); !phases.is_none()) {
    query.phases = number_set("phases", phases);
  }
  if (const py::object metadata = keywords.get("metadata"); !metadata.is_none()) {
    query.metadata = metadata_filters(metadata);
  }
  if (const py::object at = keywords.get("at"); !at.is_none()) {
    query.at_offset = whole_number("at", at, std::numeric_limits<std::uint64_t>::max());
  }
  if (const py::object window = keywords.get("window"); !window.is_none()) {
    query.window = time_window(window);
  }
  query.shared_clock = flag("shared_clock", keywords.get("shared_clock"));
  return query;
}

Query selection_query(const Keywords& keywords) {
  // The grouping before the filters: of several wrong keywords, the first one listed is named.
  const GroupBy group_by = frontend::parse_group_by(
      optional_text("group_by", keywords.get("group_by")).value_or("kernel"));
  std::optional<std::string> metadata_key =
      optional_text("metadata_key", keywords.get("metadata_key"));
  Query query = filter_query(keywords);
  query.group_by = group_by;
  query.metadata_key = std::move(metadata_key);
  // The check takes the whole query, so it has to follow both assignments above; filter_query
  // knows nothing of the grouping.
  frontend::check_metadata_key(query);
  return query;
}

}  // namespace norv_profile::python
