"""The profiles the tests share, and the tool they are checked against.

CTest sets NORV_PROFILE_TOOL (the built norv-profile) and NORV_PROFILE_SOURCE_DIR; the package
itself is found through PYTHONPATH at the build's python directory.
"""

import json
import os
import pathlib
import subprocess

import pytest

import norv_profile

SOURCE_DIR = pathlib.Path(os.environ.get("NORV_PROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "small-profile.json"
RENAMED = SOURCE_DIR / "tools" / "norv-profile" / "tests" / "diff-inputs" / "renamed-kernel.json"
BAD_INPUTS = SOURCE_DIR / "norv-profile-io" / "tests" / "bad-inputs"


def tool_path():
    tool = os.environ.get("NORV_PROFILE_TOOL")
    if not tool:
        pytest.skip("NORV_PROFILE_TOOL is not set: run through CTest")
    return tool


def run_tool(*arguments, status=0):
    done = subprocess.run([tool_path(), *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == status, done.stderr
    return done


def tool_json(*arguments):
    return json.loads(run_tool(*arguments).stdout)


def tool_message(*arguments):
    """The tool's one message for an input it refuses, without its "norv-profile: " prefix."""
    stderr = run_tool(*arguments, status=2).stderr.strip()
    return stderr.removeprefix("norv-profile: ")


@pytest.fixture(scope="session")
def synth_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("synth")


def synth(directory, name, tiles, samples, *extra):
    path = directory / name
    if not path.exists():
        run_tool("synth", "--tile-count", tiles, "--samples-per-tile", samples, "-o", path, *extra)
    return path


@pytest.fixture(scope="session")
def profiles(synth_dir):
    """Paths by name: the README's example, and synthetic runs as JSON and as stores."""
    return {
        "example": EXAMPLE,
        "store": synth(synth_dir, "w.store", 24, 96, "--to", "store"),
        "json": synth(synth_dir, "w.json", 24, 96),
        "scaled-store": synth(synth_dir, "scaled.store", 24, 96, "--to", "store", "--scale",
                              "k1=1.5"),
    }


def group_as_json(group, with_histogram):
    """A GroupSummary in the shape of the tool's JSON, read attribute by attribute."""
    fields = dict(name=group.name, dimensions=group.dimensions)
    fields.update({field: getattr(group, field) for field in norv_profile._GROUP_FIELDS})
    if with_histogram:
        fields["histogram"] = [
            {"from": 0 if bucket == 0 else 1 << (bucket - 1), "to": 1 << bucket, "count": count}
            for bucket, count in enumerate(group.histogram)
        ]
    return fields


def sample_as_json(sample):
    fields = {
        field: getattr(sample, field)
        for field in ("physical_tile", "offset", "duration", "phase", "epoch", "kind",
                      "operation", "kernel")
    }
    fields["metadata"] = [{"name": entry.name, "value": entry.value} for entry in sample.metadata]
    return fields


@pytest.fixture(scope="session")
def row_grouped(synth_dir):
    """Stores of more than one row group (their 4 MiB), a base and one with a kernel slowed."""
    return [
        synth(synth_dir, "rows.store", 320, 2048, "--to", "store"),
        synth(synth_dir, "rows-scaled.store", 320, 2048, "--to", "store", "--scale", "k2=1.25"),
    ]
