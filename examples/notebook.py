#!/usr/bin/env python3
"""A look at a profile from Python, cell by cell as in a notebook.

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/notebook.py \
        [PROFILE] [CANDIDATE] [--plot durations.png]

PROFILE defaults to examples/small-profile.json next to this file, CANDIDATE to the same run with
kernel softmax renamed gelu (tools/norv-profile/tests/diff-inputs/renamed-kernel.json). The
histogram is drawn with matplotlib when it is installed, and skipped otherwise.
"""

import argparse
import pathlib

import norv_profile

ROOT = pathlib.Path(__file__).resolve().parent.parent

parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument("profile", nargs="?", default=ROOT / "examples" / "small-profile.json")
parser.add_argument("candidate", nargs="?",
                    default=ROOT / "tools" / "norv-profile" / "tests" / "diff-inputs" / "renamed-kernel.json")
parser.add_argument("--plot", metavar="PNG", help="write the histogram here instead of showing it")
arguments = parser.parse_args()

# %% Load: JSON or store, told apart by the file's first bytes.
profile = norv_profile.open(arguments.profile)
print(profile, f"clock {profile.clock_hz} Hz")

# %% Query: the compute samples by kernel, with each group's histogram of durations.
report = profile.query(group_by="kernel", kind="compute", histogram=True, samples=3)
print(f"{report.matched_sample_count} of {report.sample_count} samples matched")
for group in report.groups:
    print(f"  {group.name:12} {group.sample_count:4} samples  {group.phase_cycles:6} phase cycles"
          f"  p95 {group.p95_cycles}")
for sample in report.samples:
    print(f"  longest: tile {sample.physical_tile} {sample.operation} {sample.duration} cycles")

# %% The samples themselves, as NumPy arrays on the common timeline.
samples = profile.samples(kind="compute")
busiest = report.groups[0].name
mine = samples["group"] == samples["group_names"].index(busiest)
print(f"{busiest}: {mine.sum()} samples from cycle {samples['offset'][mine].min()}"
      f" to {(samples['offset'] + samples['duration'])[mine].max()}")

# %% Plot the busiest group's histogram: bucket 0 holds [0, 1), bucket b holds [2^(b-1), 2^b).
try:
    import matplotlib
    if arguments.plot:
        matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot
except ImportError:
    print("matplotlib is not installed: no plot")
else:
    group = report.groups[0]
    labels = ["0"] + [f"{1 << (b - 1)}-{(1 << b) - 1}" for b in range(1, len(group.histogram))]
    figure, axes = pyplot.subplots()
    axes.bar(labels, group.histogram)
    axes.set_xlabel("cycles")
    axes.set_ylabel("samples")
    axes.set_title(f"{group.name}: durations of its {group.sample_count} samples")
    if arguments.plot:
        figure.savefig(arguments.plot)
        print(f"histogram written to {arguments.plot}")
    else:
        pyplot.show()

# %% Compare two runs under the same query, without a limit, largest change first.
base = profile.query(group_by="kernel")
candidate = norv_profile.open(arguments.candidate).query(group_by="kernel")
for row in norv_profile.compare_reports(base, candidate):
    change = row.phase_cycles
    status = "added" if row.base is None else "removed" if row.candidate is None else "both"
    relative = "" if change.relative is None else f" ({change.relative:+.1%})"
    print(f"  {row.name:12} {status:8} phase cycles {change.base:8.0f} -> {change.candidate:8.0f}{relative}")
