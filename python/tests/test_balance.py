"""Profile.balance: a run whose steps are worked out by hand, the selection against the samples
query() selects, JSON against store, the limits, what it refuses and its DataFrame."""

import json

import pytest

import norv_profile
from conftest import run_tool

# Three tiles, numbered out of profile order, that enter at cycle 1000 (offset 0) and run two
# steps: (phase 0, epoch 0) over [0, 150) and (phase 1, epoch 2) over [150, 250). (start, end,
# kind, phase, epoch, kernel) on the common timeline; tile 7's first sample has metadata rows=64.
TILES = {
    7: [(0, 100, "compute", 0, 0, "k1"), (100, 150, "synchronization", 0, 0, ""),
        (150, 200, "compute", 1, 2, "k2"), (200, 250, "synchronization", 1, 2, "")],
    3: [(0, 60, "compute", 0, 0, "k1"), (60, 80, "exchange", 0, 0, ""),
        (80, 150, "synchronization", 0, 0, ""), (150, 250, "compute", 1, 2, "k2")],
    5: [(0, 30, "compute", 0, 0, "k2"), (30, 150, "idle", 0, 0, ""),
        (150, 190, "exchange", 1, 2, ""), (190, 250, "synchronization", 1, 2, "")],
}


def sample(tile, start, end, kind, phase, epoch, kernel):
    step = {"kind": kind, "phase": phase, "epoch": epoch, "kernel": kernel,
            "operation": f"layer{phase}/{kind}"}
    if (tile, start) == (7, 0):
        step["metadata"] = [{"name": "rows", "value": "64"}]
    return {"start_cycle": 1000 + start, "end_cycle": 1000 + end, "step": step}


@pytest.fixture(scope="module")
def known_json(tmp_path_factory):
    path = tmp_path_factory.mktemp("balance") / "steps.json"
    path.write_text(json.dumps({
        "format": "norv-profile", "version": 1, "clock_hz": 1000000,
        "tiles": [{"physical_tile": tile, "samples": [sample(tile, *s) for s in samples]}
                  for tile, samples in TILES.items()],
    }))
    return path


@pytest.fixture(scope="module")
def known_store(known_json):
    """The same run converted by the tool."""
    store = known_json.with_suffix(".store")
    run_tool("convert", known_json, store)
    return store


def known(request, form):
    return request.getfixturevalue("known_" + form)


# Step (0, 0): busy 100 on tile 7, 60 + 20 on tile 3, 30 on tile 5; tile 7 sets it, 20 cycles over
# tile 3, and the others lose 20 + 70. Step (1, 2): busy 50, 100, 40; tile 3 sets it, 50 over tile
# 7, and the others lose 50 + 60. Waiting: 50 + 70 + 120, then 50 + 0 + 60.
STEPS = [
    dict(phase=0, epoch=0, tile_count=3, first_offset=0, span_cycles=150, critical_tile=7,
         critical_busy_cycles=100, second_busy_cycles=80, mean_busy_cycles=70.0,
         waiting_cycles=240, lost_tile_cycles=90, critical_kernel="k1"),
    dict(phase=1, epoch=2, tile_count=3, first_offset=150, span_cycles=100, critical_tile=3,
         critical_busy_cycles=100, second_busy_cycles=50, mean_busy_cycles=190 / 3,
         waiting_cycles=110, lost_tile_cycles=110, critical_kernel="k2"),
]


def fields(step):
    return {field: getattr(step, field) for field in norv_profile._STEP_FIELDS}


@pytest.mark.parametrize("form", ["json", "store"])
def test_balance_of_a_known_run(request, form):
    report = norv_profile.open(known(request, form)).balance()
    assert (report.clock_hz, report.step_count, report.span_cycles, report.busy_cycles,
            report.waiting_cycles, report.lost_tile_cycles, report.excess_cycles) == (
        1000000, 2, 250, 400, 350, 200, 70)
    assert [fields(step) for step in report.steps] == [pytest.approx(step) for step in STEPS]
    # k2 set the step with more excess; each tile set one step, tile 3 with more excess.
    assert [(k.kernel, k.critical_steps, k.excess_cycles, k.lost_tile_cycles)
            for k in report.kernels] == [("k2", 1, 50, 110), ("k1", 1, 20, 90)]
    assert [(t.physical_tile, t.critical_steps, t.excess_cycles) for t in report.tiles] == [
        (3, 1, 50), (7, 1, 20)]


# (selection, (step_count, span, busy, waiting, lost, excess)), each worked out from TILES.
SELECTIONS = [
    (dict(phases=[1]), (1, 100, 190, 110, 110, 50)),
    (dict(phases="1"), (1, 100, 190, 110, 110, 50)),
    # Tile 3 left out: tile 5 runs second in both steps.
    (dict(tiles="5,7"), (2, 250, 220, 280, 80, 80)),
    # Clipped at 100: tile 7's synchronization falls out, tile 3's and tile 5's waits shrink.
    (dict(window=(0, 100)), (1, 100, 210, 90, 90, 20)),
    # Step (1, 2) without tile 5, which runs no compute sample there.
    (dict(kind="compute"), (2, 200, 340, 0, 160, 90)),
    # A step of one tile exceeds by all its busy cycles: tile 5's 30 in step (0, 0), tile 7's 100.
    (dict(kernel="k2"), (2, 130, 180, 0, 50, 80)),
    (dict(metadata={"rows": "64"}), (1, 100, 100, 0, 0, 100)),
    (dict(operation_contains="layer1/"), (1, 100, 190, 110, 110, 50)),
    # Every tile waits at 120: nobody is busy, and of equals the lowest tile sets the step.
    (dict(at=120), (1, 120, 0, 240, 0, 0)),
]


@pytest.mark.parametrize("form", ["json", "store"])
@pytest.mark.parametrize("selection,totals", SELECTIONS)
def test_selection_keywords_select_as_query(request, form, selection, totals):
    report = norv_profile.open(known(request, form)).balance(**selection)
    assert (report.step_count, report.span_cycles, report.busy_cycles, report.waiting_cycles,
            report.lost_tile_cycles, report.excess_cycles) == totals


def test_a_step_without_compute_has_no_critical_kernel(known_json):
    report = norv_profile.open(known_json).balance(at=120)
    (step,) = report.steps
    assert (step.critical_tile, step.first_offset, step.critical_kernel) == (3, 30, None)
    assert report.kernels == []


QUERY_SELECTIONS = [
    {},
    dict(kind="exchange"),
    dict(tiles="0-5", phases="0-3"),
    dict(window=(300, 5000)),
    dict(at=2000),
    dict(metadata={"invocations": "2"}),
    dict(shared_clock=True, kernel="k3"),
]


def summed_by_kind(arrays):
    """(busy, waiting) of the samples' arrays: exchange and compute, synchronization and idle."""
    busy = waiting = 0
    for code, duration in zip(arrays["kind"].tolist(), arrays["duration"].tolist()):
        if norv_profile.KIND_NAMES[code] in ("exchange", "compute"):
            busy += duration
        else:
            waiting += duration
    return busy, waiting


@pytest.mark.parametrize("profile_name", ["json", "store", "row groups"])
@pytest.mark.parametrize("selection", QUERY_SELECTIONS)
def test_balance_covers_the_samples_query_selects(profiles, row_grouped, profile_name, selection):
    """The sums of the steps are those of the samples the same selection gives; the store of
    several row groups is analysed on two threads."""
    path = row_grouped[0] if profile_name == "row groups" else profiles[profile_name]
    profile = norv_profile.open(path)
    report = profile.balance(threads=2, **selection)
    arrays = profile.samples(**selection)
    steps = set(zip(arrays["phase"].tolist(), arrays["epoch"].tolist()))
    assert (report.busy_cycles, report.waiting_cycles) == summed_by_kind(arrays)
    assert report.step_count == len(steps)


@pytest.mark.parametrize("selection", QUERY_SELECTIONS)
def test_json_and_store_balance_alike(profiles, selection):
    everything = dict(steps=10**6, kernels=10**6, tiles_listed=10**6)
    from_json = norv_profile.open(profiles["json"]).balance(**selection, **everything)
    from_store = norv_profile.open(profiles["store"]).balance(**selection, **everything)
    assert from_json.steps and from_json == from_store


def test_limits_cut_the_lists_and_not_the_sums(profiles):
    profile = norv_profile.open(profiles["store"])
    whole = profile.balance(steps=10**6, kernels=10**6, tiles_listed=10**6)
    assert len(whole.steps) == whole.step_count > 20 and len(whole.tiles) > 1
    default = profile.balance()
    assert (len(default.steps), default.steps) == (20, whole.steps[:20])
    cut = profile.balance(steps=3, kernels=0, tiles_listed=1)
    assert (cut.steps, cut.kernels, cut.tiles) == (whole.steps[:3], [], whole.tiles[:1])
    assert (cut.step_count, cut.span_cycles, cut.lost_tile_cycles, cut.excess_cycles) == (
        whole.step_count, whole.span_cycles, whole.lost_tile_cycles, whole.excess_cycles)


# (keyword arguments, exception, message)
REFUSED = [
    (dict(kind="Compute"), ValueError, 'kind: unknown step kind "Compute"'),
    (dict(tiles=[1, -2]), ValueError, "tiles: -2 is not a whole number"),
    (dict(window=(900, 100)), ValueError, "window: 900 is not below 100"),
    (dict(metadata={"block": 3}), TypeError, 'metadata: the value of "block" must be a text'),
    (dict(steps=-1), ValueError, "steps: -1 is not a whole number"),
    (dict(kernels="5"), TypeError, "kernels: expected an integer, got str"),
    (dict(tiles_listed=1.5), TypeError, "tiles_listed: expected an integer, got float"),
    (dict(threads=True), TypeError, "threads: expected an integer, got bool"),
    (dict(step=5), TypeError, 'balance() got an unknown keyword argument "step"; it takes kind,'),
] + [
    ({keyword: value}, TypeError, f"balance() does not take {keyword}: a balance is by step")
    for keyword, value in (("group_by", "tile"), ("metadata_key", "rows"), ("sort_by", "name"),
                           ("limit", 5), ("samples", 3), ("histogram", True))
]


@pytest.mark.parametrize("arguments,error,message", REFUSED)
def test_refused_arguments(known_json, arguments, error, message):
    with pytest.raises(error) as raised:
        norv_profile.open(known_json).balance(**arguments)
    assert message in str(raised.value)


def test_balance_arguments_are_keywords(known_json):
    with pytest.raises(TypeError, match=r"balance\(\) takes keyword arguments only: kind"):
        norv_profile.open(known_json).balance("compute")


def test_to_pandas_has_a_row_per_listed_step(known_json):
    pandas = pytest.importorskip("pandas")
    report = norv_profile.open(known_json).balance()
    frame = report.to_pandas()
    assert list(frame.columns) == list(norv_profile._STEP_FIELDS) == list(STEPS[0])
    assert len(frame) == len(report.steps) == 2
    assert frame.to_dict("records") == [pytest.approx(step) for step in STEPS]
    waiting = norv_profile.open(known_json).balance(at=120).to_pandas()
    assert waiting["critical_kernel"].tolist() == [None]
    empty = norv_profile.open(known_json).balance(kernel="absent").to_pandas()
    assert len(empty) == 0 and list(empty.columns) == list(norv_profile._STEP_FIELDS)
    assert isinstance(frame, pandas.DataFrame)
