"""Calibration and queries in partial states: run in parts, merged (calibration's in any order, a
query's in the order of its tiles), finished; locally and on a Dask cluster, where a worker that
dies mid-run changes nothing."""

import os
import random
import sys

import pytest

import norv_profile
from conftest import EXAMPLE


@pytest.fixture(scope="module")
def inputs(profiles, row_grouped):
    return [*row_grouped, profiles["json"]]


def local(paths):
    return norv_profile.calibrate(paths, target="tiled-a", build_id="b17")


def test_parts_merged_in_any_order_finish_as_calibrate(inputs):
    parts = []
    for path in inputs:
        profile = norv_profile.open(path)
        if profile.format == "store":
            assert len(profile.row_groups) > 1
            parts += [norv_profile.calibration_partial(profile, tiles=tiles) for tiles in profile.row_groups]
        else:
            parts.append(norv_profile.calibration_partial(path))
    expected = local(inputs)
    for seed in range(3):
        random.Random(seed).shuffle(parts)
        halves = [norv_profile.merge_calibration_partials(parts[:3]),
                  norv_profile.merge_calibration_partials(parts[3:])]
        state = norv_profile.merge_calibration_partials(halves)
        database = norv_profile.finish_calibration(state, target="tiled-a", build_id="b17")
        assert database == expected and database.to_json() == expected.to_json()


def test_partial_state_refusals(inputs, profiles):
    part = norv_profile.calibration_partial(inputs[-1])
    with pytest.raises(ValueError):
        norv_profile.merge_calibration_partials([part[:-1]])
    with pytest.raises(ValueError, match="is not a range of the 320 tiles"):
        norv_profile.calibration_partial(inputs[0], tiles=(300, 321))
    with pytest.raises(ValueError, match="only a store is measured in parts"):
        norv_profile.calibration_partial(EXAMPLE, tiles=(0, 1))
    with pytest.raises(norv_profile.Error, match="at least one profile is required"):
        norv_profile.finish_calibration(norv_profile.merge_calibration_partials([]), target="t", build_id="b")


def test_dask_without_a_cluster(inputs):
    pytest.importorskip("dask")
    import norv_profile.dask
    assert norv_profile.dask.calibrate(inputs, target="tiled-a", build_id="b17") == local(inputs)
    with pytest.raises(norv_profile.Error, match="at least one profile is required"):
        norv_profile.dask.calibrate([], target="t", build_id="b")
    with pytest.raises(TypeError, match="not one path"):
        norv_profile.dask.calibrate(inputs[0], target="t", build_id="b")


# Queries whose answers take in every part of the state: groups met across row groups, listed
# samples, a window, phases numbered across parts, histograms.
QUERIES = [
    dict(),
    dict(group_by="phase", limit=20, samples=5),
    dict(group_by="tile", kind="compute", samples=100, histogram=True),
    dict(group_by="metadata", metadata_key="block", metadata="invocations=2", window=(1000, 90000)),
    dict(group_by="kind", at=20000, samples=10, sort_by="samples"),
]


@pytest.mark.parametrize("arguments", QUERIES)
def test_query_parts_merged_in_order_finish_as_query(row_grouped, arguments):
    profile = norv_profile.open(row_grouped[0])
    # Parts of any size, across the row groups' bounds too.
    cuts = range(0, profile.tile_count, 45)
    parts = [profile.query_partial(part=(first, min(first + 45, profile.tile_count)), **arguments)
             for first in cuts]
    # Neighbours merged first, then the merged neighbours: order kept, grouping free.
    state = norv_profile.merge_query_partials(
        [norv_profile.merge_query_partials(parts[:3]), norv_profile.merge_query_partials(parts[3:])])
    assert norv_profile.finish_query(state) == profile.query(**arguments)


def test_query_of_json_in_one_part(profiles):
    profile = norv_profile.open(profiles["json"])
    state = profile.query_partial(group_by="kind", samples=3)
    assert norv_profile.finish_query(state) == profile.query(group_by="kind", samples=3)


def test_query_partial_refusals(row_grouped):
    profile = norv_profile.open(row_grouped[0])
    first, second = profile.row_groups[:2]
    parts = [profile.query_partial(part=first), profile.query_partial(part=second)]
    with pytest.raises(ValueError, match="the tiles that follow"):
        norv_profile.merge_query_partials(parts[::-1])
    with pytest.raises(ValueError, match="different queries"):
        norv_profile.merge_query_partials([parts[0], profile.query_partial(part=second, limit=3)])
    with pytest.raises(ValueError, match="every tile"):
        norv_profile.finish_query(parts[0])
    with pytest.raises(ValueError, match="not a query partial state"):
        norv_profile.finish_query(parts[0][:-1])
    with pytest.raises(ValueError, match="not tiles of the profile"):
        profile.query_partial(part=(0, profile.tile_count + 1))


def test_dask_query_without_a_cluster(row_grouped, profiles):
    pytest.importorskip("dask")
    import norv_profile.dask
    for path in (row_grouped[0], profiles["json"]):
        profile = norv_profile.open(path)
        assert norv_profile.dask.query(path, group_by="phase", samples=4) == \
            profile.query(group_by="phase", samples=4)
    with pytest.raises(ValueError, match="one profile at a time"):
        norv_profile.dask.query(row_grouped)


def _die_in_first_part(marker, name):
    """Run in each worker: the first part run anywhere through the module's function `name`
    kills its worker's process."""
    import norv_profile.dask as module
    run = getattr(module, name)

    def dying(*arguments):
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return run(*arguments)
        os._exit(1)

    setattr(module, name, dying)


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("dask.distributed")
    import cloudpickle
    # The workers cannot import this file: what they run from it travels by value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


def test_dask_cluster_gives_the_local_database(client, inputs):
    import norv_profile.dask
    database = norv_profile.dask.calibrate(inputs, target="tiled-a", build_id="b17", client=client)
    expected = local(inputs)
    assert database == expected and database.to_json() == expected.to_json()


def test_dask_cluster_retries_the_part_of_a_dead_worker(client, inputs, tmp_path):
    import norv_profile.dask
    marker = tmp_path / "died"
    client.run(_die_in_first_part, str(marker), "_part")
    database = norv_profile.dask.calibrate(inputs, target="tiled-a", build_id="b17", client=client)
    assert marker.exists()
    assert database == local(inputs)


def test_dask_cluster_query_survives_a_dead_worker(client, row_grouped, tmp_path):
    import norv_profile.dask
    arguments = dict(group_by="tile", kind="compute", samples=100, histogram=True)
    expected = norv_profile.open(row_grouped[0]).query(**arguments)
    assert norv_profile.dask.query(row_grouped[0], client=client, **arguments) == expected
    marker = tmp_path / "died"
    client.run(_die_in_first_part, str(marker), "_query_part")
    assert norv_profile.dask.query(row_grouped[0], client=client, **arguments) == expected
    assert marker.exists()
