"""Find in the real udpeek window while datagrams arrive, driven with real input events and read
back over the accessibility bus: Ctrl+F opens the Find dialog, Enter finds a line, and the match
stays selected, while lines keep coming, to be copied.

    test_find.py PROGRAM OUTPUT_DIR DPI
"""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

import pyatspi
from Xlib import display

import test_window as w


def keys_down():
    """The keys that the X server holds down."""
    screen = display.Display()
    try:
        held = screen.query_keymap()
        return [screen.keycode_to_keysym(8 * i + bit, 0)
                for i, byte in enumerate(held) for bit in range(8) if byte & (1 << bit)]
    finally:
        screen.close()


def press(button):
    """Presses a button through its accessible action."""
    actions = button.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in ("Press", "press", "click"):
            actions.doAction(i)
            return
    raise AssertionError("no press action on " + button.name)


class Find(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("QT_QPA_PLATFORM", None)
        cls.process = subprocess.Popen([w.PROGRAM], env=env)
        cls.window = int(w.wait_for(lambda: w.xdotool("search", "--name", "^Form1$",
                                                      check=False).split()[:1],
                                    what="the window")[0])
        cls.app = w.wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                           if a is not None and a.name == "udpeek"), None),
                             what="the program on the accessibility bus")
        cls.frame = w.wait_for(lambda: w.find(cls.app, "Form1", pyatspi.ROLE_FRAME),
                               what="the frame")
        cls.port = w.free_udp_port()

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait()

    def control(self, name):
        node = w.find(self.frame, name)
        self.assertIsNotNone(node, name)
        return node

    def click(self, name):
        e = self.control(name).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        f = self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        w.xdotool("mousemove", "--window", self.window, e.x - f.x + e.width // 2,
                  e.y - f.y + e.height // 2, "click", "1")

    def click_into(self, name):
        """Clicks a control and waits for it to have the focus, so that the keys that follow are
        its own."""
        self.click(name)
        w.wait_for(lambda: w.focused(self.control(name)), what=f"the focus on {name}")

    def keyboard(self, command, *args):
        """Presses keys (command key) or types text (command type) on the server's keyboard,
        into the window, which is given the keyboard focus first as a window manager gives it on
        a click. Told a window to send to, xdotool sends each press and each release its own way,
        by where the focus is at that moment: through the keyboard while the window has it,
        straight to the window otherwise. Ctrl+F sent so opens the Find dialog, which takes the
        focus before the release: the releases went to the window alone, and Ctrl and F stayed
        down in the server, repeating into whatever had the focus later (the dialog opened
        again once closed, an F typed over the match)."""
        w.xdotool("windowfocus", "--sync", self.window)
        w.xdotool(command, *args)
        self.assertEqual(keys_down(), [], "keys left down in the server")

    def selection(self):
        text = self.control("Log").queryText()
        if text.getNSelections() == 0:
            return None
        start, end = text.getSelection(0)
        return start, end, text.getText(start, end)

    def test_find_a_line_while_datagrams_arrive(self):
        self.click_into("Port")
        self.keyboard("key", "ctrl+a", "BackSpace")
        self.keyboard("type", self.port)
        self.click("Start")
        w.wait_for(lambda: not self.control("Start").getState().contains(pyatspi.STATE_ENABLED),
                   what="Start disabled")

        stop = threading.Event()

        def send():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                n = 0
                while not stop.is_set():
                    payload = "the Target line" if n == 20 else f"filler {n}"
                    s.sendto(payload.encode(), ("127.0.0.1", self.port))
                    n += 1
                    time.sleep(0.02)

        sender = threading.Thread(target=send)
        sender.start()
        try:
            log = self.control("Log")
            w.wait_for(lambda: "the Target line" in w.text_of(log), what="the target line")
            self.click_into("Log")
            self.keyboard("key", "ctrl+f")
            dialog = w.wait_for(lambda: w.find(self.app, "Find", pyatspi.ROLE_DIALOG),
                                what="the Find dialog")
            field = w.find(dialog, "Find what")
            self.assertIsNotNone(field)
            w.wait_for(lambda: w.focused(field), what="the Find what field focused")
            names = {n.name.replace("&", "") for n in w.walk(dialog)}
            for name in ("Match case", "Whole word", "Wrap around", "Up", "Down", "Find Next",
                         "Close"):
                self.assertIn(name, names)
            # What to find typed, and Find Next pressed, as a screen reader does them: the
            # dialog's own window takes no keys from xdotool where there is no window manager.
            field.queryEditableText().setTextContents("TARGET LINE")
            w.wait_for(lambda: w.text_of(field) == "TARGET LINE", what="the text to find")
            press(w.find(dialog, "Find Next", pyatspi.ROLE_PUSH_BUTTON))
            found = w.wait_for(self.selection, what="the match selected")
            self.assertEqual(found[2], "Target line")
            # Lines go on arriving; the match stays selected where it was.
            length = len(w.text_of(log))
            w.wait_for(lambda: len(w.text_of(log)) > length + 200, what="more lines")
            self.assertEqual(self.selection(), found)
            self.assertEqual(w.text_of(log)[found[0] - 4:found[1]], "the Target line")

            press(w.find(dialog, "Close", pyatspi.ROLE_PUSH_BUTTON))
            w.wait_for(lambda: not w.showing(dialog), what="the dialog closed")
            # Without a window manager nothing gives the window the keyboard back once the
            # dialog is gone: the test does, as a window manager would, and waits for the log to
            # have it before the keys go there.
            w.xdotool("windowfocus", "--sync", self.window)
            w.wait_for(lambda: w.focused(log), what="the log focused again")
            self.keyboard("key", "ctrl+c")
        finally:
            stop.set()
            sender.join()
        # What was copied, pasted into the port field.
        self.click_into("Port")
        self.keyboard("key", "ctrl+a", "ctrl+v")
        port = self.control("Port")
        w.wait_for(lambda: w.text_of(port) == "Target line",
                   what=lambda: f"the match pasted: the field holds {w.text_of(port)!r}, the log "
                                f"{self.selection()!r} selected")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
