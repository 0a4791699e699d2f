"""Checks `norv-profile export` against the rules of the trace event format and against the
profile it exported: every event has the fields its phase needs, a thread's complete events nest,
each exchange activity lies inside its exchange sample, the times agree with the cycles, and the
trace holds exactly the samples the same query counts and the activities of those samples.

Run by CTest as `python3 check_trace_events.py TOOL SOURCE_DIR WORK_DIR`."""

import json
import os
import stat
import subprocess
import sys
import unittest
from decimal import Decimal
from fractions import Fraction

TOOL, SOURCE, WORK = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
EXAMPLE = "examples/small-profile.json"
TANGLED = "tools/norv-profile/tests/export-inputs/tangled.json"
EXAMPLE_STORE = "tools/norv-profile/tests/golden/small-profile.store"

KINDS = ("exchange", "compute", "synchronization", "idle")


def run(*arguments):
    return subprocess.run([TOOL, *arguments], cwd=SOURCE, capture_output=True, text=True,
                          check=True).stdout


def export(name, profile, *query):
    path = os.path.join(WORK, name + ".trace.json")
    run("export", profile, "-o", path, *query)
    with open(path, encoding="utf-8") as trace:
        # Decimals, so that times compare exactly as written.
        return json.load(trace, parse_float=Decimal, parse_int=int)


def matched_samples(profile, *query):
    return json.loads(run("query", profile, "--format", "json", *query))["matched_sample_count"]


def load_profile(profile):
    with open(os.path.join(SOURCE, profile), encoding="utf-8") as file:
        return json.load(file)


class TraceChecks:
    """The checks of one trace, as assertions of `test`."""

    def __init__(self, test, trace, clock_hz):
        self.test = test
        self.trace = trace
        self.cycle_us = Fraction(1000000, clock_hz)

    def fields(self):
        t = self.test
        t.assertIsInstance(self.trace, dict)
        t.assertIsInstance(self.trace["traceEvents"], list)
        t.assertIn(self.trace.get("displayTimeUnit", "ms"), ("ms", "ns"))
        process_names = 0
        named_threads = set()
        sorted_threads = set()
        for event in self.trace["traceEvents"]:
            with t.subTest(event=event):
                for field, kind in (("name", str), ("ph", str), ("pid", int), ("tid", int)):
                    t.assertIsInstance(event[field], kind)
                if event["ph"] == "M":
                    t.assertIsInstance(event["args"], dict)
                    if event["name"] == "process_name":
                        process_names += 1
                        t.assertIsInstance(event["args"]["name"], str)
                    elif event["name"] == "thread_name":
                        t.assertEqual(event["args"]["name"], f"tile {event['tid']}")
                        t.assertNotIn(event["tid"], named_threads)
                        named_threads.add(event["tid"])
                    elif event["name"] == "thread_sort_index":
                        t.assertIsInstance(event["args"]["sort_index"], int)
                        sorted_threads.add(event["tid"])
                    else:
                        t.fail("unknown metadata event")
                else:
                    t.assertEqual(event["ph"], "X")
                    t.assertIsInstance(event["cat"], str)
                    for field in ("ts", "dur"):
                        t.assertIsInstance(event[field], (int, Decimal))
                        t.assertGreaterEqual(event[field], 0)
                    # The thread is named before its first event.
                    t.assertIn(event["tid"], named_threads)
                    self.times(event)
        t.assertEqual(process_names, 1)
        t.assertEqual(named_threads, sorted_threads)

    def times(self, event):
        """ts and ts + dur are the cycles of the arguments in µs, rounded down by less than a
        cycle."""
        args = event["args"]
        start, cycles = args["start_cycle"], args["cycles"]
        self.test.assertIsInstance(start, int)
        self.test.assertIsInstance(cycles, int)
        for written, cycle in ((event["ts"], start), (event["ts"] + event["dur"], start + cycles)):
            written = Fraction(written)
            exact = cycle * self.cycle_us
            self.test.assertLessEqual(written, exact)
            self.test.assertLess(exact - written, self.cycle_us)

    def nesting(self):
        """Two complete events of a thread do not overlap, or one holds the other; each activity
        lies inside the exchange sample written just before it. Compared in the written times."""
        threads = {}
        sample = None
        for event in self.events():
            span = (event["ts"], event["ts"] + event["dur"])
            if event["cat"] == "exchange_activity":
                self.test.assertEqual(sample["cat"], "exchange")
                self.test.assertEqual(event["tid"], sample["tid"])
                self.test.assertGreaterEqual(span[0], sample["ts"])
                self.test.assertLessEqual(span[1], sample["ts"] + sample["dur"])
            else:
                sample = event
            threads.setdefault(event["tid"], []).append(span)
        for tid, spans in threads.items():
            spans.sort(key=lambda span: (span[0], -span[1]))
            open_ends = []
            for start, end in spans:
                while open_ends and open_ends[-1] <= start:
                    open_ends.pop()
                with self.test.subTest(tid=tid, start=start, end=end):
                    self.test.assertTrue(not open_ends or end <= open_ends[-1])
                open_ends.append(end)

    def against(self, profile, expected_samples):
        """The samples and their fields are the profile's, each with its own activities."""
        tiles = {}
        for tile in profile["tiles"]:
            tiles.setdefault(tile.get("physical_tile", 0), []).append(tile)
        samples = 0
        activities = 0
        expected_activities = 0
        for event in self.events():
            if event["cat"] == "exchange_activity":
                activities += 1
                continue
            samples += 1
            same_tile = tiles[event["tid"]]
            if len(same_tile) > 1:
                continue  # which of the tiles is not said
            step = same_tile[0]["samples"][event["args"]["index"]]["step"]
            args = event["args"]
            with self.test.subTest(event=event):
                self.test.assertEqual(event["cat"], step["kind"])
                self.test.assertEqual(args["operation"], step.get("operation", ""))
                self.test.assertEqual(args["kernel"], step.get("kernel", ""))
                self.test.assertEqual(event["name"],
                                      args["kernel"] or args["operation"] or step["kind"])
                self.test.assertEqual(args["phase"], step.get("phase", 0))
                self.test.assertEqual(args["epoch"], step.get("epoch", 0))
                self.test.assertEqual(args["metadata"], step.get("metadata", []))
            if step["kind"] == "exchange":
                expected_activities += len(step.get("exchange_activities", []))
        self.test.assertEqual(samples, expected_samples)
        self.test.assertEqual(self.trace["otherData"]["samples"], samples)
        self.test.assertEqual(self.trace["otherData"]["exchange_activities"], activities)
        if all(len(same) == 1 for same in tiles.values()):
            self.test.assertEqual(activities, expected_activities)
        return samples, activities

    def events(self):
        return [event for event in self.trace["traceEvents"] if event["ph"] == "X"]


class ExportTest(unittest.TestCase):
    def check(self, name, profile_file, *query, json_profile=None):
        trace = export(name, profile_file, *query)
        profile = load_profile(json_profile or profile_file)
        checks = TraceChecks(self, trace, profile["clock_hz"])
        checks.fields()
        checks.nesting()
        return checks.against(profile, matched_samples(profile_file, *query))

    def test_example(self):
        self.assertEqual(self.check("example", EXAMPLE), (16, 8))

    def test_example_filtered(self):
        samples, _ = self.check("example-filtered", EXAMPLE, "--kind", "exchange", "--tiles",
                                "0,1", "--from", "50", "--to", "1100")
        self.assertEqual(samples, 4)

    def test_example_store_exports_as_its_json(self):
        from_store = export("example-store", EXAMPLE_STORE)
        from_json = export("example-json", EXAMPLE)
        self.assertEqual(from_store["traceEvents"][1:], from_json["traceEvents"][1:])

    def test_synth(self):
        run("synth", "--tile-count", "6", "--samples-per-tile", "300", "-o",
            os.path.join(WORK, "export-synth.json"))
        profile = os.path.join(WORK, "export-synth.json")
        samples, _ = self.check("synth", profile)
        self.assertEqual(samples, matched_samples(profile))
        self.check("synth-window", profile, "--from", "5000", "--to", "90000", "--kind",
                   "compute")

    def test_tangled_profile(self):
        # Overlapping, nested and backward samples, a physical tile given twice, overlapping and
        # inverted activities, texts that need escaping.
        self.check("tangled", TANGLED)
        self.check("tangled-shared-clock", TANGLED, "--shared-clock")
        self.check("tangled-window", TANGLED, "--from", "20", "--to", "150")


class UnfinishedOutputTest(unittest.TestCase):
    def test_a_failed_export_leaves_a_device_in_place(self):
        # A full device of our own (a copy of /dev/full's node), so that a fault removes nothing
        # that matters.
        if os.geteuid() != 0:
            self.skipTest("making a device node needs root")
        device = os.path.join(WORK, "export-full-device")
        if os.path.lexists(device):
            os.remove(device)
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        try:
            failed = subprocess.run([TOOL, "export", EXAMPLE, "-o", device], cwd=SOURCE,
                                    capture_output=True, text=True, check=False)
            self.assertEqual(failed.returncode, 2)
            self.assertIn("write failed: No space left on device", failed.stderr)
            self.assertTrue(os.path.lexists(device))
        finally:
            if os.path.lexists(device):
                os.remove(device)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
