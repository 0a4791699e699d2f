#include "query_arguments.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include <norv_profile/frontend/option_words.hpp>
#include <norv_profile/frontend/selection_texts.hpp>

namespace py = pybind11;

namespace norv_profile::python {
namespace {

// Any integer, NumPy's among them (whatever has __index__), but not a bool.
std::uint64_t whole_number(std::string_view argument, const py::handle& value,
                           std::uint64_t maximum) {
  if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__")) {
    throw py::type_error(std::string(argument) + ": expected an integer, got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) {
    throw py::error_already_set();
  }
  if (number < py::int_(0) || number > py::int_(maximum)) {
    throw py::value_error(std::string(argument) + ": " + std::string(py::str(py::handle(number))) +
                          " is not a whole number from 0 to " + std::to_string(maximum));
  }
  return number.cast<std::uint64_t>();
}

// "1,4,8-15" as the tool reads it, or any iterable of numbers (a range, a list, a set).
std::set<std::uint32_t> number_set(std::string_view argument, const py::object& value) {
  if (py::isinstance<py::str>(value)) {
    const std::string text = value.cast<std::string>();
    return frontend::parse_number_list(text, argument);
  }
  if (!py::isinstance<py::iterable>(value)) {
    throw py::type_error(std::string(argument) +
                         ": expected a text like \"1,4,8-15\" or an iterable of integers");
  }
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
                         std::string(py::str(py::type::of(item).attr("__name__"))));
  }
  const std::string text = item.cast<std::string>();
  return frontend::parse_metadata_filter(text);
}

std::vector<MetadataFilter> metadata_filters(const py::object& value) {
  std::vector<MetadataFilter> filters;
  if (py::isinstance<py::str>(value)) {
    filters.push_back(metadata_filter(value));
  } else if (py::isinstance<py::dict>(value)) {
    // {name: value}, None for any value.
    for (const auto [name, wanted] : py::reinterpret_borrow<py::dict>(value)) {
      filters.push_back(MetadataFilter{
          .name = py::cast<std::string>(name),
          .value = wanted.is_none() ? std::nullopt
                                    : std::optional<std::string>(py::cast<std::string>(wanted))});
    }
  } else if (py::isinstance<py::iterable>(value)) {
    for (const py::handle item : value) {
      filters.push_back(metadata_filter(item));
    }
  } else {
    throw py::type_error("metadata: expected \"NAME[=VALUE]\", an iterable of those, or a dict");
  }
  return filters;
}

// (from, to) with None for an open end, as --from and --to default.
TimeWindow time_window(const py::object& value) {
  const auto bounds = py::cast<py::sequence>(value);
  if (bounds.size() != 2 || py::isinstance<py::str>(value)) {
    throw py::value_error("window: expected (from, to), either of them None for an open end");
  }
  constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();
  const TimeWindow window{
      .from = bounds[0].is_none() ? 0 : whole_number("window", bounds[0], kEnd),
      .to = bounds[1].is_none() ? kEnd : whole_number("window", bounds[1], kEnd)};
  if (window.from >= window.to) {
    throw py::value_error("window: " + std::to_string(window.from) + " is not below " +
                          std::to_string(window.to) + ": the window [" +
                          std::to_string(window.from) + ", " + std::to_string(window.to) +
                          ") would be empty");
  }
  return window;
}

}  // namespace

Query selection_query(const SelectionArguments& arguments) {
  Query query;
  query.group_by = frontend::parse_group_by(arguments.group_by);
  query.metadata_key = arguments.metadata_key;
  if (arguments.kind) {
    query.kind = frontend::parse_step_kind(*arguments.kind);
  }
  query.kernel = arguments.kernel;
  query.operation_contains = arguments.operation_contains;
  if (!arguments.tiles.is_none()) {
    query.tiles = number_set("tiles", arguments.tiles);
  }
  if (!arguments.phases.is_none()) {
    query.phases = number_set("phases", arguments.phases);
  }
  if (!arguments.metadata.is_none()) {
    query.metadata = metadata_filters(arguments.metadata);
  }
  query.at_offset = arguments.at;
  if (!arguments.window.is_none()) {
    query.window = time_window(arguments.window);
  }
  query.shared_clock = arguments.shared_clock;
  return query;
}

}  // namespace norv_profile::python
