"""Checks `norv-profile synth --slow-tile`: the compute samples of each slowed tile take FACTOR
times their cycles, the tile's other samples keep theirs and their gaps (so they move along), and
the other tiles are untouched; seen both in the profile written and through `query`. And the
straggler it makes is what `balance` finds: the critical tile of every step it slows.

Run by CTest as `python3 check_slow_tile.py TOOL WORK_DIR`."""

import json
import os
import subprocess
import sys
import unittest

TOOL, WORK = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)

SIZE = ["--tile-count", "4", "--samples-per-tile", "64"]
# Whole factors, so that every duration is exactly FACTOR times the old one, not rounded.
SLOWED = {2: 2, 3: 3}
WRAP = 1 << 32


def synth(name, *options, size=SIZE):
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, name)
    subprocess.run([TOOL, "synth", *size, "-o", path, *options], check=True)
    return path


def tiles_of(path):
    with open(path, encoding="utf-8") as file:
        return {tile["physical_tile"]: tile["samples"] for tile in json.load(file)["tiles"]}


def work_cycles_by_tile(path, kind):
    # --shared-clock keeps the entry span every tile shares, which the query would otherwise crop:
    # every sample then counts whole.
    answer = json.loads(subprocess.run(
        [TOOL, "query", path, "--group-by", "tile", "--kind", kind, "--shared-clock",
         "--format", "json"], capture_output=True, text=True, check=True).stdout)
    return {int(group["dimensions"]["physicalTile"]): (group["sample_count"], group["work_cycles"])
            for group in answer["groups"]}


class SlowTile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = synth("base.json")
        options = []
        for tile, factor in SLOWED.items():
            options += ["--slow-tile", f"{tile}={factor}"]
        cls.slowed = synth("slowed.json", *options)

    def test_profile_compute_of_slowed_tiles_stretched_the_rest_moved_along(self):
        base, slowed = tiles_of(self.base), tiles_of(self.slowed)
        self.assertEqual(base.keys(), slowed.keys())
        for tile, samples in base.items():
            with self.subTest(tile=tile):
                if tile not in SLOWED:
                    self.assertEqual(slowed[tile], samples)
                    continue
                factor = SLOWED[tile]
                after = slowed[tile]
                self.assertEqual([s["step"] for s in after], [s["step"] for s in samples])
                self.assertEqual(after[0]["start_cycle"], samples[0]["start_cycle"])
                for i, (old, new) in enumerate(zip(samples, after)):
                    duration = (old["end_cycle"] - old["start_cycle"]) % WRAP
                    if old["step"]["kind"] == "compute":
                        duration *= factor
                    self.assertEqual((new["end_cycle"] - new["start_cycle"]) % WRAP, duration, i)
                    if i > 0:
                        gap = (old["start_cycle"] - samples[i - 1]["end_cycle"]) % WRAP
                        self.assertEqual((new["start_cycle"] - after[i - 1]["end_cycle"]) % WRAP,
                                         gap, i)

    def test_query_compute_of_slowed_tiles_factor_times_the_rest_unchanged(self):
        for kind in ("compute", "exchange", "synchronization"):
            base = work_cycles_by_tile(self.base, kind)
            slowed = work_cycles_by_tile(self.slowed, kind)
            self.assertEqual(sorted(base), [0, 1, 2, 3])
            for tile, (samples, cycles) in base.items():
                with self.subTest(kind=kind, tile=tile):
                    factor = SLOWED.get(tile, 1) if kind == "compute" else 1
                    self.assertEqual(slowed[tile], (samples, cycles * factor))


def run_json(*arguments):
    return json.loads(subprocess.run([TOOL, *arguments], capture_output=True, text=True,
                                     check=True).stdout)


class FoundByBalance(unittest.TestCase):
    # Large enough for the slowed compute to outweigh any other tile's exchange and compute in
    # every step: in this workload a tile's compute in a step can be a tenth of its busy cycles.
    TILE, FACTOR = 5, 100

    def steps_slowed_and_balance(self, *options):
        path = synth(f"balance{len(options)}.json", *options,
                     size=["--tile-count", "16", "--samples-per-tile", "256"])
        ran = run_json("query", path, "--tiles", str(self.TILE), "--kind", "compute",
                       "--group-by", "phase", "--format", "json")
        steps = {(int(group["dimensions"]["phase"]), int(group["dimensions"]["epoch"]))
                 for group in ran["groups"]}
        return steps, run_json("balance", path, "--steps", "100000", "--format", "json")

    def test_the_slowed_tile_sets_every_step_it_computes_in(self):
        steps, balance = self.steps_slowed_and_balance(
            "--slow-tile", f"{self.TILE}={self.FACTOR}")
        self.assertGreater(len(steps), 10)
        critical = {(step["phase"], step["epoch"]): step["critical_tile"]
                    for step in balance["steps"]}
        self.assertEqual({step: critical[step] for step in steps},
                         {step: self.TILE for step in steps})
        self.assertEqual(balance["tiles"][0],
                         {"physical_tile": self.TILE, "critical_steps": len(steps),
                          "excess_cycles": balance["tiles"][0]["excess_cycles"]})

    def test_without_it_the_tile_sets_few_of_them(self):
        steps, balance = self.steps_slowed_and_balance()
        critical = {(step["phase"], step["epoch"]): step["critical_tile"]
                    for step in balance["steps"]}
        self.assertLess(sum(critical[step] == self.TILE for step in steps), len(steps) // 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
