"""Profile.samples: the arrays against the figures query() gives of the same selection."""

import numpy
import pytest

import norv_profile

SELECTIONS = [
    {},
    dict(kind="compute", group_by="tile"),
    dict(group_by="phase", tiles="0-5"),
    dict(window=(300, 5000), group_by="kind"),
    dict(at=2000, group_by="operation"),
    dict(group_by="metadata", metadata_key="rows"),
    dict(shared_clock=True, kernel="k3"),
]


@pytest.mark.parametrize("profile_name", ["example", "store", "json"])
@pytest.mark.parametrize("selection", SELECTIONS)
def test_samples_add_up_to_the_querys_groups(profiles, profile_name, selection):
    profile = norv_profile.open(profiles[profile_name])
    report = profile.query(**selection)
    samples = profile.samples(**selection)

    fields = ("tile", "position", "index", "offset", "duration", "kind", "phase", "epoch", "group")
    assert {len(samples[field]) for field in fields} == {report.matched_sample_count}
    names = samples["group_names"]
    assert sorted(names) == sorted(group.name for group in report.groups)
    for group in report.groups:
        mine = samples["group"] == names.index(group.name)
        durations = samples["duration"][mine]
        offsets = samples["offset"][mine]
        assert (mine.sum(), int(durations.sum()), int(durations.max())) == (
            group.sample_count, group.work_cycles, group.maximum_cycles)
        assert (int(offsets.min()), int((offsets + durations).max())) == (
            group.first_offset, group.last_offset)
        assert len(numpy.unique(samples["tile"][mine])) == group.tile_count
        # A phase is a phase of one epoch.
        phases = set(zip(samples["epoch"][mine].tolist(), samples["phase"][mine].tolist()))
        assert len(phases) == group.phase_count


def test_sample_fields_are_the_profiles(profiles):
    """On the example, whose steps are known: kinds, phases and places of the compute samples."""
    samples = norv_profile.open(profiles["example"]).samples(kind="compute")
    assert {norv_profile.KIND_NAMES[code] for code in samples["kind"]} == {"compute"}
    report = norv_profile.open(profiles["example"]).query(kind="compute", samples=100)
    listed = sorted((s.physical_tile, s.offset, s.duration, s.phase, s.epoch) for s in report.samples)
    arrays = sorted(zip(*(samples[field].tolist() for field in ("tile", "offset", "duration", "phase", "epoch"))))
    assert arrays == listed


def test_store_and_json_give_the_same_arrays(profiles):
    from_store = norv_profile.open(profiles["store"]).samples(group_by="operation")
    from_json = norv_profile.open(profiles["json"]).samples(group_by="operation")
    assert from_store["group_names"] == from_json["group_names"]
    for field in ("tile", "position", "index", "offset", "duration", "kind", "phase", "epoch", "group"):
        assert from_store[field].dtype == from_json[field].dtype
        numpy.testing.assert_array_equal(from_store[field], from_json[field])


def test_nothing_selected_gives_empty_arrays(profiles):
    samples = norv_profile.open(profiles["example"]).samples(kernel="absent")
    assert len(samples["offset"]) == 0 and samples["group_names"] == []


def test_empty_window_is_refused(profiles):
    with pytest.raises(ValueError, match="window"):
        norv_profile.open(profiles["example"]).samples(window=(10, 10))


@pytest.mark.parametrize("profile_name", ["example", "store"])
def test_samples_frame_names_kinds_kernels_and_operations(profiles, profile_name):
    """Against the longest samples a query lists, which name their texts one by one."""
    pandas = pytest.importorskip("pandas")
    profile = norv_profile.open(profiles[profile_name])
    frame = profile.samples_frame(window=(0, 4000), group_by="operation")
    report = profile.query(window=(0, 4000), samples=10**6)
    assert len(frame) == report.matched_sample_count
    for column in ("kind", "kernel", "operation", "group"):
        assert isinstance(frame[column].dtype, pandas.CategoricalDtype)
    rows = sorted(zip(frame["tile"].tolist(), frame["offset"].tolist(), frame["kind"].astype(str),
                      frame["kernel"].astype(str), frame["operation"].astype(str)))
    listed = sorted((s.physical_tile, s.offset, s.kind, s.kernel, s.operation) for s in report.samples)
    assert rows == listed
    assert (frame["group"].astype(str) == frame["operation"].astype(str)).all()


def test_samples_frame_of_nothing_selected(profiles):
    pytest.importorskip("pandas")
    frame = norv_profile.open(profiles["example"]).samples_frame(kernel="absent")
    assert len(frame) == 0 and "kernel" in frame.columns
