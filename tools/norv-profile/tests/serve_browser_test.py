"""The page of `norv-profile serve` in headless Chromium: the printed address lets the browser in;
every figure the page shows for a selected range, selected tiles or a control is the tool's JSON
for the same options, byte for byte; the comparison is `diff`'s; the address brings the same view
back; and the page asks nothing of anywhere but the server, with no console error.

Usage: serve_browser_test.py TOOL SOURCE_DIR WORK_DIR [unittest arguments]"""

import json
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent))
from report_browser import Browser  # noqa: E402
from serve_test import EXAMPLE, RENAMED, Server, tool  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

# What the page always asks of the query beside the address' words: the groups' histograms.
PAGE_QUERY = ["--histogram"]


def options_of(words):
    """The command line's options for the page's [name, value] words."""
    options = []
    for name, value in words:
        options += ["--" + name] + ([] if value == "" else [str(value)])
    return options


class PageTest(unittest.TestCase):
    """One server and one browser for a class; `served` are serve's arguments."""

    served = (EXAMPLE,)

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.served)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()

    def run_js(self, script, *arguments):
        return self.browser.run(script, *arguments)

    def open(self, hash_=""):
        """Opens the page through the printed address, then at `hash_`; waits for its figures
        and its timeline."""
        browser = self.browser
        browser.driver.get_log("browser")
        browser.driver.get_log("performance")
        browser.driver.get(self.server.address)
        browser.wait_for("return window.norvServe && window.norvServe.hooks.figuresCount > 0")
        if hash_:
            browser.driver.get(self.server.origin + "/" + hash_)
        browser.wait_for("return window.norvServe && window.norvServe.hooks.figuresCount > 0 "
                         "&& window.norvServe.hooks.firstDrawMs !== null")
        self.axis = browser.driver.find_element(By.ID, "axis")
        self.lanes = browser.driver.find_element(By.ID, "lanes")

    def state(self):
        return self.run_js("return window.norvServe.state()")

    def after_figures(self, act):
        """Does `act` and waits for the figures it asks for."""
        count = self.run_js("return window.norvServe.hooks.figuresCount")
        act()
        self.browser.wait_for(f"return window.norvServe.hooks.figuresCount > {count}")

    def words(self):
        """The option words of the state's selection, as the page asks the server."""
        state = self.state()
        words = [[name, value] for name, value in state["options"].items() if value != ""]
        if state["range"]:
            words += [["from", state["range"]["from"]], ["to", state["range"]["to"]]]
        if state["tiles"]:
            words.append(["tiles", state["tiles"]])
        return words

    def assert_query_is_the_tool_s(self):
        """The page's last query answer is the tool's, and its table shows that answer's groups."""
        expected = tool("query", self.served[0], *options_of(self.words()), *PAGE_QUERY,
                        "--format", "json")
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastQueryText"), expected)
        answer = json.loads(expected)
        rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#groups tbody tr")
        self.assertEqual([[cell.text for cell in row.find_elements(By.TAG_NAME, "td")[:2]]
                          for row in rows],
                         [[group["name"], f"{group['sample_count']:,}"]
                          for group in answer["groups"]])
        return answer

    def x_of(self, cycle):
        """The axis canvas' x of `cycle`, from its left edge."""
        return self.run_js("return window.norvServe.pixelOf(window.norvServe.laneTiles()[0], "
                           "arguments[0]).x", cycle)

    def drag_on(self, target, from_x, to_x, y, hold=None):
        size = target.size
        chain = ActionChains(self.browser.driver)
        if hold:
            chain.key_down(hold)
        chain.move_to_element_with_offset(target, from_x - size["width"] // 2,
                                          y - size["height"] // 2)
        chain.click_and_hold().move_by_offset((to_x - from_x) // 2, 0)
        chain.move_by_offset(to_x - from_x - (to_x - from_x) // 2, 0).release()
        if hold:
            chain.key_up(hold)
        chain.perform()

    def click_label(self, tile, hold=None):
        y = self.run_js("return window.norvServe.pixelOf(arguments[0], "
                        "window.norvServe.view()[0]).y", tile)
        size = self.lanes.size
        chain = ActionChains(self.browser.driver)
        if hold:
            chain.key_down(hold)
        chain.move_to_element_with_offset(self.lanes, 20 - size["width"] // 2,
                                          y - size["height"] // 2).click()
        if hold:
            chain.key_up(hold)
        chain.perform()


class ExplorePageTest(PageTest):
    def test_loads_from_the_server_alone_without_console_errors(self):
        self.open()
        # The token went into the cookie; the address bar no longer shows it.
        self.assertNotIn("token", self.browser.driver.current_url)
        self.assertTrue(self.browser.driver.find_element(By.ID, "error").get_attribute("hidden"))
        self.assert_query_is_the_tool_s()
        errors = [entry for entry in self.browser.driver.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        outside = [url for url in self.browser.requests()
                   if not url.startswith(self.server.origin)]
        self.assertEqual(outside, [])

    def test_a_range_dragged_on_the_axis_or_the_lanes_is_the_query_s_window(self):
        self.open()
        for target, hold, (start, end) in ((self.axis, None, (200, 700)),
                                           (self.lanes, Keys.SHIFT, (1000, 50))):
            with self.subTest(target=target.get_attribute("id")):
                self.after_figures(lambda: self.drag_on(target, self.x_of(start), self.x_of(end),
                                                        12, hold))
                chosen = self.state()["range"]
                # Whole cycles, within a pixel of where the drag went.
                pixel = self.run_js("const v = window.norvServe.view(); return (v[1] - v[0]) / "
                                    "(arguments[0].width - 64)", self.lanes)
                self.assertAlmostEqual(chosen["from"], min(start, end), delta=2 * pixel + 1)
                self.assertAlmostEqual(chosen["to"], max(start, end), delta=2 * pixel + 1)
                answer = self.assert_query_is_the_tool_s()
                self.assertEqual(answer["window"], {"from": chosen["from"], "to": chosen["to"]})
                # The exchange section is the range's: a bar per tile of the server's answer.
                _, exchange = self.server.api("/api/exchange", **{"from": chosen["from"],
                                                                   "to": chosen["to"]})
                self.assertEqual(self.run_js("return window.norvServe.hooks.lastExchangeText"),
                                 exchange)
                bars = self.browser.driver.find_elements(By.CSS_SELECTOR, ".exchange-row .tile")
                self.assertEqual([bar.text for bar in bars],
                                 [f"tile {t['physical_tile']}" for t in json.loads(exchange)["tiles"]])
                shown = self.browser.driver.find_element(By.ID, "selection-text").text
                self.assertIn(f"cycles {chosen['from']:,} – {chosen['to']:,}", shown)
                self.assertIn("µs", shown)
        # Escape clears the range: the whole run again.
        self.after_figures(lambda: ActionChains(self.browser.driver)
                           .send_keys(Keys.ESCAPE).perform())
        self.assertIsNone(self.state()["range"])
        self.assertIsNone(self.assert_query_is_the_tool_s()["window"])

    def test_tiles_picked_by_their_names_are_the_query_s_tiles(self):
        self.open()
        self.assertEqual(self.run_js("return window.norvServe.laneTiles()"), [0, 1, 4])
        cases = [  # what is clicked, and the tiles selected after it
            ("a tile", 1, None, "1"),
            ("a span to another", 4, Keys.SHIFT, "1,4"),
            ("one left out", 1, Keys.CONTROL, "4"),
            ("one added", 0, Keys.CONTROL, "0,4"),
            ("the one tile selected alone, again", 4, None, "4"),
            ("it once more: every tile", 4, None, ""),
        ]
        for name, tile, hold, tiles in cases:
            with self.subTest(name):
                self.after_figures(lambda: self.click_label(tile, hold))
                self.assertEqual(self.state()["tiles"], tiles)
                self.assert_query_is_the_tool_s()

    def test_every_control_is_its_option(self):
        self.open()
        form = self.browser.driver.find_element(By.ID, "controls")
        cases = [  # the control, its value, the parameter a refusal names; each case keeps
            # the ones before
            ("group-by", "phase", None),
            ("kind", "compute", None),
            ("samples", "2", None),
            ("group-by", "tile", None),
            ("kernel", "matmul", None),
            ("operation-contains", "layer0", None),
            ("phases", "0-1", None),
            # Grouping by metadata needs its key, which the server asks for as the tool does.
            ("group-by", "metadata", "metadata-key"),
            ("metadata-key", "rows", None),
        ]
        for name, value, refused in cases:
            with self.subTest(control=name, value=value):
                control = form.find_element(By.NAME, name)

                def change():
                    if control.tag_name == "select":
                        Select(control).select_by_visible_text(value)
                    else:
                        # Typed over what the field holds; a text field reports its change as
                        # it loses the focus.
                        self.run_js("arguments[0].select()", control)
                        control.send_keys(value)
                        self.run_js("arguments[0].blur()", control)
                if refused:
                    change()
                    self.browser.wait_for("return !document.getElementById('error').hidden")
                    self.assertIn(refused, self.browser.driver.find_element(By.ID, "error").text)
                    continue
                self.after_figures(change)
                self.assertTrue(self.browser.driver.find_element(By.ID, "error")
                                .get_attribute("hidden"))
                self.assertEqual(self.state()["options"][name], value)
                self.assert_query_is_the_tool_s()

    def test_a_refused_control_shows_the_server_s_message(self):
        self.open()
        phases = self.browser.driver.find_element(By.NAME, "phases")
        phases.send_keys("x", Keys.TAB)
        self.browser.wait_for("return !document.getElementById('error').hidden")
        self.assertIn("phases", self.browser.driver.find_element(By.ID, "error").text)

    def test_the_address_brings_the_same_view_back(self):
        hash_ = "#group-by=phase&kind=compute&samples=3&from=200&to=700&tiles=0,4&view=100-900"
        self.open(hash_)
        state = self.state()
        self.assertEqual(state["options"], {"group-by": "phase", "kind": "compute",
                                            "samples": "3"})
        self.assertEqual(state["range"], {"from": 200, "to": 700})
        self.assertEqual(state["tiles"], "0,4")
        self.assertEqual(self.run_js("return window.norvServe.view()"), [100, 900])
        self.assertEqual(Select(self.browser.driver.find_element(By.NAME, "group-by"))
                         .first_selected_option.text, "phase")
        self.assert_query_is_the_tool_s()
        # A new range is a step of the history; back brings the address' range again.
        self.after_figures(lambda: self.drag_on(self.axis, self.x_of(300), self.x_of(400), 12))
        self.assertNotEqual(self.state()["range"], {"from": 200, "to": 700})
        self.after_figures(self.browser.driver.back)
        self.assertEqual(self.state()["range"], {"from": 200, "to": 700})
        self.assert_query_is_the_tool_s()

    def test_a_longest_sample_is_zoomed_to_and_a_step_marks_its_critical_tile(self):
        self.open()
        answer = self.assert_query_is_the_tool_s()
        first = self.browser.driver.find_element(By.CSS_SELECTOR, "#samples tbody tr")
        first.click()
        sample = answer["samples"][0]
        view = self.run_js("return window.norvServe.view()")
        self.assertLessEqual(view[0], sample["offset"])
        self.assertGreaterEqual(view[1], sample["offset"] + sample["duration"])
        self.assertEqual(self.run_js("return window.norvServe.markedTile()"),
                         sample["physical_tile"])
        expected = tool("balance", EXAMPLE, "--format", "json")
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastBalanceText"), expected)
        balance = json.loads(expected)
        step = balance["steps"][0]
        self.browser.driver.find_element(By.CSS_SELECTOR, "#steps-steps tbody tr").click()
        view = self.run_js("return window.norvServe.view()")
        self.assertLessEqual(view[0], step["first_offset"])
        self.assertGreaterEqual(view[1], step["first_offset"] + step["span_cycles"])
        self.assertEqual(self.run_js("return window.norvServe.markedTile()"),
                         step["critical_tile"])
        # The step's tiles, the busiest first: the server's answer for the step, the critical
        # tile on top; a click on another marks its lane.
        self.browser.wait_for("return !document.getElementById('step-tiles').hidden")
        status, expected = self.server.api("/api/step", phase=step["phase"], epoch=step["epoch"])
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastStepText"), expected)
        rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#step-tiles-table tbody tr")
        tiles = json.loads(expected)["tiles"]
        self.assertEqual([row.find_elements(By.TAG_NAME, "td")[0].text for row in rows],
                         [str(tile["physical_tile"]) for tile in tiles])
        self.assertEqual(rows[0].find_elements(By.TAG_NAME, "td")[0].text,
                         str(step["critical_tile"]))
        rows[-1].click()
        self.assertEqual(self.run_js("return window.norvServe.markedTile()"),
                         tiles[-1]["physical_tile"])

    def test_hovering_a_sample_names_it_and_a_click_picks_it(self):
        self.open("#view=0-1300")
        # Tile 4's first sample: compute, layer0/matmul, 800 cycles with its metadata.
        point = self.run_js("return window.norvServe.pixelOf(4, 400)")
        size = self.lanes.size
        ActionChains(self.browser.driver).move_to_element_with_offset(
            self.lanes, point["x"] - size["width"] // 2, point["y"] - size["height"] // 2
        ).perform()
        self.browser.wait_for("return document.getElementById('tooltip').textContent"
                              ".includes('metadata')")
        text = self.browser.driver.find_element(By.ID, "tooltip").text
        for part in ("tile 4", "kind compute", "operation layer0/matmul", "kernel matmul",
                     "phase 0 · epoch 0", "duration 800 cycles from cycle 0",
                     "metadata rows=128 invocations=4"):
            self.assertIn(part, text)
        # A click in place lists it among the picked samples, as the query lists it.
        ActionChains(self.browser.driver).click().perform()
        self.browser.wait_for("return !document.getElementById('picked-section').hidden")
        cells = [cell.text for cell in self.browser.driver.find_elements(
            By.CSS_SELECTOR, "#picked tbody tr:first-child td")]
        self.assertEqual(cells, ["4", "0", "800", "compute", "layer0/matmul", "matmul", "0", "0",
                                 "rows=128 invocations=4"])
        self.assertEqual(self.run_js("return window.norvServe.view()"), [0, 1300])


class ComparedPageTest(PageTest):
    # The renamed run served, compared with the example as its base.
    served = (RENAMED, EXAMPLE)

    def diff_of(self, *options):
        return tool("diff", EXAMPLE, RENAMED, *options, "--format", "json")

    def test_the_comparison_is_diff_s_for_the_selection(self):
        self.open()
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastDiffText"),
                         self.diff_of())
        self.after_figures(lambda: self.drag_on(self.axis, self.x_of(200), self.x_of(700), 12))
        chosen = self.state()["range"]
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastDiffText"),
                         self.diff_of("--from", chosen["from"], "--to", chosen["to"]))
        rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#diff tbody tr")
        groups = json.loads(self.diff_of("--from", chosen["from"], "--to", chosen["to"]))[
            "candidates"][0]["groups"]
        self.assertEqual([row.find_elements(By.TAG_NAME, "td")[0].text for row in rows],
                         [group["name"] for group in groups])
        marked = {group["name"]: "status-" + group["status"] for group in groups}
        for row in rows:
            name = row.find_elements(By.TAG_NAME, "td")[0].text
            self.assertIn(marked[name], row.get_attribute("class"))

    def test_the_comparison_sorts_by_a_column_both_ways(self):
        self.open()
        groups = json.loads(self.diff_of())["candidates"][0]["groups"]
        header = self.browser.driver.find_elements(By.CSS_SELECTOR, "#diff th")[0]
        header.click()
        names = [row.find_elements(By.TAG_NAME, "td")[0].text
                 for row in self.browser.driver.find_elements(By.CSS_SELECTOR, "#diff tbody tr")]
        self.assertEqual(names, sorted(group["name"] for group in groups))
        self.browser.driver.find_elements(By.CSS_SELECTOR, "#diff th")[0].click()
        names = [row.find_elements(By.TAG_NAME, "td")[0].text
                 for row in self.browser.driver.find_elements(By.CSS_SELECTOR, "#diff tbody tr")]
        self.assertEqual(names, sorted((group["name"] for group in groups), reverse=True))


    def colour_at(self, canvas_id, point):
        return self.run_js(
            "const d = document.getElementById(arguments[0]).getContext('2d')"
            ".getImageData(arguments[1], arguments[2], 1, 1).data; return [d[0], d[1], d[2]];",
            canvas_id, point["x"], point["y"])

    def test_both_timelines_share_the_axis_each_from_its_own_start(self):
        self.open()
        self.assertEqual(self.run_js("return window.norvServe.laneTiles('base')"), [0, 1, 4])
        # Each run's lanes show its own samples: tile 4 runs its compute for 800 cycles from 0
        # in both; the renamed kernel is gelu where the base runs softmax, same kinds, same times.
        kinds = {"compute": [76, 155, 232], "synchronization": [243, 167, 18]}
        for run, canvas in (("served", "lanes"), ("base", "base-lanes")):
            with self.subTest(run=run):
                for cycle, kind in ((400, "compute"), (850, "synchronization")):
                    point = self.run_js("return window.norvServe.pixelOf(4, arguments[0], "
                                        "arguments[1])", cycle, run)
                    self.assertEqual(self.colour_at(canvas, point), kinds[kind])
        # A zoom moves both: the base's lanes are drawn at the same view.
        self.browser.driver.find_element(By.ID, "zoom-in").click()
        self.browser.wait_for("return window.norvServe.hooks.timelineCount > 1")
        view = self.run_js("return window.norvServe.view()")
        self.assertLess(view[1] - view[0], 1300)
        point = self.run_js("return window.norvServe.pixelOf(4, arguments[0], 'base')",
                            (view[0] + view[1]) / 2)
        self.assertIsNotNone(point)
        self.assertNotEqual(self.colour_at("base-lanes", point), [255, 255, 255])

    def test_a_group_s_histogram_beside_the_base_s(self):
        self.open()
        served = json.loads(tool("query", RENAMED, "--samples", 10, "--histogram", "--format",
                                 "json"))
        base = json.loads(tool("query", EXAMPLE, "--samples", 10, "--histogram", "--format",
                               "json"))
        self.assertEqual(self.run_js("return window.norvServe.hooks.lastBaseQueryText"),
                         tool("query", EXAMPLE, "--samples", 10, "--histogram", "--format",
                              "json"))
        rows = self.browser.driver.find_elements(By.CSS_SELECTOR, "#groups tbody tr")
        for index, group in enumerate(served["groups"]):
            with self.subTest(group=group["name"]):
                rows[index].click()
                title = self.browser.driver.find_element(By.ID, "histogram-title").text
                self.assertIn(group["name"], title)
                theirs = next((g for g in base["groups"] if g["name"] == group["name"]), None)
                self.assertEqual("no such group" in title, theirs is None)
                counts = [bar.text.split("\n")[0] for bar in
                          self.browser.driver.find_elements(By.CSS_SELECTOR, ".hist-bar")]
                mine = {b["from"]: b["count"] for b in group["histogram"]}
                other = {b["from"]: b["count"] for b in (theirs or {"histogram": []})["histogram"]}
                froms = sorted(f for f in set(mine) | set(other)
                               if mine.get(f, 0) or other.get(f, 0))
                froms = [f for f in sorted(set(mine) | set(other)) if froms[0] <= f <= froms[-1]]
                self.assertEqual(counts, [f"{mine.get(f, 0)} / {other.get(f, 0)}" for f in froms])
                rows[index].click()  # unselected again


class WithoutTokenTest(PageTest):
    def test_without_the_token_nothing_is_shown(self):
        self.browser.driver.delete_all_cookies()
        self.browser.driver.get(self.server.origin + "/")
        self.assertIn("no token", self.browser.driver.page_source)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
