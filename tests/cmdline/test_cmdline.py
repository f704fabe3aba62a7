"""The program's command line, run as a user runs it from a terminal with no display: no DISPLAY,
no WAYLAND_DISPLAY, no QT_QPA_PLATFORM; and the options its manual page lists.

    test_cmdline.py PROGRAM VERSION MANPAGE
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, VERSION, MANPAGE = sys.argv[1], sys.argv[2], sys.argv[3]
NAME = os.path.basename(PROGRAM)

# A home of its own, so that the user's settings change nothing.
HOME = tempfile.TemporaryDirectory(prefix="udpeek-cmdline-home-")
NO_DISPLAY = {k: v for k, v in os.environ.items()
              if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
              and not k.startswith("XDG_")}
NO_DISPLAY["HOME"] = HOME.name

# The system calls a thread makes to wait in Qt's event loop, on x86-64 and on arm64.
EVENT_LOOP_WAITS = {"x86_64": {7, 271}, "aarch64": {73}}.get(os.uname().machine, set())


def waits_in_event_loop(pid):
    """Whether the process's main thread waits in poll(), as Qt's event loop does once the
    window is up and nothing comes."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return bool(fields) and fields[0].isdigit() and int(fields[0]) in EVENT_LOOP_WAITS


def help_options(text, valued=None):
    """The options a help text lists: each of its option lines' names, dashes and all; those
    that take a value ("--name <value>") also go into valued."""
    options = []
    for line in text.splitlines():
        match = re.match(r"^  (-[^ ].*?)(?:  |$)", line)
        if match:
            for name in match.group(1).split(", "):
                options.append(name.split(" <")[0])
                if " <" in name and valued is not None:
                    valued.add(options[-1].lstrip("-"))
    return options


def manual_options(page):
    """The options the manual page's OPTIONS section lists, udpeek's own and Qt's: the names in
    the tags of its .TP paragraphs."""
    section = page.split("\n.SH OPTIONS\n")[1].split("\n.SH ")[0]
    own, qt = section.split("\n.SS Qt options\n")
    def tagged(part):
        lines = part.splitlines()
        names = []
        for i, line in enumerate(lines[:-1]):
            if line == ".TP":
                tag = lines[i + 1].replace("\\-", "-")
                names += re.findall(r"(?<![\w-])--?[a-z][a-z-]*", tag)
        return names
    return tagged(own), tagged(qt)


def run(*args):
    return subprocess.run([PROGRAM, *args], env=NO_DISPLAY, capture_output=True, text=True,
                          timeout=30)


class CommandLine(unittest.TestCase):
    def test_help(self):
        for args in (["--help"], ["-h"], ["-help"], ["-platform", "xcb", "--help"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertIn(f"Usage: {PROGRAM} [options]", r.stdout)
                for option in ("--help", "--version", "--help-all"):
                    self.assertIn(option, r.stdout)
                # Qt's options are accepted, not offered.
                self.assertNotIn("-platform", r.stdout)
        r = run("--help-all")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--version", r.stdout)

    def test_manual_lists_the_options(self):
        # The manual page lists what --help lists, and what --help-all adds are Qt's options,
        # which it lists apart; Qt takes them with one dash or two.
        with open(MANPAGE, encoding="utf-8") as f:
            own, qt = manual_options(f.read())
        listed = help_options(run("--help").stdout)
        self.assertEqual(sorted(own), sorted(listed))
        self.assertEqual(sorted(own), ["--help", "--help-all", "--log", "--log-times",
                                       "--version", "-h", "-v"])
        valued = set()
        everything = help_options(run("--help-all").stdout, valued)
        self.assertEqual(everything[:len(listed)], listed)
        added = [name.lstrip("-") for name in everything[len(listed):]]
        self.assertEqual(sorted(name.lstrip("-") for name in qt), sorted(added))
        self.assertIn("platform", added)
        # Each of them is taken, not refused as unknown.
        for name in added:
            with self.subTest(option=name):
                value = ["x"] if name in valued else []
                r = run(f"-{name}", *value, "--version")
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_version(self):
        # The version is the project's, as CMake has it.
        for args in (["--version"], ["-v"], ["-style=fusion", "--version"],
                     ["--platform", "offscreen", "-reverse", "--version"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, f"{NAME} {VERSION}\n", ""))

    def test_errors(self):
        # Anything but the program's and Qt's options: the argument named on stderr, status 2,
        # nothing on stdout.
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x"], "unknown option '-x'"),
            (["--port=7778"], "unknown option '--port'"),
            (["--version", "--bogus"], "unknown option '--bogus'"),
            (["7778", "7779"], "unexpected argument '7779'"),
            (["--log"], "Missing value after '--log'"),
            (["--log", "a", "--log-times", "b"], "cannot both be given"),
            (["--", "-x"], "'-x' is not a valid port number"),
            (["65536"], "'65536' is not a valid port number"),
            (["-platform"], "Missing value after '-platform'"),
            (["--help=yes"], "'--help'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(f"{NAME}: "), r.stderr)
                self.assertIn(message, r.stderr)
                self.assertIn(f"Try '{NAME} --help'", r.stderr)

    def test_qt_options_reach_qt(self):
        # With Qt's own options and no other, the window opens: here on the platform the
        # options choose, the only one there is without a display. It runs until it is ended.
        for args in (["-platform", "offscreen"], ["--platform", "offscreen", "-style", "fusion"]):
            with self.subTest(args=args):
                process = subprocess.Popen([PROGRAM, *args], env=NO_DISPLAY,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                # Until it waits in its event loop, or ends.
                deadline = time.monotonic() + 30
                while (process.poll() is None and not waits_in_event_loop(process.pid)
                       and time.monotonic() < deadline):
                    time.sleep(0.02)
                self.assertTrue(process.poll() is not None or waits_in_event_loop(process.pid))
                ended = process.poll()
                if ended is None:
                    process.kill()
                _, stderr = process.communicate()
                self.assertIsNone(ended, stderr)

    def test_window_needs_a_display(self):
        # The same program without Qt's options does try to open a window: the cases above
        # printed and ended before any display was needed.
        r = run()
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("display", r.stderr.lower())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
