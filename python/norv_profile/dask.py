"""Calibration and queries spread over a Dask cluster.

    from dask.distributed import Client
    import norv_profile.dask
    database = norv_profile.dask.calibrate(paths, target="tiled-a", build_id="b17", client=Client())
    report = norv_profile.dask.query("run.store", group_by="kernel", client=Client())

Each JSON profile is one task, each row group of a store another; a task runs its part into a
partial state and hands it on as bytes (docs/partial-states.md), the states are merged in a tree
of tasks, and the merged state is finished here into the answer that norv_profile.calibrate or
Profile.query gives of the same files, exactly. The files must be readable by the workers under
the same paths.
"""

import functools
import os

import dask

from . import _core

__all__ = ["calibrate", "query"]

# How many states one merge task takes in: the tree's depth is log base this of the parts.
MERGE_WIDTH = 8


@functools.lru_cache(maxsize=16)
def _opened(path, _modified):
    # A store's row groups run as separate tasks, often on the same worker: opened (mapped and
    # checked) once per process. The time of last change in the key keeps a rewritten file from
    # being answered from the old one.
    return _core.open(path, threads=1)


def _part(path, tiles):
    """The encoded state of one profile, or of the tiles [first, last) of a store."""
    if tiles is None:
        return _core.calibration_partial(path)
    return _core.calibration_partial(_opened(path, os.stat(path).st_mtime_ns), tiles=tiles)


def _merged(*parts):
    return _core.merge_calibration_partials(parts)


def _query_part(path, part, arguments):
    """The encoded state of the query over the tiles `part` of the profile (all when None)."""
    profile = _opened(path, os.stat(path).st_mtime_ns) if part is not None else _core.open(path)
    return profile.query_partial(part=part, **arguments)


def _merged_in_order(*parts):
    return _core.merge_query_partials(parts)


def _parts(path):
    """(path, tiles) of each task that measures the profile at `path`."""
    if not _core._starts_store(path):
        return [(path, None)]
    return [(path, tiles) for tiles in _core.open(path, threads=1).row_groups]


def _tree(states, merged=_merged):
    # Neighbours merge, in their order: what a query's states need, and calibration's allow.
    while len(states) > 1:
        states = [dask.delayed(merged, pure=True)(*states[at:at + MERGE_WIDTH])
                  for at in range(0, len(states), MERGE_WIDTH)]
    return states[0]


def calibrate(paths, *, target, build_id, client=None):
    """norv_profile.calibrate of the profile files at `paths`, computed as Dask tasks.

    With a dask.distributed `client` the tasks run on its cluster; without one, on Dask's
    default scheduler. Raises norv_profile.Error as calibrate does (no paths, differing clocks,
    a file that cannot be read).
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths: expected a list of paths, not one path")
    paths = [os.fspath(path) for path in paths]
    parts = [dask.delayed(_part, pure=True)(path, tiles)
             for path in paths for path, tiles in _parts(path)]
    if not parts:
        return _core.finish_calibration(_core.merge_calibration_partials([]), target=target,
                                        build_id=build_id)
    merged = _tree(parts)
    state = client.compute(merged).result() if client is not None else merged.compute()
    return _core.finish_calibration(state, target=target, build_id=build_id)


def query(path, *, client=None, **arguments):
    """Profile.query of the profile file at `path`, computed as Dask tasks.

    A store's row groups are one task each, a JSON profile one task. Every task places its tiles
    on the timeline of the whole profile, which it reads from the tiles' entries, so the merged
    answer is the local one exactly. `arguments` are Profile.query's but `threads`. One profile
    only: the tiles of different profiles share no timeline. With a dask.distributed `client`
    the tasks run on its cluster; without one, on Dask's default scheduler.
    """
    if not isinstance(path, (str, bytes, os.PathLike)):
        paths = list(path)
        if len(paths) != 1:
            raise ValueError("path: one profile at a time: the tiles of different profiles share "
                             "no timeline, so their samples make no one report")
        path = paths[0]
    if "threads" in arguments:
        raise TypeError("threads: the tasks of a Dask query run on the cluster's workers")
    path = os.fspath(path)
    parts = [tiles for _, tiles in _parts(path)] or [None]
    # A store without row groups has no tiles: one task over all of them (none) still answers.
    states = [dask.delayed(_query_part, pure=True)(path, part, arguments) for part in parts]
    merged = _tree(states, _merged_in_order)
    state = client.compute(merged).result() if client is not None else merged.compute()
    return _core.finish_query(state)
