"""`norv-profile serve` as its users meet it: the API answers what the command line prints for the
same words, a request that cannot be answered gets a 400 that names its parameter, only requests
carrying the token and naming the server are answered, the server listens on loopback and stops
cleanly, and its page loads in Chromium from the server alone.

Usage: serve_test.py TOOL SOURCE_DIR WORK_DIR [unittest arguments]"""

import http.client
import json
import re
import signal
import socket
import subprocess
import sys
import unittest
import urllib.parse
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(Path(__file__).resolve().parent))

TOOL, SOURCE, WORK = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
EXAMPLE = "examples/small-profile.json"
RENAMED = "tools/norv-profile/tests/diff-inputs/renamed-kernel.json"


def tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], check=True, capture_output=True,
                          text=True, cwd=SOURCE).stdout


class Server:
    """A running `norv-profile serve`, its address read from the line it prints."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([TOOL, "serve", *map(str, arguments)], cwd=SOURCE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.line = self.process.stdout.readline()
        match = re.search(r"(http://([^/:]+):(\d+))/\?token=([0-9a-f]+)$", self.line.strip())
        if not match:
            self.process.kill()
            raise AssertionError("no address in " + repr(self.line) + self.process.stderr.read())
        self.address, self.origin = match.group(0), match.group(1)
        self.host, self.port, self.token = match.group(2), int(match.group(3)), match.group(4)

    def request(self, path, method="GET", headers=None, token=True):
        """(status, headers, body) of one request; `headers` replace the defaults."""
        sent = {"Host": f"{self.host}:{self.port}"}
        if token:
            sent["Authorization"] = "Bearer " + self.token
        sent.update(headers or {})
        connection = http.client.HTTPConnection(self.host, self.port, timeout=60)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read().decode()
        finally:
            connection.close()

    def api(self, path, **parameters):
        status, _, body = self.request(path + "?" + urllib.parse.urlencode(parameters, doseq=True))
        return status, body

    def stop(self, how=signal.SIGTERM):
        """The exit status and what the server wrote to standard error."""
        self.process.send_signal(how)
        _, errors = self.process.communicate(timeout=30)
        return self.process.returncode, errors


def options_of(parameters):
    """The command line's options for the API's parameters."""
    options = []
    for name, value in parameters.items():
        for one in value if isinstance(value, list) else [value]:
            options += ["--" + name] + ([] if one == "" else [str(one)])
    return options


def setUpModule():
    global STORE
    WORK.mkdir(parents=True, exist_ok=True)
    STORE = WORK / "example.store"
    tool("convert", EXAMPLE, STORE)


class AnswersTest(unittest.TestCase):
    """Each API answer is the tool's JSON for the same options, byte for byte."""

    QUERIES = [
        {},
        {"group-by": "phase", "samples": 3},
        {"group-by": "kind", "histogram": "", "from": 200, "to": 700},
        {"group-by": "tile", "kind": "compute", "tiles": "0,1", "at": 300, "samples": 2},
        {"group-by": "metadata", "metadata-key": "rows", "metadata": ["rows=64"],
         "sort-by": "name", "shared-clock": "", "limit": 1},
        {"operation-contains": "layer1", "phases": "1", "sort-by": "work-cycles"},
    ]
    BALANCES = [{}, {"from": 200, "to": 700}, {"kind": "compute", "kernels": 1, "tiles-listed": 0}]
    DIFFS = [{}, {"limit": 2}, {"on": "p95", "group-by": "operation"}, {"sort-by": "name"}]

    @classmethod
    def setUpClass(cls):
        # Each compared with the example as its base.
        cls.servers = {"json": Server(RENAMED, EXAMPLE), "store": Server(STORE, EXAMPLE)}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()

    def check(self, server, path, parameters, command, *files):
        status, body = server.api(path, **parameters)
        self.assertEqual(status, 200, body)
        self.assertEqual(body, tool(command, *files, *options_of(parameters), "--format", "json"))

    def test_query_and_balance_equal_the_tool(self):
        for name, profile in (("json", RENAMED), ("store", STORE)):
            server = self.servers[name]
            for parameters in self.QUERIES:
                with self.subTest(profile=name, query=parameters):
                    self.check(server, "/api/query", parameters, "query", profile)
            for parameters in self.BALANCES:
                with self.subTest(profile=name, balance=parameters):
                    self.check(server, "/api/balance", parameters, "balance", profile)

    def test_the_base_answers_as_the_tool_of_the_base(self):
        for name in ("json", "store"):
            server = self.servers[name]
            for parameters in self.QUERIES[:3]:
                with self.subTest(profile=name, query=parameters):
                    status, body = server.api("/api/query", run="base", **parameters)
                    self.assertEqual(status, 200, body)
                    self.assertEqual(body, tool("query", EXAMPLE, *options_of(parameters),
                                                "--format", "json"))
            with self.subTest(profile=name, balance="window"):
                status, body = server.api("/api/balance", run="base", **{"from": 200, "to": 700})
                self.assertEqual(body, tool("balance", EXAMPLE, "--from", 200, "--to", 700,
                                            "--format", "json"))
            # "served" is the default: the same answer as without it.
            self.assertEqual(server.api("/api/query", run="served"), server.api("/api/query"))
            # The base's timeline is the base's lanes, over the base's span.
            base = json.loads(server.api("/api/timeline", run="base")[1])
            self.assertEqual(base["to"], json.loads(tool("query", EXAMPLE, "--format", "json"))[
                "profile_span_cycles"])

    def test_diff_equals_the_tool_with_the_base_first(self):
        for name, profile in (("json", RENAMED), ("store", STORE)):
            for parameters in self.DIFFS:
                with self.subTest(profile=name, diff=parameters):
                    self.check(self.servers[name], "/api/diff", parameters, "diff", EXAMPLE,
                               profile)

    def test_profile_facts(self):
        status, body = self.servers["store"].api("/api/profile")
        facts = json.loads(body)
        answer = json.loads(tool("query", STORE, "--format", "json"))
        self.assertEqual(status, 200)
        self.assertEqual((facts["format"], facts["tiles"], facts["samples"], facts["span_cycles"]),
                         ("store", answer["tile_count"], answer["sample_count"],
                          answer["profile_span_cycles"]))
        self.assertEqual(facts["base"]["file"], EXAMPLE)

    def test_samples_of_a_range_are_the_query_s_selection(self):
        server = self.servers["store"]
        status, body = server.api("/api/samples", **{"from": 200, "to": 700, "kind": "compute"})
        self.assertEqual(status, 200, body)
        listed = json.loads(body)
        answer = json.loads(tool("query", STORE, "--from", 200, "--to", 700, "--kind", "compute",
                                 "--samples", 1000, "--format", "json"))
        self.assertEqual(listed["matched"], answer["matched_sample_count"])
        self.assertFalse(listed["truncated"])
        key = ("physical_tile", "offset", "duration", "kind", "operation", "kernel", "phase",
               "epoch")
        self.assertEqual(sorted(tuple(s[k] for k in key) for s in listed["samples"]),
                         sorted(tuple(s[k] for k in key) for s in answer["samples"]))
        status, body = server.api("/api/samples", limit=2)
        cut = json.loads(body)
        self.assertEqual((len(cut["samples"]), cut["truncated"]), (2, True))

    def test_a_step_s_tiles_add_up_to_its_balance(self):
        # Every step of each run: whole, clipped by a window, and of a selection of kind and tiles.
        for name, profile in (("json", RENAMED), ("store", STORE)):
            for selection in ({}, {"from": 200, "to": 700}, {"kind": "compute", "tiles": "0,4"}):
                balance = json.loads(tool("balance", profile, *options_of(selection),
                                          "--steps", 1000, "--format", "json"))
                for step in balance["steps"]:
                    with self.subTest(profile=name, selection=selection, phase=step["phase"],
                                      epoch=step["epoch"]):
                        status, body = self.servers[name].api(
                            "/api/step", phase=step["phase"], epoch=step["epoch"], **selection)
                        self.assertEqual(status, 200, body)
                        tiles = json.loads(body)["tiles"]
                        busy = [tile["busy_cycles"] for tile in tiles]
                        self.assertEqual(busy, sorted(busy, reverse=True))
                        self.assertEqual(len(tiles), step["tile_count"])
                        self.assertEqual(tiles[0]["physical_tile"], step["critical_tile"])
                        self.assertEqual(busy[0], step["critical_busy_cycles"])
                        self.assertEqual(busy[1] if len(busy) > 1 else 0,
                                         step["second_busy_cycles"])
                        self.assertEqual(sum(tile["waiting_cycles"] for tile in tiles),
                                         step["waiting_cycles"])
                        self.assertEqual(sum(busy[0] - b for b in busy), step["lost_tile_cycles"])
        # A step outside the selection's phases has no tile.
        status, body = self.servers["store"].api("/api/step", phase=1, epoch=0, phases="0")
        self.assertEqual((status, json.loads(body)["tiles"]), (200, []))

    def test_exchange_of_a_selection(self):
        server = self.servers["store"]
        # Without filters: the command's answer, for every tile or some.
        for parameters, options in (({}, []), ({"tiles": "1"}, ["--tile", 1])):
            with self.subTest(parameters):
                status, body = server.api("/api/exchange", **parameters)
                self.assertEqual(status, 200, body)
                self.assertEqual(body, tool("exchange", STORE, *options, "--format", "json"))
        whole = json.loads(tool("exchange", STORE, "--format", "json"))["tiles"]
        key = ("phase", "epoch", "operation")
        for window in ({"from": 200, "to": 700}, {"from": 0, "to": 150}, {"from": 900}):
            with self.subTest(window):
                status, body = server.api("/api/exchange", **window)
                self.assertEqual(status, 200, body)
                tiles = json.loads(body)["tiles"]
                # The samples kept are the exchange samples the same query selects, whole.
                listed = json.loads(tool("query", STORE, "--kind", "exchange", "--samples", 1000,
                                         *options_of(window), "--format", "json"))["samples"]
                selected = sorted((s["physical_tile"],) + tuple(s[k] for k in key)
                                  for s in listed)
                with_activities = {(t["physical_tile"], s["sample_index"]): s
                                   for t in whole for s in t["samples"]}
                kept = sorted((t["physical_tile"],) + tuple(s[k] for k in key)
                              for t in tiles for s in t["samples"])
                self.assertTrue(set(kept) <= set(selected))
                self.assertEqual(len(kept), sum(
                    1 for t in whole for s in t["samples"]
                    if (t["physical_tile"],) + tuple(s[k] for k in key) in selected))
                for tile in tiles:
                    for sample in tile["samples"]:
                        self.assertEqual(sample, with_activities[(tile["physical_tile"],
                                                                  sample["sample_index"])])
                    self.assertEqual(tile["event_cycles"],
                                     sum(s["event_cycles"] for s in tile["samples"]))
                    for role in ("send", "receive", "simultaneous", "partner_busy", "idle"):
                        self.assertEqual(tile["total"][role],
                                         sum(s["cycles"][role] for s in tile["samples"]))
        # Another kind keeps no exchange sample.
        self.assertEqual(json.loads(server.api("/api/exchange", kind="compute")[1]),
                         {"tiles": []})

    def test_exchange_of_a_range_refuses_tiles_it_cannot_tell_apart(self):
        # Tile 0 twice: its second entry has the exchange sample, the first none. The answer
        # names tiles by number, so a range cannot say whose samples it keeps.
        profile = json.loads((SOURCE / EXAMPLE).read_text())
        first = {"physical_tile": 0, "samples": [s for s in profile["tiles"][0]["samples"]
                                                 if s["step"]["kind"] != "exchange"]}
        profile["tiles"] = [first, profile["tiles"][0]]
        twice = WORK / "tile-twice.json"
        twice.write_text(json.dumps(profile))
        server = Server(twice)
        try:
            self.assertEqual(server.api("/api/exchange")[1],
                             tool("exchange", twice, "--format", "json"))
            status, body = server.api("/api/exchange", **{"from": 0, "to": 150})
            self.assertEqual(status, 400, body)
            self.assertIn("tiles: tile 0 has 2 entries", json.loads(body)["error"])
        finally:
            server.stop()

    def test_timeline_lists_few_samples_and_buckets_many(self):
        server = self.servers["store"]
        listed = json.loads(server.api("/api/timeline", width=1600)[1])
        self.assertEqual((listed["from"], listed["to"], listed["bucket_cycles"]), (0, 1300, 1))
        samples = json.loads(tool("query", STORE, "--samples", 1000, "--format", "json"))["samples"]
        for lane in listed["lanes"]:
            with self.subTest(tile=lane["tile"]):
                mine = sorted((s["offset"], s["duration"]) for s in samples
                              if s["physical_tile"] == lane["tile"])
                self.assertEqual(sorted((s[0], s[1]) for s in lane["listed"]), mine)
        coarse = json.loads(server.api("/api/timeline", width=10, colour="group",
                                       **{"group-by": "kind"})[1])
        self.assertEqual((coarse["bucket_cycles"], coarse["bucket_count"]), (130, 10))
        self.assertEqual(coarse["groups"], [group["name"] for group in json.loads(
            tool("query", STORE, "--group-by", "kind", "--format", "json"))["groups"]])
        self.assertTrue(all("buckets" in lane for lane in coarse["lanes"]))


class ThreadsTest(unittest.TestCase):
    """Answers built on threads, each taking some of the tiles, are those of one thread."""

    REQUESTS = [
        {},
        {"width": 37},
        {"from": 5000, "to": 9000, "colour": "group", "group-by": "phase"},
        {"tiles": "3-9,31", "kind": "compute"},
        {"tiles": "100-200"},  # none of the profile's tiles: every lane empty
    ]

    @classmethod
    def setUpClass(cls):
        store = WORK / "w40x64.store"
        tool("synth", "--tile-count", 40, "--samples-per-tile", 64, "-o", store)
        cls.servers = [Server(store, "--threads", 1), Server(store, "--threads", 7)]

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.stop()

    def test_the_timeline_does_not_depend_on_the_threads(self):
        for parameters in self.REQUESTS:
            with self.subTest(parameters):
                one, several = (server.api("/api/timeline", **parameters)
                                for server in self.servers)
                self.assertEqual(one[0], 200, one[1])
                self.assertEqual(several, one)
                self.assertEqual(len(json.loads(one[1])["lanes"]), 40)


class RefusalsTest(unittest.TestCase):
    """What cannot be answered is a 400 naming the parameter; the server stays up for the next
    request."""

    CASES = [
        ("/api/query?group-by=phas", "group-by"),
        ("/api/query?nonsense=1", "unknown parameter \"nonsense\""),
        ("/api/query?help=", "unknown parameter \"help\""),
        ("/api/query?from=700&to=5", "from 700 is not below to 5"),
        ("/api/query?from=-5", "from"),
        ("/api/query?samples=99999999999999999999999", "samples"),
        ("/api/query?tiles=3-1", "tiles"),
        ("/api/query?group-by=metadata", "metadata-key"),
        ("/api/query?kind=compute&kind=idle", "kind"),
        ("/api/query?histogram=maybe", "histogram"),
        ("/api/query?--group-by=kind", "unknown parameter"),
        ("/api/query?group-by%3Dkind=x", "unknown parameter"),
        ("/api/timeline?width=0", "width"),
        ("/api/timeline?width=100000", "width"),
        ("/api/timeline?colour=blue", "colour"),
        ("/api/samples?limit=100001", "limit"),
        ("/api/balance?group-by=kind", "unknown parameter \"group-by\""),
        ("/api/profile?x=1", "unknown parameter \"x\""),
        ("/api/step?phase=1", "epoch is required"),
        ("/api/query?run=base", "run: there is no base run"),
        ("/api/timeline?run=base", "run: there is no base run"),
        ("/api/query?run=candidate", "run"),
        ("/api/step?phase=4294967296&epoch=0", "phase"),
        ("/api/step?phase=1&epoch=0&group-by=kind", "unknown parameter \"group-by\""),
        ("/api/query?operation-contains=%ff%fe", None),
        # Echoed in the refusal: not UTF-8, yet the answer is JSON.
        ("/api/query?kin%ff%ffd=compute", "unknown parameter \"kin\ufffd\ufffdd\""),
    ]

    @classmethod
    def setUpClass(cls):
        cls.server = Server(EXAMPLE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_each_is_a_400_naming_its_parameter(self):
        for path, words in self.CASES:
            with self.subTest(path=path):
                status, headers, body = self.server.request(path)
                if words is None:  # answered: a text need not be UTF-8 to be searched for
                    self.assertEqual(status, 200, body)
                    continue
                self.assertEqual(status, 400, body)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertIn(words, json.loads(body)["error"])
        self.assertEqual(self.server.request("/api/profile")[0], 200)

    def test_paths_and_methods(self):
        self.assertEqual(self.server.request("/api/nothing")[0], 404)
        self.assertEqual(self.server.request("/nothing")[0], 404)
        # Without a base there is nothing to compare with.
        status, _, body = self.server.request("/api/diff")
        self.assertEqual(status, 404)
        self.assertIn("base", json.loads(body)["error"])
        for method in ("POST", "PUT", "DELETE", "OPTIONS", "HEAD"):
            with self.subTest(method=method):
                status, headers, _ = self.server.request("/api/query", method=method)
                self.assertEqual((status, headers.get("Allow")), (405, "GET"))

    def test_requests_beyond_the_size_limit_are_refused(self):
        status, _, _ = self.server.request("/api/query?kernel=" + "k" * 20000)
        self.assertIn(status, (400, 413, 414))
        self.assertEqual(self.server.request("/api/profile")[0], 200)


class AccessTest(unittest.TestCase):
    """Only requests with the token and naming the server are answered."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(EXAMPLE)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_refused_without_token_host_or_origin(self):
        server = self.server
        cases = [
            ("no token", {}, False),
            ("wrong token", {"Authorization": "Bearer " + "0" * 64}, False),
            ("token of another length", {"Authorization": "Bearer " + server.token[:-1]}, False),
            ("token in another scheme", {"Authorization": "Basic " + server.token}, False),
            ("wrong cookie", {"Cookie": f"norv_profile_token_{server.port}=" + "0" * 64}, False),
            ("another server's cookie", {"Cookie": "norv_profile_token_1=" + server.token}, False),
            ("rebound host name", {"Host": f"attacker.example:{server.port}"}, True),
            ("another port", {"Host": f"{server.host}:{server.port + 1}"}, True),
            ("no host", {"Host": None}, True),
            ("another origin", {"Origin": "http://attacker.example"}, True),
        ]
        for name, headers, token in cases:
            for path in ("/api/query", "/", "/page.js"):
                with self.subTest(case=name, path=path):
                    status, answer, body = server.request(path, headers=headers, token=token)
                    self.assertEqual(status, 403, body)
                    self.assertNotIn("Access-Control-Allow-Origin", answer)
                    self.assertNotIn(server.token, body)

    def test_the_address_trades_its_token_for_a_strict_cookie(self):
        server = self.server
        path = server.address[len(server.origin):]
        status, headers, _ = server.request(path, token=False)
        self.assertEqual((status, headers["Location"]), (303, "/"))
        cookie = headers["Set-Cookie"]
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, cookie)
        pair = cookie.split(";")[0]
        for sent in ({"Cookie": pair}, {"Cookie": "other=1; " + pair}):
            status, headers, body = server.request("/api/profile", headers=sent, token=False)
            self.assertEqual(status, 200, body)
            self.assertIn("default-src 'none'", headers["Content-Security-Policy"])
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        wrong = server.request("/?token=" + "0" * 64, token=False)
        self.assertEqual(wrong[0], 403)
        self.assertNotIn("Set-Cookie", wrong[1])
        localhost = server.request("/api/profile", headers={"Host": f"localhost:{server.port}"})
        self.assertEqual(localhost[0], 200)

    def test_listens_on_loopback_only(self):
        self.assertEqual(self.server.host, "127.0.0.1")
        # The address the machine would send from; connecting a datagram socket sends nothing.
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                probe.connect(("10.255.255.255", 1))
                outside = probe.getsockname()[0]
        except OSError:
            self.skipTest("the machine has no address of its own to try")
        if outside.startswith("127."):
            self.skipTest("the machine's only address is loopback")
        with self.assertRaises(OSError):
            socket.create_connection((outside, self.server.port), timeout=5).close()


class LifetimeTest(unittest.TestCase):
    def test_stops_cleanly_on_either_signal(self):
        for how in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=how.name):
                server = Server(EXAMPLE)
                self.assertEqual(server.request("/api/profile")[0], 200)
                self.assertEqual(server.stop(how), (0, ""))

    def test_refuses_a_port_in_use_and_a_missing_file(self):
        server = Server(EXAMPLE)
        try:
            taken = subprocess.run([TOOL, "serve", EXAMPLE, "--port", str(server.port)],
                                   cwd=SOURCE, capture_output=True, text=True, timeout=60)
            self.assertEqual(taken.returncode, 2)
            self.assertIn("cannot listen", taken.stderr)
        finally:
            server.stop()
        missing = subprocess.run([TOOL, "serve", "no-such.json"], cwd=SOURCE, capture_output=True,
                                 text=True, timeout=60)
        self.assertEqual((missing.returncode, missing.stdout), (2, ""))

    def test_warns_when_asked_to_listen_beyond_loopback(self):
        server = Server(EXAMPLE, "--host", "0.0.0.0")
        self.assertEqual(server.host, "0.0.0.0")
        status, errors = server.stop()
        self.assertEqual(status, 0)
        self.assertIn("not on loopback", errors)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
