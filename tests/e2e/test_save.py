"""Save Log As… through the real file dialog, typed into as a person types: the files that end up
in the folders show at once whether the dialog took the name, where it opened, and that it opens
the second time where the first save went.

    test_save.py PROGRAM OUTPUT_DIR DPI
"""

import os
import subprocess
import sys
import tempfile
import unittest

import pyatspi

# The helpers of the window's test; importing it runs none of its tests.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_window import PROGRAM, find, text_of, wait_for, walk, xdotool  # noqa: E402


def files_in(folder):
    return sorted(os.listdir(folder))


class Save(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="udpeek-e2e-home-")
        self.addCleanup(self.home.cleanup)
        home = self.home.name
        # A home of the test's own: the dialog's first folder, and no settings of the user's.
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("QT_SCALE_FACTOR", None)
        self.process = subprocess.Popen([PROGRAM], env=env)
        self.addCleanup(self.stop)
        self.window = int(wait_for(lambda: xdotool("search", "--name", "^Form1$",
                                                   check=False).split()[:1],
                                   what="the window")[0])
        self.app = wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                          if a is not None and a.name == "udpeek"), None),
                            what="the program on the accessibility bus")
        self.log = wait_for(lambda: find(self.app, "Log", pyatspi.ROLE_TEXT), what="the log")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def save_as(self, typed):
        """Opens the log's context menu with the mouse, picks Save Log As…, the item before the
        last, with the keys, and types the name into the dialog's name field, which has the focus, as a
        person would."""
        e = self.log.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        xdotool("mousemove", "--window", self.window, e.x + 30, e.y + 30, "click", "3")
        wait_for(lambda: xdotool("search", "--onlyvisible", "--class", "udpeek",
                                 check=False).count("\n") >= 1, what="the menu")
        xdotool("key", "Up", "Up", "Return")
        dialog = wait_for(lambda: find(self.app, "Save Log As", pyatspi.ROLE_DIALOG),
                          what="the file dialog")
        name = wait_for(lambda: next((n for n in walk(dialog)
                                      if n.getRole() == pyatspi.ROLE_TEXT and
                                      n.getState().contains(pyatspi.STATE_FOCUSED)), None),
                        what="the focused name field")
        self.assertEqual(text_of(name), "udpeek log.txt")
        xdotool("key", "ctrl+a")
        xdotool("type", "--delay", "5", typed)
        wait_for(lambda: text_of(name) == typed, what="the typed name")
        xdotool("key", "Return")
        wait_for(lambda: find(self.app, "Save Log As", pyatspi.ROLE_DIALOG) is None,
                 what="the dialog to close")
        # The UI thread saves before it answers the bus again.
        text_of(self.log)

    def test_save_twice(self):
        home = self.home.name
        e = self.log.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        xdotool("mousemove", "--window", self.window, e.x + 30, e.y + 30, "click", "1")
        xdotool("type", "--delay", "5", "typed line")
        wait_for(lambda: text_of(self.log) == "typed line", what="the typed line")

        # The dialog opens in the home folder: a bare name lands there, whole.
        self.save_as("first.txt")
        self.assertEqual([f for f in files_in(home) if not f.startswith(".")], ["first.txt"])
        with open(os.path.join(home, "first.txt"), "rb") as f:
            self.assertEqual(f.read(), b"typed line")

        # A save into a folder of its own; the next dialog opens there.
        sub = os.path.join(home, "logs")
        os.mkdir(sub)
        self.save_as(os.path.join(sub, "second.txt"))
        self.assertEqual(files_in(sub), ["second.txt"])
        self.save_as("third.txt")
        self.assertEqual(files_in(sub), ["second.txt", "third.txt"])
        self.assertEqual([f for f in files_in(home) if not f.startswith(".")],
                         ["first.txt", "logs"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
