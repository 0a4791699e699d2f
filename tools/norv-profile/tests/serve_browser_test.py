"""The page of `norv-profile serve` in headless Chromium: the printed address lets the browser in,
the page shows the served profile's groups as the API answers them, with no console error and no
request to anywhere but the server.

Usage: serve_browser_test.py TOOL SOURCE_DIR WORK_DIR [unittest arguments]"""

import json
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent))
from report_browser import Browser  # noqa: E402
from serve_test import EXAMPLE, Server  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402


class ServedPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(EXAMPLE)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()

    def test_loads_from_the_server_alone_and_shows_the_groups(self):
        browser = self.browser
        browser.driver.get_log("browser")
        browser.driver.get_log("performance")
        browser.driver.get(self.server.address)
        browser.wait_for("return document.querySelectorAll('#groups tbody tr').length > 0 || "
                         "!document.getElementById('error').hidden")
        # The token went into the cookie; the address bar no longer shows it.
        self.assertEqual(browser.driver.current_url, self.server.origin + "/")
        self.assertTrue(browser.driver.find_element(By.ID, "error").get_attribute("hidden"))
        answer = json.loads(self.server.api("/api/query")[1])
        rows = browser.driver.find_elements(By.CSS_SELECTOR, "#groups tbody tr")
        self.assertEqual([row.find_elements(By.TAG_NAME, "td")[0].text for row in rows],
                         [group["name"] for group in answer["groups"]])
        errors = [entry for entry in browser.driver.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        outside = [url for url in browser.requests() if not url.startswith(self.server.origin)]
        self.assertEqual(outside, [])

    def test_without_the_token_nothing_is_shown(self):
        self.browser.driver.delete_all_cookies()
        self.browser.driver.get(self.server.origin + "/")
        self.assertIn("no token", self.browser.driver.page_source)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
