"""The report page in headless Chromium: it loads offline without errors, its group table is the
query's answer, its timeline draws, zooms, pans, highlights and hovers the samples the tool lists
for the same query, and its steps are the balance of the same selection, each zoomed to and its
critical tile marked on a click.

Usage: report_browser_test.py TOOL SOURCE_DIR WORK_DIR [unittest arguments]"""

import json
import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent))
from report_browser import Browser  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

TOOL, SOURCE, WORK = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])

# The table's columns, in its order, by their names in `query --format json`.
COLUMNS = ["name", "sample_count", "tile_count", "phase_count", "phase_cycles", "phase_ms",
           "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles", "p95_cycles",
           "p99_cycles", "maximum_cycles", "stddev_cycles", "first_offset", "last_offset"]


def tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], check=True, capture_output=True,
                          text=True, cwd=SOURCE).stdout


class Report:
    """A report written by the tool, the answer of `query` to the same options, and the balance
    of `balance` to those of them that select (`selection`), which it takes alone."""

    def __init__(self, name, profile, options, group_of, selection=()):
        self.html = WORK / (name + ".html")
        self.profile = str(profile)
        tool("report", profile, *options, "-o", self.html)
        self.answer = json.loads(tool("query", profile, *options, "--format", "json",
                                      "--histogram", "--samples", 8))
        self.balance = json.loads(tool("balance", profile, *selection, "--format", "json"))
        self.group_of = group_of  # the name of a listed sample's group

    def rank(self, sample):
        names = [group["name"] for group in self.answer["groups"]]
        return names.index(self.group_of(sample))


def kernel_group(sample):
    return sample["kernel"] or "(no kernel)"


def setUpModule():
    global REPORTS
    WORK.mkdir(parents=True, exist_ok=True)
    synth = WORK / "w-64-256.json"
    tool("synth", "--tile-count", 64, "--samples-per-tile", 256, "-o", synth)
    REPORTS = [
        Report("example", "examples/small-profile.json", [], kernel_group),
        Report("example-window", "examples/small-profile.json",
               ["--group-by", "kind", "--from", 100, "--to", 1100], lambda s: s["kind"],
               ["--from", 100, "--to", 1100]),
        # 64 operations: the top twelve groups and "other".
        Report("w-64-256", synth, ["--group-by", "operation"], lambda s: s["operation"]),
    ]


class PageTest(unittest.TestCase):
    width = 1400

    @classmethod
    def setUpClass(cls):
        cls.browser = Browser(width=cls.width)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def open(self, report):
        self.url = self.browser.open(report.html)
        self.canvas = self.browser.driver.find_element(By.ID, "lanes")
        self.browser.run("arguments[0].scrollIntoView({block: 'center'})", self.canvas)

    def draws(self):
        return self.browser.run("return window.norvReport.hooks.drawCount")

    def after_draw(self, act):
        count = self.draws()
        act()
        self.browser.wait_for(f"return window.norvReport.hooks.drawCount > {count}")

    def pixel(self, tile, cycle):
        return self.browser.run("return window.norvReport.pixelOf(arguments[0], arguments[1])",
                                tile, cycle)

    def colour_at(self, point):
        return self.browser.run(
            "const d = arguments[0].getContext('2d').getImageData(arguments[1], arguments[2], 1, 1)"
            ".data; return [d[0], d[1], d[2]];", self.canvas, point["x"], point["y"])

    def gutter_colour(self, tile):
        """The colour at the left end of the gutter, level with the middle of the tile's lane:
        white, or the mark's."""
        y = self.pixel(tile, self.browser.run("return window.norvReport.view()[0]"))["y"]
        return self.colour_at({"x": 3, "y": y})

    def kind_colour(self, kind):
        return self.browser.run("return window.norvReport.kindColour(arguments[0])", kind)

    def middle(self, sample):
        return self.pixel(sample["physical_tile"], sample["offset"] + sample["duration"] / 2)

    def hover(self, point):
        size = self.canvas.size
        ActionChains(self.browser.driver).move_to_element_with_offset(
            self.canvas, point["x"] - size["width"] // 2, point["y"] - size["height"] // 2
        ).perform()
        return self.browser.driver.find_element(By.ID, "tooltip").text


class ReportPageTest(PageTest):
    def test_loads_offline_without_console_errors(self):
        for report in REPORTS:
            with self.subTest(report.html.name):
                self.open(report)
                errors = [entry for entry in self.browser.driver.get_log("browser")
                          if entry["level"] == "SEVERE"]
                self.assertEqual(errors, [])
                self.assertEqual(self.browser.requests(), {self.url})
                # What needs the engine names the command that serves this very file.
                note = self.browser.driver.find_element(By.ID, "engine-note").text
                self.assertIn(f"norv-profile serve {report.profile} [BASE]", note)

    def test_table_rows_are_the_query_answer(self):
        for report in REPORTS:
            with self.subTest(report.html.name):
                self.open(report)
                rows = self.browser.run(
                    "return Array.from(document.querySelectorAll('#groups tbody tr'))"
                    ".map((row) => Array.from(row.cells).map((cell) => cell.dataset.value));")
                expected = [[group[key] for key in COLUMNS] for group in report.answer["groups"]]
                self.assertEqual(len(rows), len(expected))
                for row, group in zip(rows, expected):
                    self.assertEqual(row[0], group[0])
                    for value, figure in zip(row[1:], group[1:]):
                        self.assertAlmostEqual(float(value), figure, places=9)

    def test_column_headers_sort_both_ways(self):
        report = REPORTS[2]
        self.open(report)
        groups = report.answer["groups"]
        for label, key in [("samples", "sample_count"), ("work cycles", "work_cycles")]:
            header = self.browser.driver.find_element(
                By.XPATH, f"//table[@id='groups']//th[text()='{label}']")
            for descending in (True, False):
                header.click()
                names = self.browser.run(
                    "return Array.from(document.querySelectorAll('#groups tbody tr'))"
                    ".map((row) => row.cells[0].dataset.value);")
                order = sorted(range(len(groups)), key=lambda i: (
                    -groups[i][key] if descending else groups[i][key], i))
                self.assertEqual(names, [groups[i]["name"] for i in order], (label, descending))

    def test_zoom_and_pan_change_the_axis(self):
        self.open(REPORTS[2])
        view = lambda: self.browser.run("return window.norvReport.view()")  # noqa: E731
        axis = lambda: self.browser.driver.find_element(By.ID, "view-range").text  # noqa: E731
        whole, whole_axis = view(), axis()

        self.after_draw(lambda: self.browser.driver.find_element(By.ID, "zoom-in").click())
        halved = view()
        self.assertAlmostEqual(halved[1] - halved[0], (whole[1] - whole[0]) / 2, delta=1)
        self.assertNotEqual(axis(), whole_axis)

        self.after_draw(lambda: ActionChains(self.browser.driver).scroll_from_origin(
            ScrollOrigin.from_element(self.canvas), 0, -300).perform())
        wheeled = view()
        self.assertLess(wheeled[1] - wheeled[0], halved[1] - halved[0])

        # Dragging left moves the view later by the cycles the pixels stand for.
        self.after_draw(lambda: ActionChains(self.browser.driver).click_and_hold(self.canvas)
                        .move_by_offset(-100, 0).release().perform())
        panned = view()
        self.assertAlmostEqual(panned[1] - panned[0], wheeled[1] - wheeled[0], delta=1e-6)
        self.assertGreater(panned[0], wheeled[0])

        self.after_draw(lambda: self.browser.driver.find_element(By.ID, "zoom-reset").click())
        self.assertEqual(view(), whole)
        self.assertEqual(axis(), whole_axis)

    def test_samples_drawn_and_hovered_as_listed(self):
        for report in REPORTS:
            for sample in report.answer["samples"]:
                with self.subTest(report.html.name, sample=sample):
                    self.open(report)
                    point = self.middle(sample)
                    self.assertEqual(self.colour_at(point), self.kind_colour(sample["kind"]))
                    text = self.hover(point)
                    kernel = sample["kernel"] or "(none)"
                    self.assertIn(f"tile {sample['physical_tile']} ", text)
                    self.assertIn(f"kind {sample['kind']} · group {report.group_of(sample)}", text)
                    self.assertIn(f"operation {sample['operation']} · kernel {kernel}", text)
                    self.assertIn(f"duration {sample['duration']:,} cycles from cycle "
                                  f"{sample['offset']:,}", text)

    def test_group_colours_and_highlight(self):
        for report in REPORTS:
            with self.subTest(report.html.name):
                self.open(report)
                samples = report.answer["samples"]
                self.after_draw(self.browser.driver.find_element(By.ID, "colour-mode").click)
                for sample in samples:
                    colour = self.browser.run("return window.norvReport.groupColour(arguments[0])",
                                              report.rank(sample))
                    self.assertEqual(self.colour_at(self.middle(sample)), colour)

                # Highlighting the first listed sample's group keeps its colours and fades the
                # others'; its histogram shows the query's buckets from the first to the last
                # filled one.
                chosen = report.rank(samples[0])
                row = self.browser.driver.find_elements(By.CSS_SELECTOR, "#groups tbody tr")[chosen]
                self.after_draw(row.click)
                for sample in samples:
                    colour = self.browser.run("return window.norvReport.groupColour(arguments[0])",
                                              report.rank(sample))
                    drawn = self.colour_at(self.middle(sample))
                    if report.rank(sample) == chosen:
                        self.assertEqual(drawn, colour)
                    else:
                        self.assertNotEqual(drawn, colour)
                counts = [bucket["count"] for bucket in report.answer["groups"][chosen]["histogram"]]
                filled = [i for i, count in enumerate(counts) if count]
                bars = self.browser.run(
                    "return Array.from(document.querySelectorAll('#histogram-bars .hist-bar'))"
                    ".map((bar) => Number(bar.firstChild.textContent));")
                self.assertEqual(bars, counts[filled[0]:filled[-1] + 1])


class StepsTest(PageTest):
    def rows(self, table):
        return self.browser.run(
            f"return Array.from(document.querySelectorAll('#steps-{table} tbody tr'))"
            ".map((row) => Array.from(row.cells).map((cell) => cell.textContent));")

    def test_steps_are_the_balance(self):
        for report in REPORTS:
            with self.subTest(report.html.name):
                self.open(report)
                balance = report.balance
                self.assertGreater(balance["step_count"], 0)
                section = self.browser.driver.find_element(By.ID, "steps-section")
                self.assertTrue(section.is_displayed())
                self.assertEqual(section.find_element(By.TAG_NAME, "h2").text, "Steps")

                summary = self.browser.driver.find_element(By.ID, "steps-summary").text
                for key in ("span_cycles", "busy_cycles", "waiting_cycles", "lost_tile_cycles",
                            "excess_cycles"):
                    self.assertIn(f"{balance[key]:,} ", summary, key)
                self.assertIn(f"{100 * balance['lost_share']:.1f}% of busy + lost", summary)

                # Phase, epoch, tiles, ..., critical tile, ..., kernel.
                steps = self.rows("steps")
                self.assertEqual(len(steps), len(balance["steps"]))
                for row, step in zip(steps, balance["steps"]):
                    self.assertEqual([row[0], row[1], row[6], row[12]],
                                     [str(step["phase"]), str(step["epoch"]),
                                      str(step["critical_tile"]),
                                      step["critical_kernel"] or "(none)"])
                    self.assertEqual(row[4], f"{step['span_cycles']:,}")
                self.assertEqual([row[0] for row in self.rows("kernels")],
                                 [kernel["kernel"] for kernel in balance["kernels"]])
                self.assertEqual([row[0] for row in self.rows("tiles")],
                                 [str(tile["physical_tile"]) for tile in balance["tiles"]])

    def test_a_step_is_zoomed_to_and_its_critical_tile_marked(self):
        for report in REPORTS:
            with self.subTest(report.html.name):
                self.open(report)
                view = lambda: self.browser.run("return window.norvReport.view()")  # noqa: E731
                marked = lambda: self.browser.run(  # noqa: E731
                    "return window.norvReport.markedTile()")
                mark = self.browser.run("return window.norvReport.markColour()")
                white = [255, 255, 255]
                whole = view()
                steps = report.balance["steps"]
                self.assertIsNone(marked())
                self.assertEqual(self.gutter_colour(steps[0]["critical_tile"]), white)

                rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#steps-steps tbody tr")
                for index in range(min(2, len(steps))):
                    step = steps[index]
                    self.after_draw(rows[index].click)
                    # The step with a little room either side; the longest steps of these reports
                    # are wider than the closest zoom.
                    first, last = step["first_offset"], step["first_offset"] + step["span_cycles"]
                    shown = view()
                    self.assertLessEqual(shown[0], first)
                    self.assertGreaterEqual(shown[1], last)
                    self.assertLessEqual(shown[1] - shown[0], 1.1 * step["span_cycles"] + 1e-6)
                    self.assertEqual(marked(), step["critical_tile"])
                    self.assertEqual(self.gutter_colour(step["critical_tile"]), mark)
                    selected = [row.get_attribute("data-step") for row in rows
                                if "selected" in row.get_attribute("class").split()]
                    self.assertEqual(selected, [str(index)])
                    # Another step's mark moves off the lane of the one before.
                    if index > 0 and steps[0]["critical_tile"] != step["critical_tile"]:
                        self.assertEqual(self.gutter_colour(steps[0]["critical_tile"]), white)

                self.after_draw(lambda: self.browser.driver.find_element(By.ID, "zoom-reset")
                                .click())
                self.assertEqual(view(), whole)
                self.assertIsNone(marked())
                self.assertEqual(self.gutter_colour(steps[0]["critical_tile"]), white)
                self.assertEqual(self.browser.driver.find_elements(
                    By.CSS_SELECTOR, "#steps-steps tbody tr.selected"), [])

    def test_hidden_without_a_step(self):
        html = WORK / "no-step.html"
        tool("report", "examples/small-profile.json", "--kernel", "no-such-kernel", "-o", html)
        self.browser.open(html)
        self.assertFalse(self.browser.driver.find_element(By.ID, "steps-section").is_displayed())


class NarrowPageTest(PageTest):
    """A window too narrow for the samples: the pixels come from the tool's buckets."""

    width = 500

    def test_buckets_drawn_and_hovered_as_listed(self):
        report = REPORTS[2]
        self.open(report)
        long_samples = [s for s in report.answer["samples"] if s["duration"] >= 1000]
        self.assertTrue(long_samples)
        for sample in long_samples:
            with self.subTest(sample=sample):
                point = self.middle(sample)
                self.assertEqual(self.colour_at(point), self.kind_colour(sample["kind"]))
                text = self.hover(point)
                self.assertIn(f"tile {sample['physical_tile']} ", text)
                group = report.group_of(sample) if report.rank(sample) < 12 else "other"
                self.assertIn(f"kind {sample['kind']} · group {group}", text)
                self.assertIn("most of cycles", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
