"""The package as pip builds and installs it: a wheel, installed into a virtual environment and
imported from outside the source and build trees, answers a query.

CTest runs this with NORV_PROFILE_CMAKE_BUILD_DIR at its own build directory, so that the wheel's
extension module is the one built there rather than a second build of the whole library.
"""

import json
import os
import pathlib
import subprocess
import sys
import venv
import zipfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE_DIR / "examples" / "small-profile.json"


def run(*command, cwd=None, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_wheel_installs_and_answers_a_query(tmp_path):
    offline = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    offline.pop("PYTHONPATH", None)
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
        "-w", str(tmp_path / "dist"), str(SOURCE_DIR / "python"), env=offline)
    [wheel] = (tmp_path / "dist").glob("norv_profile-*.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    assert "norv_profile/__init__.py" in names and "norv_profile/dask.py" in names
    assert any(name.startswith("norv_profile/_core.") and name.endswith(".so") for name in names)

    # NumPy and pandas come from the system, as on a Dask worker built from Debian's packages.
    environment = tmp_path / "venv"
    venv.create(environment, system_site_packages=True, with_pip=True)
    python = environment / "bin" / "python"
    run(str(python), "-m", "pip", "install", "--no-index", str(wheel), env=offline)

    script = (
        "import sys, norv_profile\n"
        "print(norv_profile.__file__)\n"
        "print(norv_profile.__version__)\n"
        f"report = norv_profile.open({str(EXAMPLE)!r}).query(group_by='kind')\n"
        "print(report.matched_sample_count, sorted(group.name for group in report.groups))\n"
    )
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    location, version, answer = run(str(python), "-c", script, cwd=outside, env=offline).splitlines()
    assert pathlib.Path(location).is_relative_to(environment)
    assert wheel.name.startswith(f"norv_profile-{version}-")
    expected = json.loads(run(os.environ["NORV_PROFILE_TOOL"], "query", str(EXAMPLE), "--group-by",
                              "kind", "--format", "json"))
    assert answer == f"{expected['matched_sample_count']} {sorted(g['name'] for g in expected['groups'])}"
