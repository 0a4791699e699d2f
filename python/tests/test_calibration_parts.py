"""Calibration in partial states: measured in parts, merged in any order, finished; locally and
on a Dask cluster, where a worker that dies mid-run changes nothing."""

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


def _die_in_first_part(marker):
    """Run in each worker: the first part measured anywhere kills its worker's process."""
    import norv_profile.dask as module
    measure = module._part

    def dying(path, tiles):
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return measure(path, tiles)
        os._exit(1)

    module._part = dying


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
    client.run(_die_in_first_part, str(marker))
    database = norv_profile.dask.calibrate(inputs, target="tiled-a", build_id="b17", client=client)
    assert marker.exists()
    assert database == local(inputs)
