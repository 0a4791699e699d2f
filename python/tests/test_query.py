"""Profile.query against `norv-profile query --format json`, and what it refuses."""

import threading

import numpy
import pytest

import norv_profile
from conftest import group_as_json, sample_as_json, tool_json

# (keyword arguments, the same query as the tool's options)
QUERIES = [
    ({}, []),
    (dict(kind="compute", group_by="tile", samples=2), ["--kind", "compute", "--group-by", "tile", "--samples", "2"]),
    (dict(group_by="metadata", metadata_key="rows", histogram=True),
     ["--group-by", "metadata", "--metadata-key", "rows", "--histogram"]),
    (dict(tiles="0-3,7", phases=[0, 1]), ["--tiles", "0-3,7", "--phases", "0-1"]),
    (dict(tiles=range(2, 5), group_by="phase"), ["--tiles", "2-4", "--group-by", "phase"]),
    (dict(tiles=numpy.array([1, 4]), window=(numpy.uint64(10), None)), ["--tiles", "1,4", "--from", "10"]),
    (dict(metadata=["rows"], group_by="operation"), ["--metadata", "rows", "--group-by", "operation"]),
    (dict(metadata={"rows": "128"}), ["--metadata", "rows=128"]),
    (dict(group_by="metadata", metadata_key="block", metadata="invocations"),
     ["--group-by", "metadata", "--metadata-key", "block", "--metadata", "invocations"]),
    (dict(kernel="k1", group_by="tile", histogram=True), ["--kernel", "k1", "--group-by", "tile", "--histogram"]),
    (dict(at=500, samples=3), ["--at", "500", "--samples", "3"]),
    (dict(window=(100, 900), histogram=True), ["--from", "100", "--to", "900", "--histogram"]),
    (dict(window=(700, None)), ["--from", "700"]),
    (dict(shared_clock=True, group_by="kind"), ["--shared-clock", "--group-by", "kind"]),
    (dict(sort_by="name", limit=2), ["--sort-by", "name", "--limit", "2"]),
    (dict(sort_by="maximum-cycles", kernel="matmul", samples=4),
     ["--sort-by", "maximum-cycles", "--kernel", "matmul", "--samples", "4"]),
    (dict(operation_contains="layer1", group_by="operation"),
     ["--operation-contains", "layer1", "--group-by", "operation"]),
]


@pytest.mark.parametrize("profile_name", ["example", "store", "json"])
@pytest.mark.parametrize("arguments,options", QUERIES)
def test_query_answers_as_the_tool(profiles, profile_name, arguments, options):
    path = profiles[profile_name]
    expected = tool_json("query", path, "--format", "json", *options)
    report = norv_profile.open(path).query(**arguments)

    totals = ("clock_hz", "tile_count", "sample_count", "matched_sample_count",
              "profile_span_cycles", "profile_span_ms", "at_offset")
    assert {field: getattr(report, field) for field in totals} == {field: expected[field] for field in totals}
    with_histogram = arguments.get("histogram", False)
    assert [group_as_json(group, with_histogram) for group in report.groups] == expected["groups"]
    assert [sample_as_json(sample) for sample in report.samples] == expected["samples"]


@pytest.mark.parametrize("profile_name", ["example", "store"])
def test_profile_attributes(profiles, profile_name):
    profile = norv_profile.open(profiles[profile_name])
    expected = tool_json("query", profiles[profile_name], "--format", "json")
    assert (profile.clock_hz, profile.tile_count, profile.sample_count) == (
        expected["clock_hz"], expected["tile_count"], expected["sample_count"])
    assert profile.format == ("store" if profile_name == "store" else "json")
    ranges = profile.row_groups
    if profile_name == "store":
        assert ranges[0][0] == 0 and ranges[-1][1] == profile.tile_count
        assert all(left[1] == right[0] for left, right in zip(ranges, ranges[1:]))
    else:
        assert ranges == []


# (keyword arguments, exception, message)
REFUSED = [
    (dict(group_by="size"), ValueError, 'group_by: unknown grouping "size"'),
    (dict(sort_by="phase_cycles"), ValueError, 'sort_by: unknown order "phase_cycles"'),
    (dict(kind="Compute"), ValueError, 'kind: unknown step kind "Compute"'),
    (dict(tiles="1,x"), ValueError, 'tiles: "x" in "1,x" is not a number or a range like 8-15'),
    (dict(phases="5-3"), ValueError, 'phases: the range "5-3" runs backwards'),
    (dict(tiles=[1, -2]), ValueError, "tiles: -2 is not a whole number from 0 to 4294967295"),
    (dict(tiles=[1 << 32]), ValueError, "tiles: 4294967296 is not a whole number"),
    (dict(tiles=["1"]), TypeError, "tiles: expected an integer, got str"),
    (dict(tiles=3), TypeError, "tiles: expected a text"),
    (dict(metadata="=128"), ValueError, 'metadata: "=128" has no name'),
    (dict(metadata=[7]), TypeError, "metadata: expected texts"),
    (dict(window=(900, 100)), ValueError, "window: 900 is not below 100"),
    (dict(window=(5,)), ValueError, "window: expected (from, to)"),
    (dict(window=(True, 9)), TypeError, "window: expected an integer, got bool"),
    (dict(phases=[1.0]), TypeError, "phases: expected an integer, got float"),
    (dict(at=-1), ValueError, "at: -1 is not a whole number"),
    (dict(at="5"), TypeError, "at: expected an integer, got str"),
    (dict(metadata={"block": 3}), TypeError, 'metadata: the value of "block" must be a text or None'),
    (dict(metadata={3: "x"}), TypeError, "metadata: the names of a dict must be texts, got int"),
    (dict(grup_by="kind"), TypeError, 'unknown keyword argument "grup_by"; it takes group_by,'),
    (dict(kind=3), TypeError, "kind: expected a text, got int"),
    (dict(kernel=["k1"]), TypeError, "kernel: expected a text, got list"),
    (dict(limit="5"), TypeError, "limit: expected an integer, got str"),
    (dict(samples=-1), ValueError, "samples: -1 is not a whole number"),
    (dict(histogram=1), TypeError, "histogram: expected True or False, got int"),
    (dict(window=5), ValueError, "window: expected (from, to)"),
    (dict(threads=1.5), TypeError, "threads: expected an integer, got float"),
    (dict(group_by="metadata"), ValueError, "metadata_key: grouping by metadata needs the name"),
    (dict(tiles="0-4294967295"), ValueError, 'tiles: "0-4294967295" names 4294967296 numbers'),
]


@pytest.mark.parametrize("arguments,error,message", REFUSED)
def test_refused_arguments(arguments, error, message):
    profile = norv_profile.open(norv_profile_example())
    with pytest.raises(error) as raised:
        profile.query(**arguments)
    assert message in str(raised.value)


def norv_profile_example():
    from conftest import EXAMPLE
    return EXAMPLE


def test_query_arguments_are_keywords():
    with pytest.raises(TypeError, match="query\\(\\) takes keyword arguments only: group_by"):
        norv_profile.open(norv_profile_example()).query("kernel")


# Each method names itself and takes only its own keywords.
@pytest.mark.parametrize("method,arguments,error,message", [
    ("samples", dict(sort_by="name"), TypeError, 'samples() got an unknown keyword argument "sort_by"'),
    ("samples", dict(tiles=3.0), TypeError, "tiles: expected a text"),
    ("query_partial", dict(threads=2), TypeError, 'query_partial() got an unknown keyword argument "threads"'),
    ("query_partial", dict(part="0-3"), TypeError, "part: expected (first, last)"),
    ("query_partial", dict(part=(0, -1)), ValueError, "part: -1 is not a whole number"),
])
def test_other_methods_refuse_what_they_do_not_take(method, arguments, error, message):
    profile = norv_profile.open(norv_profile_example())
    with pytest.raises(error) as raised:
        getattr(profile, method)(**arguments)
    assert message in str(raised.value)


def test_flags_take_numpy_booleans():
    profile = norv_profile.open(norv_profile_example())
    assert profile.query(histogram=numpy.True_) == profile.query(histogram=True)


def test_two_threads_query_at_once(profiles):
    """The engine runs without the interpreter's lock: both threads get the lone answer."""
    profile = norv_profile.open(profiles["store"])
    expected = profile.query(histogram=True, samples=5, threads=1)
    answers = [None, None]
    start = threading.Barrier(2)

    def run(slot):
        start.wait()
        answers[slot] = [profile.query(histogram=True, samples=5, threads=1) for _ in range(20)]

    threads = [threading.Thread(target=run, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(answer == expected for answer in answers[0] + answers[1])
