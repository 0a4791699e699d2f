"""Checks that the subcommands writing a file never leave a part of it under the name asked for:
interrupted by a signal half-way, or failing half-way, the name holds what it held before (or
nothing, if it was free) and no temporary file is left beside it; finished, the file replaces the
old one whole, keeping its permissions and the symbolic link that named it.

Run by CTest as `python3 interrupted_writes.py TOOL WORK_DIR [unittest names...]`."""

import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

TOOL, WORK = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)

PREVIOUS = b"the file as it was before\n"
# Large enough that every command takes seconds over it, so that the signal lands half-way.
BIG_SYNTH = ["--tile-count", "4000", "--samples-per-tile", "20000"]


def work_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def input_store():
    """A profile of 1.28 million samples, made once for the tests that read one."""
    path = os.path.join(WORK, "input.store")
    os.makedirs(WORK, exist_ok=True)
    if not os.path.exists(path):
        subprocess.run([TOOL, "synth", "--tile-count", "64", "--samples-per-tile", "20000", "--to", "store",
                        "-o", path + ".new"], check=True)
        os.replace(path + ".new", path)
    return path


def temporaries(directory, target):
    prefix = "." + os.path.basename(target) + "."
    return [name for name in os.listdir(directory) if name.startswith(prefix)]


def write_previous(target, previous):
    if previous is not None:
        with open(target, "wb") as file:
            file.write(previous)


class Checks(unittest.TestCase):
    def assert_left_as_before(self, directory, before, target, previous):
        if previous is None:
            self.assertFalse(os.path.exists(target), "a part of the output was left")
        else:
            with open(target, "rb") as file:
                self.assertEqual(file.read(), previous, "the previous file was not kept")
        self.assertEqual(sorted(os.listdir(directory)), before, "a temporary file was left")


class InterruptedWrites(Checks):
    """Each subcommand that writes a file, stopped by a signal once its output has started."""

    CASES = [
        # name, arguments (OUT for the target), signal, previous content, bytes to wait for
        ("synth json", ["synth", *BIG_SYNTH, "-o", "OUT"], signal.SIGINT, PREVIOUS, 1 << 20),
        ("synth store", ["synth", *BIG_SYNTH, "--to", "store", "-o", "OUT"], signal.SIGTERM,
         None, 1 << 20),
        ("convert", ["convert", "IN", "OUT", "--to", "json"], signal.SIGTERM, PREVIOUS, 1 << 20),
        ("export", ["export", "IN", "-o", "OUT"], signal.SIGINT, PREVIOUS, 1 << 20),
        # The page is written at the end, in one piece; its temporary file is made first.
        ("report", ["report", "IN", "-o", "OUT"], signal.SIGINT, PREVIOUS, 0),
    ]

    def test_signal_half_way_leaves_the_file_as_it_was(self):
        for name, arguments, number, previous, grown in self.CASES:
            with self.subTest(name):
                directory = work_dir("interrupted-" + name.replace(" ", "-"))
                target = os.path.join(directory, "out")
                write_previous(target, previous)
                before = sorted(os.listdir(directory))
                command = [TOOL] + [target if a == "OUT" else input_store() if a == "IN" else a
                                    for a in arguments]
                process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE)
                started = self.wait_for_output(process, directory, target, grown)
                process.send_signal(number)
                _, error = process.communicate(timeout=60)
                self.assertTrue(started, "no temporary file grew to %d bytes while the command "
                                "ran (status %s, %s)" % (grown, process.returncode, error))
                # Ended by the signal, as the caller expects of an interrupted command.
                self.assertEqual(process.returncode, -number, error)
                self.assert_left_as_before(directory, before, target, previous)

    def wait_for_output(self, process, directory, target, grown):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            for name in temporaries(directory, target):
                try:
                    if os.path.getsize(os.path.join(directory, name)) >= grown:
                        return True
                except FileNotFoundError:
                    pass
            time.sleep(0.005)
        return False


def limit_file_size(limit):
    def limit_child():
        # A write past the limit then fails with EFBIG instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_child


class FailingWrites(Checks):
    """A write or a read that fails half-way: status 2, one message, the old file kept."""

    def cases(self):
        small = ["--tile-count", "200", "--samples-per-tile", "2000"]
        directory = work_dir("truncated-input")
        truncated = os.path.join(directory, "truncated.json")
        subprocess.run([TOOL, "synth", *small, "-o", truncated], check=True)
        with open(truncated, "r+b") as file:
            file.truncate(os.path.getsize(truncated) // 2)
        no_limit = None
        return [
            # name, arguments, limit of a file's size, message
            ("synth json past the size limit", ["synth", *small, "-o", "OUT"], 1 << 20,
             "out: write failed: File too large"),
            ("synth store past the size limit", ["synth", *small, "--to", "store", "-o", "OUT"],
             1 << 20, "out: write failed: File too large"),
            ("export past the size limit", ["export", input_store(), "-o", "OUT"], 1 << 20,
             "out: write failed: File too large"),
            ("convert of an input cut half-way", ["convert", truncated, "OUT", "--to", "store"],
             no_limit, "truncated.json: "),
        ]

    def test_failure_half_way_leaves_the_file_as_it_was(self):
        for name, arguments, limit, message in self.cases():
            with self.subTest(name):
                directory = work_dir("failing-" + name.replace(" ", "-"))
                target = os.path.join(directory, "out")
                write_previous(target, PREVIOUS)
                before = sorted(os.listdir(directory))
                result = subprocess.run(
                    [TOOL] + [target if a == "OUT" else a for a in arguments],
                    capture_output=True, text=True,
                    preexec_fn=limit_file_size(limit) if limit else None, timeout=120)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assert_left_as_before(directory, before, target, PREVIOUS)


class Replacing(Checks):
    """A finished write replaces the file whole, as the old one was named and protected."""

    def test_keeps_permissions_and_link(self):
        directory = work_dir("replacing")
        real = os.path.join(directory, "real.json")
        link = os.path.join(directory, "link.json")
        write_previous(real, PREVIOUS)
        os.chmod(real, 0o640)
        os.symlink("real.json", link)
        subprocess.run([TOOL, "synth", "--tile-count", "2", "--samples-per-tile", "6", "-o", link], check=True)
        fresh = os.path.join(directory, "fresh.json")
        subprocess.run([TOOL, "synth", "--tile-count", "2", "--samples-per-tile", "6", "-o", fresh],
                       check=True)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o640)
        with open(real, "rb") as replaced, open(fresh, "rb") as expected:
            self.assertEqual(replaced.read(), expected.read())
        self.assertEqual(sorted(os.listdir(directory)), ["fresh.json", "link.json", "real.json"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
