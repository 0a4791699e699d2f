"""Profile analysis for a tiled processor, from Python.

    import norv_profile
    profile = norv_profile.open("run.json")          # JSON or store, as its first bytes tell
    report = profile.query(group_by="kernel", kind="compute")
    for group in report.groups:
        print(group.name, group.phase_cycles)
    samples = profile.samples(kind="compute")       # NumPy arrays, one entry per sample

The queries, the calibration and the comparison are those of the C++ library `norv_profile`,
with the words of the `norv-profile` tool's options; they run with the interpreter's lock
released, so Python threads can run several at once.
"""

from ._core import (
    GROUP_BY_NAMES,
    KIND_NAMES,
    SORT_BY_NAMES,
    CalibrationDatabase,
    CalibrationKey,
    CalibrationMeasurement,
    Error,
    ExchangeRoleCycles,
    ExchangeSampleCycles,
    FigureChange,
    GroupComparison,
    GroupSummary,
    MetadataEntry,
    Profile,
    QueryReport,
    SampleRecord,
    TileExchangeCycles,
    calibrate,
    calibration_partial,
    compare_reports,
    exchange_role_cycles,
    finish_calibration,
    finish_query,
    merge_calibration_partials,
    merge_query_partials,
    open,
)

__all__ = [
    "GROUP_BY_NAMES",
    "KIND_NAMES",
    "SORT_BY_NAMES",
    "CalibrationDatabase",
    "CalibrationKey",
    "CalibrationMeasurement",
    "Error",
    "ExchangeRoleCycles",
    "ExchangeSampleCycles",
    "FigureChange",
    "GroupComparison",
    "GroupSummary",
    "MetadataEntry",
    "Profile",
    "QueryReport",
    "SampleRecord",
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
