"""The version, the same in the package, the tool and the top-level CMakeLists.txt, and the
reprs of what the package gives."""

import re

import pytest

import norv_profile
from conftest import EXAMPLE, SOURCE_DIR, run_tool


def test_version_is_the_projects_and_the_tools():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    declared = re.search(r"project\(\s*norv_profile\s+VERSION\s+([0-9.]+)", cmake).group(1)
    assert norv_profile.__version__ == declared
    assert run_tool("--version").stdout == f"norv-profile {declared}\n"


def results():
    profile = norv_profile.open(EXAMPLE)
    report = profile.query(samples=1)
    database = norv_profile.calibrate([profile], target="t", build_id="b")
    balance = profile.balance()
    return {
        "Profile": profile,
        "QueryReport": report,
        "GroupSummary": report.groups[0],
        "SampleRecord": report.samples[0],
        "GroupComparison": norv_profile.compare_reports(report, report)[0],
        "FigureChange": norv_profile.compare_reports(report, report)[0].phase_cycles,
        "CalibrationDatabase": database,
        "CalibrationMeasurement": database.measurements[0],
        "CalibrationKey": database.measurements[0].key,
        "CalibrationPartialState": norv_profile.calibration_partial(profile),
        "QueryPartialState": profile.query_partial(),
        "TileExchangeCycles": profile.exchange_cycles()[0],
        "ExchangeSampleCycles": profile.exchange_cycles()[0].samples[0],
        "BalanceReport": balance,
        "StepBalance": balance.steps[0],
        "KernelBalance": balance.kernels[0],
        "TileBalance": balance.tiles[0],
    }


@pytest.mark.parametrize("name", sorted(results()))
def test_results_have_readable_reprs(name):
    shown = repr(results()[name])
    assert shown.startswith(name + "(") and " object at 0x" not in shown and "\\x" not in shown


def test_partial_states_stay_bytes():
    profile = norv_profile.open(EXAMPLE)
    state = norv_profile.calibration_partial(profile)
    assert isinstance(state, bytes)
    assert repr(state) == f"CalibrationPartialState({len(state)} bytes)"
    merged = norv_profile.merge_calibration_partials([state, bytes(state)])
    assert norv_profile.finish_calibration(merged, target="t", build_id="b") == \
        norv_profile.finish_calibration(bytes(merged), target="t", build_id="b")
