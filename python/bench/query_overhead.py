#!/usr/bin/env python3
"""What Python adds to a query: the time of Profile.query seen from Python against the time the
engine took inside the same call, on the store of W(TILES, SAMPLES).

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/query_overhead.py \
        --tool build/release/tools/norv-profile/norv-profile

The overhead is the binding's own work: turning the arguments into a query, releasing and
taking back the interpreter's lock, and handing the answer over as Python objects. Medians of
--repeats runs after one warm-up run.
"""

import argparse
import pathlib
import statistics
import subprocess
import tempfile
import threading
import time

import norv_profile
from norv_profile import _core

# The queries of norv_profile_bench (bench/bench.cpp), by its names.
QUERIES = {
    "Q1: group by kernel": {},
    "Q2: by phase, limit 20": dict(group_by="phase", limit=20),
    "Q3: by tile, compute, 100 listed": dict(group_by="tile", kind="compute", samples=100),
    "Q4: by block, invocations = 2": dict(group_by="metadata", metadata_key="block", metadata="invocations=2"),
    "Q5: by kind, at 1000000, 10 listed": dict(group_by="kind", at=1_000_000, samples=10),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="norv-profile, to write the profile")
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--samples", type=int, default=2048)
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--threads", type=int, default=1, help="threads of the store's query")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "w.store"
        subprocess.run([options.tool, "synth", "--tile-count", str(options.tiles), "--samples-per-tile",
                        str(options.samples), "--to", "store", "-o", str(path)], check=True)
        profile = norv_profile.open(path)
        print(f"W({options.tiles}, {options.samples}) store: {profile.sample_count} samples, "
              f"{options.threads} thread(s), median of {options.repeats} runs")
        print(f"{'query':36} {'python ms':>10} {'engine ms':>10} {'overhead':>9} {'per call':>9}")
        for name, arguments in QUERIES.items():
            profile.query(threads=options.threads, **arguments)
            python, engine = [], []
            for _ in range(options.repeats):
                start = time.perf_counter()
                profile.query(threads=options.threads, **arguments)
                python.append(time.perf_counter() - start)
                engine.append(_core._last_engine_seconds())
            seen, inside = statistics.median(python), statistics.median(engine)
            added = statistics.median(p - e for p, e in zip(python, engine))
            print(f"{name:36} {seen * 1e3:10.2f} {inside * 1e3:10.2f} {added / inside:9.2%} "
                  f"{added * 1e6:7.0f} us")

        # Two threads at once: with the interpreter's lock released they take about the time of
        # one query on two free cores, and twice it on one.
        def q1_in_threads(count):
            workers = [threading.Thread(target=profile.query, kwargs=dict(threads=1)) for _ in range(count)]
            start = time.perf_counter()
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
            return time.perf_counter() - start

        alone = statistics.median(q1_in_threads(1) for _ in range(options.repeats))
        together = statistics.median(q1_in_threads(2) for _ in range(options.repeats))
        print(f"Q1 in one Python thread: {alone * 1e3:.1f} ms; in two at once: {together * 1e3:.1f} ms "
              f"for both ({together / alone:.2f} x one)")

        start = time.perf_counter()
        arrays = profile.samples()
        took = time.perf_counter() - start
        print(f"samples(): {len(arrays['offset'])} samples as arrays in {took * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
