"""Profile analysis for a tiled processor, from Python.

    import norv_profile
    profile = norv_profile.open("run.json")          # JSON or store, as its first bytes tell
    report = profile.query(group_by="kernel", kind="compute")
    for group in report.groups:
        print(group.name, group.phase_cycles)
    samples = profile.samples(kind="compute")       # NumPy arrays, one entry per sample
    frame = profile.samples_frame(kind="compute")   # the same as a pandas DataFrame
    balance = profile.balance(phases="0-9")          # which tile sets each step, and the cost

The queries, the calibration and the comparison are those of the C++ library `norv_profile`,
with the words of the `norv-profile` tool's options; they run with the interpreter's lock
released, so Python threads can run several at once.
"""

from . import _core
from ._core import (
    GROUP_BY_NAMES,
    KIND_NAMES,
    SORT_BY_NAMES,
    BalanceReport,
    CalibrationDatabase,
    CalibrationKey,
    CalibrationMeasurement,
    Error,
    ExchangeRoleCycles,
    ExchangeSampleCycles,
    FigureChange,
    GroupComparison,
    GroupSummary,
    KernelBalance,
    MetadataEntry,
    Profile,
    QueryReport,
    __version__,
    SampleRecord,
    StepBalance,
    TileBalance,
    TileExchangeCycles,
    calibrate,
    compare_reports,
    exchange_role_cycles,
    finish_calibration,
    finish_query,
    open,
)

__all__ = [
    "GROUP_BY_NAMES",
    "KIND_NAMES",
    "SORT_BY_NAMES",
    "BalanceReport",
    "CalibrationDatabase",
    "CalibrationKey",
    "CalibrationMeasurement",
    "Error",
    "ExchangeRoleCycles",
    "ExchangeSampleCycles",
    "FigureChange",
    "GroupComparison",
    "GroupSummary",
    "KernelBalance",
    "MetadataEntry",
    "Profile",
    "QueryReport",
    "SampleRecord",
    "StepBalance",
    "__version__",
    "TileBalance",
    "TileExchangeCycles",
    "calibrate",
    "calibration_partial",
    "compare_reports",
    "exchange_role_cycles",
    "finish_calibration",
    "finish_query",
    "merge_calibration_partials",
    "merge_query_partials",
    "open",
]

# The figures of a group, in the order the tool's JSON lists them.
_GROUP_FIELDS = (
    "name",
    "sample_count",
    "tile_count",
    "phase_count",
    "phase_cycles",
    "phase_ms",
    "work_cycles",
    "average_active_tiles",
    "mean_cycles",
    "p50_cycles",
    "p95_cycles",
    "p99_cycles",
    "maximum_cycles",
    "stddev_cycles",
    "first_offset",
    "last_offset",
)


def _pandas():
    try:
        import pandas
    except ImportError as missing:
        raise ImportError(
            "to_pandas() needs pandas, which is not installed "
            "(Debian: apt-get install python3-pandas; otherwise: pip install pandas)"
        ) from missing
    return pandas


def _report_to_pandas(report):
    """The groups as a pandas DataFrame, one row per group in the report's order.

    Its columns are the groups' figures, then one column per dimension name ("dimension.kernel",
    ...) where the groups have dimensions. Needs pandas.
    """
    pandas = _pandas()
    rows = []
    for group in report.groups:
        row = {field: getattr(group, field) for field in _GROUP_FIELDS}
        row.update({"dimension." + name: value for name, value in group.dimensions.items()})
        rows.append(row)
    return pandas.DataFrame(rows, columns=None if rows else list(_GROUP_FIELDS))


QueryReport.to_pandas = _report_to_pandas

# The fields of a step, in the order of StepBalance.
_STEP_FIELDS = (
    "phase",
    "epoch",
    "tile_count",
    "first_offset",
    "span_cycles",
    "critical_tile",
    "critical_busy_cycles",
    "second_busy_cycles",
    "mean_busy_cycles",
    "waiting_cycles",
    "lost_tile_cycles",
    "critical_kernel",
)


def _balance_to_pandas(report):
    """The steps the report lists as a pandas DataFrame, one row per step in the report's order,
    its columns the fields of StepBalance (critical_kernel None where unset). Needs pandas.
    """
    pandas = _pandas()
    rows = [[getattr(step, field) for field in _STEP_FIELDS] for step in report.steps]
    return pandas.DataFrame(rows, columns=list(_STEP_FIELDS))


BalanceReport.to_pandas = _balance_to_pandas


def _samples_frame(profile, **selection):
    """The selected samples as a pandas DataFrame, one row per sample in profile order.

    Takes the arguments of samples(). The columns are its arrays, with "kind", "kernel",
    "operation" and "group" as categoricals of their texts (the kernel "" is none). Needs pandas.
    """
    pandas = _pandas()
    arrays = profile.samples(**selection)
    categories = {
        "kind": list(KIND_NAMES),
        "kernel": arrays.pop("kernel_names"),
        "operation": arrays.pop("operation_names"),
        "group": arrays.pop("group_names"),
    }
    columns = {}
    for name, values in arrays.items():
        if name in categories:
            values = pandas.Categorical.from_codes(values, categories=categories[name])
        columns[name] = values
    return pandas.DataFrame(columns)


Profile.samples_frame = _samples_frame


class PartialState(bytes):
    """The state of a calibration or a query part-way: bytes (docs/partial-states.md) that cross
    processes and files as they are, with a readable repr."""

    __slots__ = ()

    def __repr__(self):
        return f"{type(self).__name__}({len(self)} bytes)"

    __str__ = __repr__


class CalibrationPartialState(PartialState):
    __slots__ = ()


class QueryPartialState(PartialState):
    __slots__ = ()


def calibration_partial(profile, *, tiles=None):
    return CalibrationPartialState(_core.calibration_partial(profile, tiles=tiles))


def merge_calibration_partials(parts):
    return CalibrationPartialState(_core.merge_calibration_partials(parts))


def merge_query_partials(parts):
    return QueryPartialState(_core.merge_query_partials(parts))


_state_of_query = Profile.query_partial


def _query_partial(profile, **query):
    return QueryPartialState(_state_of_query(profile, **query))


for _wrapper, _wrapped in ((calibration_partial, _core.calibration_partial),
                           (merge_calibration_partials, _core.merge_calibration_partials),
                           (merge_query_partials, _core.merge_query_partials),
                           (_query_partial, _state_of_query)):
    _wrapper.__doc__ = _wrapped.__doc__
Profile.query_partial = _query_partial
__all__ += ["PartialState", "CalibrationPartialState", "QueryPartialState"]


def _field_repr(*fields):
    def __repr__(self):
        shown = ", ".join(f"{field}={getattr(self, field)!r}" for field in fields)
        return f"{type(self).__name__}({shown})"
    return __repr__


# The results that the module leaves without a repr of their own: their identifying fields.
for _result, _fields in (
    (MetadataEntry, ("name", "value")),
    (SampleRecord, ("physical_tile", "offset", "duration", "kind", "kernel", "operation")),
    (StepBalance, ("phase", "epoch", "critical_tile", "critical_kernel", "span_cycles",
                   "lost_tile_cycles")),
    (KernelBalance, ("kernel", "critical_steps", "excess_cycles", "lost_tile_cycles")),
    (TileBalance, ("physical_tile", "critical_steps", "excess_cycles")),
    (CalibrationKey, ("kernel", "dimensions")),
    (CalibrationMeasurement, ("key", "samples", "median_cycles", "p95_cycles")),
    (FigureChange, ("base", "candidate", "absolute", "relative")),
    (ExchangeSampleCycles, ("sample_index", "phase", "epoch", "operation", "event_cycles")),
    (TileExchangeCycles, ("physical_tile", "event_cycles", "total")),
):
    _result.__repr__ = _field_repr(*_fields)
