"""The program's command line, run as a user runs it from a terminal with no display: no DISPLAY,
no WAYLAND_DISPLAY, no QT_QPA_PLATFORM; and the options its manual page lists, and the log
menu's items and the keys the README lists.

    test_cmdline.py PROGRAM VERSION MANPAGE README
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM, VERSION, MANPAGE, README = sys.argv[1:5]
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


def port_held(family, host, port):
    """Whether some socket holds the UDP port on the address, so that another cannot bind it."""
    with socket.socket(family, socket.SOCK_DGRAM) as probe:
        try:
            probe.bind((host, port))
        except OSError:
            return True
        return False


def free_port(family, host):
    with socket.socket(family, socket.SOCK_DGRAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def roff_text(line):
    """The text a line of the manual page shows: a font macro's arguments, joined as the macro
    joins them (the alternating ones without blanks), escapes as the characters they name."""
    line = line.replace("\\-", "-").replace("\\[u2026]", "\u2026")
    match = re.match(r"^\.(B|I|BR|RB|BI|IB|IR|RI)(?: (.*))?$", line)
    if not match:
        return line
    words = [quoted if quoted or not bare else bare
             for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', match.group(2) or "")]
    return (" " if len(match.group(1)) == 1 else "").join(words)


def manual_section(page, name):
    return page.split(f"\n.SH {name}\n")[1].split("\n.SH ")[0]


def manual_keys(page):
    """The keys the manual page's KEYS section lists, one set for each of its .TP paragraphs:
    the tag, split at the commas, semicolons and "or" between keys."""
    lines = manual_section(page, "KEYS").splitlines()
    return sorted(sorted(split_keys(roff_text(lines[i + 1])))
                  for i, line in enumerate(lines[:-1]) if line == ".TP")


def split_keys(text):
    return {key.strip().lower() for key in re.split(r",|;| or ", text) if key.strip()}


def readme_keys(readme):
    """The keys of the README's keyboard table, one set for each row: its first column, split
    as manual_keys splits."""
    section = readme.split("\n## Keyboard\n")[1].split("\n## ")[0]
    rows = re.findall(r"^\| ([^|]+?) \| [^|]+ \|$", section, re.M)
    return sorted(sorted(split_keys(row)) for row in rows[1:] if not set(row) <= set("- "))


def readme_menu(readme):
    """The items of the log's context menu as the README lists them, in their order."""
    match = re.search(r"opens its context menu \(([^()]*?), each enabled only when it applies\)",
                      readme.replace("\n", " "))
    return match.group(1).split(", ")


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
        self.assertEqual(sorted(own), ["--help", "--help-all", "--log", "--log-sync",
                                       "--log-times", "--version", "-h", "-v"])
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

    def test_manual_lists_the_menu_and_the_keys(self):
        # The manual page names the log menu's items and the keys as the README lists them.
        with open(MANPAGE, encoding="utf-8") as f:
            page = f.read()
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        menu = readme_menu(readme)
        self.assertIn("Save Log As\u2026", menu)
        self.assertIn("Find\u2026", menu)
        description = " ".join(roff_text(line)
                               for line in manual_section(page, "DESCRIPTION").splitlines())
        for item in menu:
            with self.subTest(item=item):
                self.assertIn(item, description)
        # Row for row: the same keys, grouped as the README groups them.
        keys = readme_keys(readme)
        self.assertIn(["ctrl+shift+z", "ctrl+y", "ctrl+z"], keys)
        self.assertIn(["esc"], keys)
        self.assertEqual(manual_keys(page), keys)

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
            (["--", "7778", "-x"], "unexpected argument '-x'"),
            (["--log"], "Missing value after '--log'"),
            (["--log", "a", "--log-times", "b"], "cannot both be given"),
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

    def test_help_shows_the_endpoint(self):
        # --help and the manual page name the argument and its forms.
        r = run("--help")
        self.assertIn("[endpoint]", r.stdout)
        for form in ("7778", "[::1]:7778", "[::]:7778", "239.255.0.1%eth0:5000",
                     "[fe80::1%eth0]:5000"):
            self.assertIn(form, r.stdout)
        with open(MANPAGE, encoding="utf-8") as f:
            page = f.read()
        synopsis = page.split("\n.SH SYNOPSIS\n")[1].split("\n.SH ")[0]
        self.assertIn("endpoint", synopsis)
        for form in ("[::]:7778", "239.255.0.1%eth0:5000", "[ff15::1%eth0]:5000",
                     "[fe80::1%eth0]:5000"):
            self.assertIn(form, page)

    def start_window(self, *args):
        """The window on the offscreen platform, once it waits in its event loop."""
        process = subprocess.Popen([PROGRAM, "-platform", "offscreen", *args], env=NO_DISPLAY,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (process.kill(), process.communicate()))
        deadline = time.monotonic() + 30
        while (process.poll() is None and not waits_in_event_loop(process.pid)
               and time.monotonic() < deadline):
            time.sleep(0.02)
        self.assertIsNone(process.poll())
        return process

    def test_endpoint_listens_at_once(self):
        # The endpoint given is listened on without pressing Start: the port is held on that
        # address, while udpeek runs.
        for family, host, text in ((socket.AF_INET, "127.0.0.1", "127.0.0.1:{}"),
                                   (socket.AF_INET6, "::1", "[::1]:{}"),
                                   (socket.AF_INET, "0.0.0.0", "{}")):
            with self.subTest(endpoint=text):
                port = free_port(family, host)
                process = self.start_window(text.format(port))
                deadline = time.monotonic() + 30
                while not port_held(family, host, port) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(port_held(family, host, port))
                self.assertIsNone(process.poll())
                process.kill()
                process.communicate()
                deadline = time.monotonic() + 30
                while port_held(family, host, port) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertFalse(port_held(family, host, port))

    def test_bad_endpoint_leaves_the_window_open(self):
        # A malformed endpoint or one that cannot be listened on shows its box in the window,
        # which stays open; nothing listens.
        port = free_port(socket.AF_INET6, "::1")
        for text in (f"[::1:{port}", f"[::1]:{port}x", f"192.0.2.1:{port}"):
            with self.subTest(endpoint=text):
                process = self.start_window(text)
                self.assertIsNone(process.poll())
                self.assertFalse(port_held(socket.AF_INET6, "::1", port))
                process.kill()
                process.communicate()

    def test_window_needs_a_display(self):
        # The same program without Qt's options does try to open a window: the cases above
        # printed and ended before any display was needed.
        r = run()
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("display", r.stderr.lower())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
