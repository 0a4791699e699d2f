"""Headless Chromium through Selenium for the report page: its tests, its screenshot and its
budget figures all open the page the same way, with a fresh profile and nothing that would reach
the network on its own."""

import json
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Browser:
    """A headless Chromium whose console and network logs can be read; a context manager."""

    def __init__(self, width=1400, height=1000):
        self.profile = tempfile.mkdtemp(prefix="norv-report-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 f"--window-size={width},{height}"]
        # Chromium will not start as root with its sandbox; everyone else keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        for flag in flags:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path):
        """Opens the page and waits for its first timeline draw; gives its URL."""
        url = "file://" + str(path)
        # The logs are read and emptied together: what is left belongs to earlier pages.
        self.driver.get_log("browser")
        self.driver.get_log("performance")
        self.driver.get(url)
        self.wait_for("return window.norvReport && window.norvReport.hooks.firstDrawMs !== null")
        return url

    def wait_for(self, script, timeout=20):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, timeout).until(lambda driver: driver.execute_script(script))

    def requests(self):
        """The URLs pages asked for since the last `open`, those of the browser's own pages
        (its new tab page loads as it starts) left out."""
        urls = set()
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent" and \
                    not message["params"].get("documentURL", "").startswith("chrome://"):
                urls.add(message["params"]["request"]["url"])
        return urls

    def run(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)
