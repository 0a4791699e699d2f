#include "selected_samples.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <norv_profile/selection.hpp>

namespace py = pybind11;

namespace norv_profile::python {
namespace {

// Column by column, so that each becomes one array without a Python object per sample.
struct Columns {
  std::vector<std::uint32_t> tile;
  std::vector<std::uint32_t> position;
  std::vector<std::uint32_t> index;
  std::vector<std::uint64_t> offset;
  std::vector<std::uint32_t> duration;
  std::vector<std::uint8_t> kind;
  std::vector<std::uint32_t> phase;
  std::vector<std::uint32_t> epoch;
  std::vector<std::uint32_t> group;
  std::vector<std::string> group_names;

  void add(const TileSelection& selection) {
    for (const PlacedSample& sample : selection.samples) {
      tile.push_back(selection.physical_tile);
      position.push_back(static_cast<std::uint32_t>(selection.position));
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

// The step fields the placement leaves out, read from where the profile keeps them.
void add_step_fields(const ProfileReport& report, const TileSelection& selection,
                     Columns& columns) {
  const auto& samples = report.tiles[selection.position].samples;
  for (const PlacedSample& placed : selection.samples) {
    const ProfileStep& step = samples[placed.index].step;
    columns.kind.push_back(static_cast<std::uint8_t>(step.kind));
    columns.phase.push_back(step.phase);
    columns.epoch.push_back(step.epoch);
  }
}

void add_step_fields(const ProfileColumns& profile, const TileSelection& selection,
                     Columns& columns) {
  const TileColumns& tile = profile.tiles[selection.position];
  for (const PlacedSample& placed : selection.samples) {
    columns.kind.push_back(static_cast<std::uint8_t>(tile.kinds[placed.index]));
    columns.phase.push_back(tile.phases[placed.index]);
    columns.epoch.push_back(tile.epochs[placed.index]);
  }
}

template <typename Profile>
Columns gather(const Profile& profile, const Query& query) {
  Columns columns;
  for_each_selected_sample(profile, query, [&](const TileSelection& selection) {
    columns.add(selection);
    add_step_fields(profile, selection, columns);
  });
  return columns;
}

// The vector moves into the array's owner: no copy of the values.
template <typename Value>
py::array_t<Value> to_array(std::vector<Value>&& values) {
  auto* owned = new std::vector<Value>(std::move(values));
  const py::capsule owner(owned,
                          [](void* pointer) { delete static_cast<std::vector<Value>*>(pointer); });
  return py::array_t<Value>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

}  // namespace

py::dict selected_samples(const cli::Profile& profile, const Query& query) {
  Columns columns;
  {
    py::gil_scoped_release unlocked;
    columns = profile.store() ? gather(profile.store()->columns(), query)
                              : gather(*profile.records(), query);
  }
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
  return arrays;
}

}  // namespace norv_profile::python
