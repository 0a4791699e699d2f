"""calibrate, compare_reports and the exchange roles against the tool's answers."""

import json
import sys

import pytest

import norv_profile
from conftest import EXAMPLE, RENAMED, group_as_json, run_tool, tool_json, tool_message


@pytest.mark.parametrize("names,as_paths", [
    (["example"], False),
    (["example", "example"], True),
    (["store"], False),
    (["store", "scaled-store"], True),
    (["store", "json"], False),
    (["json", "scaled-store"], True),
])
def test_calibrate_writes_what_the_tool_writes(profiles, names, as_paths):
    paths = [profiles[name] for name in names]
    given = paths if as_paths else [norv_profile.open(path) for path in paths]
    database = norv_profile.calibrate(given, target="tiled-a", build_id="b17")
    written = run_tool("calibrate", "--target", "tiled-a", "--build-id", "b17", *paths).stdout
    assert database.to_json() + "\n" == written

    expected = json.loads(written)
    assert (database.schema_version, database.target, database.build_id, database.clock_hz) == (
        expected["schema_version"], expected["target"], expected["build_id"], expected["clock_hz"])
    measured = [
        {"key": {"kernel": m.key.kernel, "dimensions": m.key.dimensions}, "samples": m.samples,
         "minimum_cycles": m.minimum_cycles, "median_cycles": m.median_cycles,
         "p95_cycles": m.p95_cycles, "maximum_cycles": m.maximum_cycles}
        for m in database.measurements
    ]
    assert measured == expected["measurements"]


def test_calibrate_refusals(profiles):
    with pytest.raises(norv_profile.Error, match="at least one profile is required"):
        norv_profile.calibrate([], target="t", build_id="b")
    for one_path in (str(EXAMPLE), EXAMPLE):
        with pytest.raises(TypeError, match="not one path"):
            norv_profile.calibrate(one_path, target="t", build_id="b")
    other_clock = profiles["example"].parent.parent / "norv-profile-io" / "tests" / "bad-inputs" / "other-clock.json"
    with pytest.raises(norv_profile.Error) as raised:
        norv_profile.calibrate([EXAMPLE, other_clock], target="t", build_id="b")
    # The tool says which subcommand speaks; the library's message follows.
    assert tool_message("calibrate", "--target", "t", "--build-id", "b", EXAMPLE, other_clock) == (
        "calibrate: " + str(raised.value))


# Each wrong argument names itself and what it takes, never the binding's cast failure or its
# dump of a signature.
WRONG_ARGUMENTS = [
    (lambda: norv_profile.calibrate([EXAMPLE], target=5, build_id="b"),
     TypeError, "target: expected a text, got int"),
    (lambda: norv_profile.calibrate([EXAMPLE], build_id="b"), TypeError, "target: required"),
    (lambda: norv_profile.calibrate([EXAMPLE], targt="t", build_id="b"),
     TypeError, 'unknown keyword argument "targt"; it takes target, build_id, threads'),
    (lambda: norv_profile.calibrate([EXAMPLE, 3], target="t", build_id="b"),
     TypeError, "profiles: expected Profile objects or paths, got int"),
    (lambda: norv_profile.calibrate([EXAMPLE], target="t", build_id="b", threads=-1),
     ValueError, "threads: -1 is not a whole number"),
    (lambda: norv_profile.calibration_partial(3), TypeError,
     "profile: expected a Profile or a path, got int"),
    (lambda: norv_profile.calibration_partial(EXAMPLE, tiles=5), TypeError,
     r"tiles: expected \(first, last\), got int"),
    (lambda: norv_profile.exchange_role_cycles("send", 3), TypeError,
     "activities: expected an iterable of"),
    (lambda: norv_profile.exchange_role_cycles([("send", 0)], 3), TypeError,
     r"activities\[0\]: expected \(kind, start, end\), got 2 items"),
    (lambda: norv_profile.exchange_role_cycles([("send", 0, -1)], 3), ValueError,
     r"activities\[0\] end: -1 is not a whole number"),
    (lambda: norv_profile.exchange_role_cycles([(1, 0, 1)], 3), TypeError,
     r"activities\[0\] kind: expected a text, got int"),
    (lambda: norv_profile.exchange_role_cycles([], "8"), TypeError,
     "event_cycles: expected an integer, got str"),
]


@pytest.mark.parametrize("call,error,message", WRONG_ARGUMENTS)
def test_wrong_arguments_are_named(call, error, message):
    with pytest.raises(error, match=message):
        call()


def change_as_json(change):
    return {"base": change.base, "candidate": change.candidate, "absolute": change.absolute,
            "relative": change.relative}


@pytest.mark.parametrize("base,candidate,sort_by", [
    (EXAMPLE, RENAMED, "phase-cycles"),
    (EXAMPLE, RENAMED, "name"),
    ("store", "scaled-store", "work-cycles"),
])
def test_compare_reports_as_the_tools_diff(profiles, base, candidate, sort_by):
    base, candidate = (profiles.get(path, path) for path in (base, candidate))
    rows = norv_profile.compare_reports(
        norv_profile.open(base).query(), norv_profile.open(candidate).query(), sort_by=sort_by)
    expected = tool_json("diff", base, candidate, "--format", "json", "--sort-by", sort_by)
    expected_rows = expected["candidates"][0]["groups"]
    assert [row.name for row in rows] == [row["name"] for row in expected_rows]
    for row, wanted in zip(rows, expected_rows):
        assert row.dimensions == wanted["dimensions"]
        for side in ("base", "candidate"):
            summary = getattr(row, side)
            assert (None if summary is None else group_as_json(summary, False)) == wanted[side]
        assert {figure: change_as_json(getattr(row, figure)) for figure in wanted["changes"]} == wanted["changes"]


# (base's query, candidate's query, the keywords named as differing; None when compared)
COMPARED_QUERIES = [
    (dict(), dict(limit=3), "limit"),
    (dict(limit=2), dict(limit=2, sort_by="name"), "sort_by"),
    (dict(kind="compute"), dict(), "kind"),
    (dict(group_by="tile", tiles="0-1"), dict(group_by="kind", tiles="0-2"), "group_by, tiles"),
    (dict(window=(0, 500)), dict(), "window"),
    # What shapes only the groups' figures or their order before any cut may differ.
    (dict(histogram=True, samples=3), dict(sort_by="name"), None),
]


@pytest.mark.parametrize("base_query,candidate_query,differing", COMPARED_QUERIES)
def test_compare_reports_refuses_answers_of_other_queries(base_query, candidate_query, differing):
    profile = norv_profile.open(EXAMPLE)
    base, candidate = profile.query(**base_query), profile.query(**candidate_query)
    # A report finished from partial states carries its query as well.
    finished = norv_profile.finish_query(profile.query_partial(**candidate_query))
    for other in (candidate, finished):
        if differing is None:
            assert all(row.base is not None and row.candidate is not None
                       for row in norv_profile.compare_reports(base, other))
            continue
        with pytest.raises(norv_profile.Error) as raised:
            norv_profile.compare_reports(base, other)
        assert f"candidate: answers another query than base (they differ in {differing})" in str(raised.value)


def test_compare_reports_takes_reports_only():
    report = norv_profile.open(EXAMPLE).query()
    with pytest.raises(TypeError, match="candidate: expected a QueryReport, got dict"):
        norv_profile.compare_reports(report, {})


def test_compare_reports_refuses_an_unknown_order():
    report = norv_profile.open(EXAMPLE).query()
    with pytest.raises(ValueError, match='sort_by: unknown order "mean"'):
        norv_profile.compare_reports(report, report, sort_by="mean")


def roles(cycles):
    return {role: getattr(cycles, role) for role in ("send", "receive", "simultaneous", "partner_busy", "idle")}


@pytest.mark.parametrize("profile_name,tiles", [("example", []), ("example", [4]), ("store", [0, 3])])
def test_exchange_cycles_as_the_tool(profiles, profile_name, tiles):
    path = profiles[profile_name]
    options = [option for tile in tiles for option in ("--tile", tile)]
    expected = tool_json("exchange", path, "--format", "json", *options)["tiles"]
    answer = norv_profile.open(path).exchange_cycles(tiles=tiles)
    assert [
        {"physical_tile": tile.physical_tile,
         "samples": [{"sample_index": s.sample_index, "phase": s.phase, "epoch": s.epoch,
                      "operation": s.operation, "event_cycles": s.event_cycles,
                      "cycles": roles(s.cycles)} for s in tile.samples],
         "event_cycles": tile.event_cycles, "total": roles(tile.total)}
        for tile in answer
    ] == expected


def test_exchange_role_cycles_of_one_event():
    # 0-1 send only, 2-3 both, 4-5 receive only, 6-7 idle; the partner waits past the end.
    cycles = norv_profile.exchange_role_cycles(
        [("send", 0, 4), ("receive", 2, 6), ("partner_busy", 8, 12)], 8)
    assert roles(cycles) == dict(send=4, receive=4, simultaneous=2, partner_busy=0, idle=2)
    with pytest.raises(ValueError, match='unknown activity kind "wait"'):
        norv_profile.exchange_role_cycles([("wait", 0, 1)], 2)


def test_to_pandas_has_a_row_per_group():
    pandas = pytest.importorskip("pandas")
    report = norv_profile.open(EXAMPLE).query(group_by="metadata", metadata_key="rows")
    frame = report.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame["name"]) == [group.name for group in report.groups]
    assert list(frame["phase_cycles"]) == [group.phase_cycles for group in report.groups]
    assert list(frame["dimension.metadataValue"]) == [group.dimensions.get("metadataValue") for group in report.groups]


def test_to_pandas_without_pandas_says_what_is_missing(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="to_pandas\\(\\) needs pandas"):
        norv_profile.open(EXAMPLE).query().to_pandas()
