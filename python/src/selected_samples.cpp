#include "selected_samples.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <norv_profile/frontend/analyses.hpp>

namespace py = pybind11;

namespace norv_profile::python {
namespace {

// One field of every selected sample. Room for every sample of the profile is taken up front,
// uninitialised: a page is only backed once written, so what a narrow selection leaves unused
// costs address space, not memory, and writing needs no check of the room left.
template <typename Value>
struct Column {
  std::unique_ptr<Value[]> values;
  std::size_t size = 0;

  explicit Column(std::size_t capacity)
      : values(std::make_unique_for_overwrite<Value[]>(capacity)) {}
  void push_back(Value value) { values[size++] = value; }
};

// The distinct texts of a field in order of first appearance, and each sample's position among
// them: what pandas takes as a categorical without a Python string per sample.
struct TextCodes {
  std::unordered_map<std::string_view, std::uint32_t> codes;  // views into the open profile
  std::vector<std::string> names;

  std::uint32_t code_of(std::string_view text) {
    const auto [found, added] = codes.try_emplace(text, static_cast<std::uint32_t>(names.size()));
    if (added) {
      names.emplace_back(text);
    }
    return found->second;
  }
};

// Column by column, so that each becomes one array without a Python object per sample.
struct Columns {
  Column<std::uint32_t> tile;
  Column<std::uint32_t> position;
  Column<std::uint32_t> index;
  Column<std::uint64_t> offset;
  Column<std::uint32_t> duration;
  Column<std::uint8_t> kind;
  Column<std::uint32_t> phase;
  Column<std::uint32_t> epoch;
  Column<std::uint32_t> group;
  Column<std::uint32_t> operation;
  Column<std::uint32_t> kernel;
  std::vector<std::string> group_names;
  TextCodes operation_names;
  TextCodes kernel_names;

  explicit Columns(std::size_t samples)
      : tile(samples),
        position(samples),
        index(samples),
        offset(samples),
        duration(samples),
        kind(samples),
        phase(samples),
        epoch(samples),
        group(samples),
        operation(samples),
        kernel(samples) {}

  void add(const TileSelection& selection) {
    const auto tile_number = selection.physical_tile;
    const auto tile_position = static_cast<std::uint32_t>(selection.position);
    for (const PlacedSample& sample : selection.samples) {
      tile.push_back(tile_number);
      position.push_back(tile_position);
      index.push_back(sample.index);
      offset.push_back(sample.offset);
      duration.push_back(sample.duration);
      group.push_back(sample.group);
    }
    if (selection.group_names.size() > group_names.size()) {
      group_names.assign(selection.group_names.begin(), selection.group_names.end());
    }
  }
};

Columns gather(const frontend::OpenProfile& profile, const Query& query) {
  Columns columns(profile.sample_count());
  frontend::for_each_selected_sample(
      profile, query,
      [&](const TileSelection& selection, std::span<const frontend::SelectedStep> steps) {
        columns.add(selection);
        for (const frontend::SelectedStep& step : steps) {
          columns.kind.push_back(static_cast<std::uint8_t>(step.kind));
          columns.phase.push_back(step.phase);
          columns.epoch.push_back(step.epoch);
          columns.operation.push_back(columns.operation_names.code_of(step.operation));
          columns.kernel.push_back(columns.kernel_names.code_of(step.kernel));
        }
      });
  return columns;
}

// The values move into the array's owner: no copy of them.
template <typename Value>
py::array_t<Value> to_array(Column<Value>&& column) {
  Value* values = column.values.release();
  const py::capsule owner(values, [](void* pointer) { delete[] static_cast<Value*>(pointer); });
  return py::array_t<Value>(static_cast<py::ssize_t>(column.size), values, owner);
}

}  // namespace

py::dict selected_samples(const frontend::OpenProfile& profile, const Query& query) {
  Columns columns = [&] {
    py::gil_scoped_release unlocked;
    return gather(profile, query);
  }();
  py::dict arrays;
  arrays["tile"] = to_array(std::move(columns.tile));
  arrays["position"] = to_array(std::move(columns.position));
  arrays["index"] = to_array(std::move(columns.index));
  arrays["offset"] = to_array(std::move(columns.offset));
  arrays["duration"] = to_array(std::move(columns.duration));
  arrays["kind"] = to_array(std::move(columns.kind));
  arrays["phase"] = to_array(std::move(columns.phase));
  arrays["epoch"] = to_array(std::move(columns.epoch));
  arrays["group"] = to_array(std::move(columns.group));
  arrays["group_names"] = py::cast(std::move(columns.group_names));
  arrays["operation"] = to_array(std::move(columns.operation));
  arrays["operation_names"] = py::cast(std::move(columns.operation_names.names));
  arrays["kernel"] = to_array(std::move(columns.kernel));
  arrays["kernel_names"] = py::cast(std::move(columns.kernel_names.names));
  return arrays;
}

}  // namespace norv_profile::python
