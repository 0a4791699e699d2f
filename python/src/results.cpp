/*
 * Registers the C++ result structs as Python classes, so that answers computed in C++ can be read
 * from Python. bind_results is the entry point and runs one binder per kind of answer: query,
 * balance, comparison, calibration and exchange. The classes have no constructor and their fields
 * are read-only, so Python gets objects from C++ and can neither build nor assign to them. Each
 * class also goes through add_equality, which gives it value comparison and takes away its hash.
 * Standard containers and optionals in the fields are converted by pybind11/stl.h when an
 * attribute is read, so a list obtained that way is a fresh one.
 */
#include "results.hpp"

#include <string>

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <norv_profile/balance.hpp>
#include <norv_profile/calibration.hpp>
#include <norv_profile/compare.hpp>
#include <norv_profile/exchange.hpp>
#include <norv_profile/frontend/calibration_text.hpp>
#include <norv_profile/query.hpp>

namespace py = pybind11;

namespace norv_profile::python {
namespace {

// Value types compare by value, as in C++, and are immutable, so never hashed by identity.
template <typename Class>
void add_equality(Class& bound) {
  using Value = typename Class::type;
  // Needs an operator== on the C++ type, or the binding does not compile. With is_operator, a
  // right-hand value of another type yields NotImplemented instead of a TypeError, so comparing a
  // result with 3 is simply False. Python derives != from this method.
  bound.def(
      "__eq__", [](const Value& left, const Value& right) { return left == right; },
      py::is_operator());
  // With __hash__ set to None, hash() raises TypeError, so these objects cannot be dict keys or
  // set members.
  bound.attr("__hash__") = py::none();
}

// Binds the report together with the records it lists. pybind11 looks up the Python class of an
// element when the attribute is read, so a record type left unregistered would make that read
// raise TypeError.
void bind_query_results(py::module_& module) {
  py::class_<GroupSummary> group(module, "GroupSummary",
                                 "One group of a query's answer: its samples' figures.");
  // The two cycle sums differ when samples overlap: samples running over [0, 10) and [5, 15) count
  // 15 phase_cycles but 20 work_cycles. In the histogram the ranges double, so a duration of 5
  // falls into [4, 8), the entry at index 3.
  group.def_readonly("name", &GroupSummary::name)
      .def_readonly("dimensions", &GroupSummary::dimensions,
                    "What the group stands for, e.g. {'kernel': 'matmul'}")
      .def_readonly("sample_count", &GroupSummary::sample_count)
      .def_readonly("tile_count", &GroupSummary::tile_count)
      .def_readonly("phase_count", &GroupSummary::phase_count)
      .def_readonly("phase_cycles", &GroupSummary::phase_cycles,
                    "Cycles during which at least one sample of the group runs")
      .def_readonly("phase_ms", &GroupSummary::phase_ms)
      .def_readonly("work_cycles", &GroupSummary::work_cycles, "The sum of the samples' durations")
      .def_readonly("average_active_tiles", &GroupSummary::average_active_tiles)
      .def_readonly("mean_cycles", &GroupSummary::mean_cycles)
      .def_readonly("p50_cycles", &GroupSummary::p50_cycles)
      .def_readonly("p95_cycles", &GroupSummary::p95_cycles)
      .def_readonly("p99_cycles", &GroupSummary::p99_cycles)
      .def_readonly("maximum_cycles", &GroupSummary::maximum_cycles)
      .def_readonly("stddev_cycles", &GroupSummary::stddev_cycles)
      .def_readonly("first_offset", &GroupSummary::first_offset)
      .def_readonly("last_offset", &GroupSummary::last_offset)
      .def_readonly("histogram", &GroupSummary::histogram,
                    "Counts of the durations in [0, 1), [1, 2), [2, 4), ...; empty unless the "
                    "query asked for it")
      .def("__repr__", [](const GroupSummary& summary) {
        // repr() of the name as a Python str adds the quotes and escapes, so a name with a quote
        // or a line break still prints on one line. A result reads GroupSummary(name='matmul',
        // sample_count=12, phase_cycles=340).
        return "GroupSummary(name=" + std::string(py::repr(py::str(summary.name))) +
               ", sample_count=" + std::to_string(summary.sample_count) +
               ", phase_cycles=" + std::to_string(summary.phase_cycles) + ")";
      });
  add_equality(group);

  py::class_<MetadataEntry> entry(module, "MetadataEntry");
  entry.def_readonly("name", &MetadataEntry::name).def_readonly("value", &MetadataEntry::value);
  add_equality(entry);

  py::class_<SampleRecord> sample(module, "SampleRecord",
                                  "One of the longest selected samples a query lists.");
  sample.def_readonly("physical_tile", &SampleRecord::physical_tile)
      .def_readonly("offset", &SampleRecord::offset)
      .def_readonly("duration", &SampleRecord::duration)
      .def_readonly("phase", &SampleRecord::phase)
      .def_readonly("epoch", &SampleRecord::epoch)
      .def_readonly("kind", &SampleRecord::kind)
      .def_readonly("operation", &SampleRecord::operation)
      .def_readonly("kernel", &SampleRecord::kernel)
      .def_readonly("metadata", &SampleRecord::metadata);
  add_equality(sample);

  // The query a report answers, kept with it for compare_reports; not part of the package's API.
  py::class_<Query> query(module, "_Query");
  // Bound without fields or constructor: Python can hold such an object, compare it and hand it
  // back to C++, but cannot look inside. Without the registration a Query could not be converted
  // to a Python object at all.
  add_equality(query);

  // dynamic_attr: the report keeps its query as an attribute, set where it is answered.
  py::class_<QueryReport> report(module, "QueryReport", "The answer of Profile.query.",
                                 py::dynamic_attr());
  // The fields below are those of the C++ struct. The attribute that holds the query lives in the
  // Python object's own __dict__, which dynamic_attr provides; without it, setting the attribute
  // would raise AttributeError.
  report.def_readonly("clock_hz", &QueryReport::clock_hz)
      .def_readonly("tile_count", &QueryReport::tile_count)
      .def_readonly("sample_count", &QueryReport::sample_count)
      .def_readonly("matched_sample_count", &QueryReport::matched_sample_count)
      .def_readonly("profile_span_cycles", &QueryReport::profile_span_cycles)
      .def_readonly("profile_span_ms", &QueryReport::profile_span_ms)
      .def_readonly("at_offset", &QueryReport::at_offset)
      .def_readonly("groups", &QueryReport::groups, "list of GroupSummary, in the query's order")
      .def_readonly("samples", &QueryReport::samples,
                    "list of SampleRecord: the longest selected samples")
      .def("__repr__", [](const QueryReport& answer) {
        return "QueryReport(matched_sample_count=" + std::to_string(answer.matched_sample_count) +
               ", groups=" + std::to_string(answer.groups.size()) + ")";
      });
  // The comparison sees the C++ struct alone, not attributes added from Python. Two reports with
  // equal figures are therefore equal even if different queries are attached to them.
  add_equality(report);
}

// Binds one balance at three levels: the single steps, then the same steps gathered by the kernel
// and by the tile that set them, and last the report that holds the three lists and the totals.
void bind_balance(py::module_& module) {
  py::class_<StepBalance> step(
      module, "StepBalance",
      "One step (a phase in one epoch) of a balance: the tile that sets it and what the others "
      "lose waiting for it.");
  // Take a step whose three tiles are busy for 100, 80 and 60 cycles. critical_busy_cycles is 100,
  // second_busy_cycles 80 and mean_busy_cycles 80, while lost_tile_cycles is 0 + 20 + 40 = 60. If
  // its first selected sample starts at 1000 and the last one ends at 1150, span_cycles is 150.
  step.def_readonly("phase", &StepBalance::phase)
      .def_readonly("epoch", &StepBalance::epoch)
      .def_readonly("tile_count", &StepBalance::tile_count,
                    "Physical tiles with a selected sample in the step")
      .def_readonly("first_offset", &StepBalance::first_offset)
      .def_readonly("span_cycles", &StepBalance::span_cycles,
                    "From first_offset to the end of its last selected sample")
      .def_readonly("critical_tile", &StepBalance::critical_tile,
                    "The tile with the most busy cycles; of equals, the lowest number")
      .def_readonly("critical_busy_cycles", &StepBalance::critical_busy_cycles)
      .def_readonly("second_busy_cycles", &StepBalance::second_busy_cycles,
                    "The most busy cycles of any other tile; 0 with one tile")
      .def_readonly("mean_busy_cycles", &StepBalance::mean_busy_cycles)
      .def_readonly("waiting_cycles", &StepBalance::waiting_cycles,
                    "Synchronization and idle cycles of all its tiles")
      .def_readonly("lost_tile_cycles", &StepBalance::lost_tile_cycles,
                    "Over its tiles, critical_busy_cycles less the tile's busy cycles")
      .def_readonly("critical_kernel", &StepBalance::critical_kernel,
                    "The kernel the critical tile's compute samples ran longest, named as a "
                    "kernel grouping names it; None without compute samples");
  add_equality(step);

  py::class_<KernelBalance> kernel(module, "KernelBalance",
                                   "The steps whose critical tile ran mostly one kernel.");
  // excess_cycles is what the critical tiles ran beyond the runner-up. A step with 100 and 80 adds
  // 20; a step with a single tile has 0 as its second figure, so it adds its full 100.
  kernel.def_readonly("kernel", &KernelBalance::kernel)
      .def_readonly("critical_steps", &KernelBalance::critical_steps)
      .def_readonly("excess_cycles", &KernelBalance::excess_cycles,
                    "Summed critical_busy_cycles - second_busy_cycles of its steps")
      .def_readonly("lost_tile_cycles", &KernelBalance::lost_tile_cycles);
  add_equality(kernel);

  py::class_<TileBalance> tile(module, "TileBalance", "The steps one tile set.");
  // Each step counts for one tile, even on a tie: if tiles 3 and 7 are both busy for 100 cycles,
  // tile 3 gets the step, with an excess of 0.
  tile.def_readonly("physical_tile", &TileBalance::physical_tile)
      .def_readonly("critical_steps", &TileBalance::critical_steps)
      .def_readonly("excess_cycles", &TileBalance::excess_cycles);
  add_equality(tile);

  py::class_<BalanceReport> report(module, "BalanceReport", "The answer of Profile.balance.");
  // The totals may exceed what a caller gets by adding up the lists, since the lists can leave
  // steps out. Use these fields, not a sum over steps, for figures of the whole run.
  report.def_readonly("clock_hz", &BalanceReport::clock_hz)
      .def_readonly("step_count", &BalanceReport::step_count)
      .def_readonly("span_cycles", &BalanceReport::span_cycles,
                    "The sum over every step, those the lists leave out included; so are the "
                    "other sums")
      .def_readonly("busy_cycles", &BalanceReport::busy_cycles)
      .def_readonly("waiting_cycles", &BalanceReport::waiting_cycles)
      .def_readonly("lost_tile_cycles", &BalanceReport::lost_tile_cycles)
      .def_readonly("excess_cycles", &BalanceReport::excess_cycles)
      .def_readonly("steps", &BalanceReport::steps,
                    "list of StepBalance, longest span first (then phase, epoch)")
      .def_readonly("kernels", &BalanceReport::kernels,
                    "list of KernelBalance, most excess_cycles first (then most "
                    "lost_tile_cycles, kernel)")
      .def_readonly("tiles", &BalanceReport::tiles,
                    "list of TileBalance, most critical_steps first (then most excess_cycles, "
                    "tile)")
      .def("__repr__", [](const BalanceReport& answer) {
        return "BalanceReport(step_count=" + std::to_string(answer.step_count) +
               ", span_cycles=" + std::to_string(answer.span_cycles) +
               ", lost_tile_cycles=" + std::to_string(answer.lost_tile_cycles) + ")";
      });
  add_equality(report);
}

// Binds the rows of a comparison: FigureChange holds one figure from both runs, GroupComparison
// the figures of one group.
void bind_comparison(py::module_& module) {
  py::class_<FigureChange> change(module, "FigureChange",
                                  "One figure of a group in two runs and how it changed.");
  // From 200 to 150, absolute is -50 and relative -0.25, so a negative change means the
  // candidate's figure is lower. Python code has to test relative for None before it formats or
  // sorts by it.
  change.def_readonly("base", &FigureChange::base)
      .def_readonly("candidate", &FigureChange::candidate)
      .def_readonly("absolute", &FigureChange::absolute, "candidate - base")
      .def_readonly("relative", &FigureChange::relative,
                    "absolute / base as a fraction; None when base is 0");
  add_equality(change);

  py::class_<GroupComparison> group(
      module, "GroupComparison",
      "One group of either report; base or candidate is None where it is absent.");
  // base and candidate here stand for the group in each run, unlike the fields of the same names
  // in FigureChange, which are single figures. Either may be None, so test it before reading
  // anything from it.
  group.def_readonly("name", &GroupComparison::name)
      .def_readonly("dimensions", &GroupComparison::dimensions)
      .def_readonly("base", &GroupComparison::base)
      .def_readonly("candidate", &GroupComparison::candidate)
      .def_readonly("phase_cycles", &GroupComparison::phase_cycles)
      .def_readonly("work_cycles", &GroupComparison::work_cycles)
      .def_readonly("sample_count", &GroupComparison::sample_count)
      .def_readonly("mean_cycles", &GroupComparison::mean_cycles)
      .def_readonly("p50_cycles", &GroupComparison::p50_cycles)
      .def_readonly("p95_cycles", &GroupComparison::p95_cycles)
      .def_readonly("p99_cycles", &GroupComparison::p99_cycles)
      .def_readonly("maximum_cycles", &GroupComparison::maximum_cycles)
      .def("__repr__", [](const GroupComparison& comparison) {
        // Prints the name alone, so two comparisons that differ in their figures can look the same
        // in a printed list; compare them with == instead.
        return "GroupComparison(name=" + std::string(py::repr(py::str(comparison.name))) + ")";
      });
  add_equality(group);
}

// Binds the calibration from the inside out: a key of kernel and dimensions, the cycles measured
// for that key, and the database that lists the measurements with the target, build and clock they
// belong to.
void bind_calibration(py::module_& module) {
  py::class_<CalibrationKey> key(module, "CalibrationKey");
  key.def_readonly("kernel", &CalibrationKey::kernel)
      .def_readonly("dimensions", &CalibrationKey::dimensions);
  add_equality(key);

  py::class_<CalibrationMeasurement> measurement(module, "CalibrationMeasurement",
                                                 "The cycles of one kernel invocation, per key.");
  measurement.def_readonly("key", &CalibrationMeasurement::key)
      .def_readonly("samples", &CalibrationMeasurement::samples)
      .def_readonly("minimum_cycles", &CalibrationMeasurement::minimum_cycles)
      .def_readonly("median_cycles", &CalibrationMeasurement::median_cycles)
      .def_readonly("p95_cycles", &CalibrationMeasurement::p95_cycles)
      .def_readonly("maximum_cycles", &CalibrationMeasurement::maximum_cycles);
  add_equality(measurement);

  py::class_<CalibrationDatabase> database(module, "CalibrationDatabase",
                                           "The answer of calibrate.");
  // to_json makes the text anew on each call and returns it without writing a file. It goes
  // through the front end's formatter, so a change of the format belongs there and not in this
  // binding.
  database.def_readonly("schema_version", &CalibrationDatabase::schema_version)
      .def_readonly("target", &CalibrationDatabase::target)
      .def_readonly("build_id", &CalibrationDatabase::build_id)
      .def_readonly("clock_hz", &CalibrationDatabase::clock_hz)
      .def_readonly("measurements", &CalibrationDatabase::measurements,
                    "list of CalibrationMeasurement, ascending by key")
      .def(
          "to_json",
          [](const CalibrationDatabase& self) { return frontend::calibration_json_text(self); },
          "The database as `norv-profile calibrate` writes it.")
      .def("__repr__", [](const CalibrationDatabase& self) {
        // Gives the number of measurements and not their contents, so the text stays short however
        // large the database is.
        return "CalibrationDatabase(target=" + std::string(py::repr(py::str(self.target))) +
               ", measurements=" + std::to_string(self.measurements.size()) + ")";
      });
  add_equality(database);
}

// Binds exchange cycles at three levels: split by role, per sample, and per physical tile.
void bind_exchange(py::module_& module) {
  py::class_<ExchangeRoleCycles> cycles(
      module, "ExchangeRoleCycles",
      "Cycles of an exchange event by role; send, receive and simultaneous overlap, idle "
      "excludes every other role.");
  // Because send, receive and simultaneous overlap, the roles must not be added up to get the
  // length of an event; one cycle may count under several of them. __repr__ uses the to_string
  // that belongs to the C++ type.
  cycles.def_readonly("send", &ExchangeRoleCycles::send)
      .def_readonly("receive", &ExchangeRoleCycles::receive)
      .def_readonly("simultaneous", &ExchangeRoleCycles::simultaneous)
      .def_readonly("partner_busy", &ExchangeRoleCycles::partner_busy)
      .def_readonly("idle", &ExchangeRoleCycles::idle)
      .def("__repr__", [](const ExchangeRoleCycles& self) { return to_string(self); });
  add_equality(cycles);

  py::class_<ExchangeSampleCycles> sample(module, "ExchangeSampleCycles");
  // event_cycles stands beside the split in cycles as a figure of its own, to be read for the
  // length of the event. sample_index, phase and epoch tell which sample the figures belong to.
  sample.def_readonly("sample_index", &ExchangeSampleCycles::sample_index)
      .def_readonly("phase", &ExchangeSampleCycles::phase)
      .def_readonly("epoch", &ExchangeSampleCycles::epoch)
      .def_readonly("operation", &ExchangeSampleCycles::operation)
      .def_readonly("event_cycles", &ExchangeSampleCycles::event_cycles)
      .def_readonly("cycles", &ExchangeSampleCycles::cycles);
  add_equality(sample);

  py::class_<TileExchangeCycles> tile(module, "TileExchangeCycles");
  // samples holds the tile's exchange samples and total its figures taken together. As above, take
  // the length from event_cycles and not from a sum over the roles.
  tile.def_readonly("physical_tile", &TileExchangeCycles::physical_tile)
      .def_readonly("samples", &TileExchangeCycles::samples)
      .def_readonly("event_cycles", &TileExchangeCycles::event_cycles)
      .def_readonly("total", &TileExchangeCycles::total);
  add_equality(tile);
}

}  // namespace

// Call this once while the module is set up: pybind11 raises an error when a C++ type is
// registered a second time. A new result type needs its own binding in one of these functions,
// with add_equality to match the others.
void bind_results(py::module_& module) {
  bind_query_results(module);
  bind_balance(module);
  bind_comparison(module);
  bind_calibration(module);
  bind_exchange(module);
}

}  // namespace norv_profile::python
