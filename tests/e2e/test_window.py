"""The real udpeek window, driven with real input events and read back over the accessibility
bus, the way a user and a screen reader meet it.

    test_window.py PROGRAM OUTPUT_DIR DPI
"""

import os
import random
import socket
import subprocess
import sys
import time
import unittest

import pyatspi
from gi.repository import GLib
from Xlib import X, display, protocol

PROGRAM, OUTPUT, DPI = sys.argv[1], sys.argv[2], int(sys.argv[3])
SCALE = DPI / 96

# The layout table: name, accessible name, role, left, top, width, height.
CONTROLS = [
    ("Button1", "Start", pyatspi.ROLE_PUSH_BUTTON, 56, 32, 75, 25),
    ("Memo1", "Log", pyatspi.ROLE_TEXT, 24, 72, 401, 305),
    ("Edit1", "Port", pyatspi.ROLE_TEXT, 152, 32, 121, 21),
    ("Edit2", "Peer port", pyatspi.ROLE_TEXT, 288, 32, 121, 21),
    ("Edit3", "Peer address", pyatspi.ROLE_TEXT, 424, 32, 121, 21),
    ("Button2", "SendMessage", pyatspi.ROLE_PUSH_BUTTON, 552, 32, 81, 25),
]


# How long a wait for the program goes on before the test gives up: long enough for a machine
# whose every core is busy; a wait ends as soon as what it waits for is there.
DEADLINE = 60.0


def scaled(v):
    return round(v * SCALE)


def wait_for(condition, timeout=DEADLINE, what="condition"):
    """Polls condition until it holds; what names it, or says what is there instead when given
    as a function, asked once the deadline has passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(0.05)


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *map(str, args)], check=check, capture_output=True,
                          text=True).stdout.strip()


def free_udp_port():
    """A free port below the kernel's ephemeral range, which the sockets that other tests bind
    to port 0 meanwhile never take."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        lowest = int(f.read().split()[0])
    candidates = range(min(10000, lowest // 2), lowest)
    for port in random.sample(candidates, min(200, len(candidates))):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                pass
    raise RuntimeError("no free UDP port below the ephemeral range")


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, name=None, role=None):
    for node in walk(root):
        if (name is None or node.name == name) and (role is None or node.getRole() == role):
            return node
    return None


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


class Window(unittest.TestCase):
    """One program for the whole class; the tests run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        if SCALE != 1:
            env["QT_SCALE_FACTOR"] = str(SCALE)
        env.pop("QT_QPA_PLATFORM", None)
        cls.process = subprocess.Popen([PROGRAM], env=env)
        cls.window = int(wait_for(lambda: xdotool("search", "--name", "^Form1$", check=False).split()[:1],
                                  what="the window")[0])
        cls.app = wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                         if a is not None and a.name == "udpeek"), None),
                           what="the program on the accessibility bus")
        cls.frame = wait_for(lambda: find(cls.app, "Form1", pyatspi.ROLE_FRAME),
                             what="the frame")
        cls.port = free_udp_port()

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait()

    def control(self, name):
        node = find(self.frame, name)
        self.assertIsNotNone(node, name)
        return node

    def extents(self, name):
        """A control's place in the window's client area."""
        e = self.control(name).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        f = self.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x - f.x, e.y - f.y, e.width, e.height)

    def click(self, name):
        x, y, w, h = self.extents(name)
        xdotool("mousemove", "--window", self.window, x + w // 2, y + h // 2, "click", "1")

    def press_on(self, name, key):
        """Gives a control the focus over the accessibility bus, as a screen reader's user moves
        to it, then presses a key there."""
        node = self.control(name)
        node.queryComponent().grabFocus()
        wait_for(lambda: focused(node), what=f"the focus on {name}")
        xdotool("key", "--window", self.window, key)

    def type_into(self, name, text):
        # The keys go to the window straight away, the click through the server's input queue:
        # they are typed once the click has given the field the focus.
        self.click(name)
        wait_for(lambda: focused(self.control(name)), what=f"the focus on {name}")
        xdotool("key", "--window", self.window, "ctrl+a", "BackSpace")
        xdotool("type", "--window", self.window, "--delay", "5", text)

    def screenshot(self, suffix=""):
        """The screen where the window is, with any box open over it."""
        geometry = xdotool("getwindowgeometry", "--shell", self.window).replace("=", " ").split()
        x, y, w, h = map(int, geometry[3:10:2])
        path = os.path.join(OUTPUT, f"e2e-window-{DPI}dpi{suffix}.png")
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        path], check=True)
        return path

    def test_1_layout(self):
        x, y, w, h = map(int, xdotool("getwindowgeometry", "--shell", self.window)
                         .replace("=", " ").split()[3:10:2])
        for got, design in zip((x, y, w, h), (203, 202, 783, 540)):
            self.assertAlmostEqual(got, scaled(design), delta=1)
        for name, spoken, role, left, top, width, height in CONTROLS:
            with self.subTest(control=name):
                node = self.control(spoken)
                self.assertEqual(node.getRole(), role)
                # Qt's accessibility bridge speaks in device-independent pixels, the layout
                # table's own; the screen has them scaled, as the window's bounds show.
                ex, ey, ew, eh = self.extents(spoken)
                self.assertAlmostEqual(ex, left, delta=1)
                self.assertAlmostEqual(ey, top, delta=1)
                self.assertAlmostEqual(ew, width, delta=1)
                self.assertAlmostEqual(eh, height, delta=1)
        # The taskbar and the window manager know the program as udpeek, the window as Form1.
        props = subprocess.run(["xprop", "-id", str(self.window), "WM_CLASS", "_NET_WM_ICON_NAME"],
                               check=True, capture_output=True, text=True).stdout
        self.assertIn('WM_CLASS(STRING) = "udpeek", "udpeek"', props)
        self.assertIn('_NET_WM_ICON_NAME(UTF8_STRING) = "udpeek"', props)
        self.assertEqual(self.frame.name, "Form1")
        self.assertEqual(text_of(self.control("Port")), "7778")
        self.assertEqual(text_of(self.control("Log")), "")
        self.assertTrue(self.control("Start").getState().contains(pyatspi.STATE_ENABLED))

    def test_2_error_report(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")
        self.type_into("Port", "abc")
        self.click("Start")
        box = wait_for(lambda: find(self.app, role=pyatspi.ROLE_ALERT) or
                       find(self.app, role=pyatspi.ROLE_DIALOG), what="the error report")
        self.assertEqual(box.name, "udpeek")
        texts = [n.name for n in walk(box) if n.getRole() == pyatspi.ROLE_LABEL]
        self.assertIn("'abc' is not a valid integer value.", texts)
        self.assertTrue(any(n.getRole() == pyatspi.ROLE_IMAGE or
                            (n.getRole() == pyatspi.ROLE_LABEL and not n.name)
                            for n in walk(box)), "the stop icon")
        buttons = [n.name.replace("&", "") for n in walk(box)
                   if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        self.assertEqual(buttons, ["OK"])
        self.screenshot("-error")
        xdotool("key", "Return")
        wait_for(lambda: not (find(self.app, role=pyatspi.ROLE_ALERT) or
                              find(self.app, role=pyatspi.ROLE_DIALOG)), what="the box to close")
        self.assertTrue(self.control("Start").getState().contains(pyatspi.STATE_ENABLED))

    def test_3_scroll_bars(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")

        def bars():
            # The window's own bars; the log has none that show.
            return sorted(n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width >
                          n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height
                          for n in walk(self.frame)
                          if n.getRole() == pyatspi.ROLE_SCROLL_BAR and showing(n))

        self.assertEqual(bars(), [])
        xdotool("windowsize", self.window, 600, 350)
        wait_for(lambda: bars() == [False, True], what="both scroll bars")
        xdotool("windowsize", self.window, 600, 500)
        wait_for(lambda: bars() == [True], what="the horizontal bar alone")
        xdotool("windowsize", self.window, 783, 540)
        wait_for(lambda: bars() == [], what="no scroll bar")

    def test_4_start_and_receive(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")
        self.type_into("Port", str(self.port))
        # Enter on the focused button presses it, as Space does.
        self.press_on("Start", "Return")
        wait_for(lambda: not self.control("Start").getState().contains(pyatspi.STATE_ENABLED),
                 what="Start disabled")
        # -q0 ends nc once it has sent what it read; -w0 ended it at once, before it had read
        # the line when printf came late (1 in 5 runs on 2 busy cores).
        subprocess.run(f"printf hi | nc -u -q0 127.0.0.1 {self.port}", shell=True, check=True)
        wait_for(lambda: "127.0.0.1" in text_of(self.control("Log")), what="the nc line")
        log = text_of(self.control("Log"))
        self.assertRegex(log, r"^Сообщение с адреса 127\.0\.0\.1:\d+: hi\n$")
        self.assertEqual(text_of(self.control("Peer address")), "127.0.0.1")
        self.assertEqual(log.split(":")[1], text_of(self.control("Peer port")))

    def test_5_answer_reaches_socat(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")
        socat = subprocess.Popen(["socat", "-", f"UDP:127.0.0.1:{self.port}"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            socat.stdin.write("from socat\n".encode())
            socat.stdin.flush()
            wait_for(lambda: "from socat" in text_of(self.control("Log")), what="the socat line")
            self.click("SendMessage")
            wait_for(lambda: "Отправлено сообщение" in text_of(self.control("Log")),
                     what="the send line")
            answer = socat.stdout.read(20)
            self.assertEqual(answer, "Отправлено сообщение".encode("cp1251"))
            self.screenshot()
            # The keypad's Enter on the focused button answers again.
            sent = text_of(self.control("Log")).count("Отправлено сообщение")
            self.press_on("SendMessage", "KP_Enter")
            wait_for(lambda: text_of(self.control("Log")).count("Отправлено сообщение") > sent,
                     what="the second send line")
            self.assertEqual(socat.stdout.read(20), "Отправлено сообщение".encode("cp1251"))
        finally:
            socat.kill()
            socat.wait()

    def test_5b_log_menu_from_the_keyboard(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")
        # Shift+F10 in the log opens its context menu, as the Menu key does: a popup window of
        # the program's own, which Qt's bridge leaves out of the accessible tree (what the menu
        # holds: tst_form1).
        def windows():
            return set(xdotool("search", "--onlyvisible", "--pid", self.process.pid,
                               check=False).split())

        before = windows()
        self.press_on("Log", "shift+F10")
        wait_for(lambda: windows() - before, what="the log's context menu")
        xdotool("key", "Escape")
        wait_for(lambda: windows() == before, what="the menu to close")
        self.assertTrue(self.control("Log").getState().contains(pyatspi.STATE_FOCUSED))

    def test_5c_log_menu_items_named_at_every_opening(self):
        if SCALE != 1:
            self.skipTest("the layout alone is checked at this resolution")
        # What a screen reader says as its user walks the log's context menu with the arrow
        # keys: each item's name, and whether it is checked, as the item takes the focus. The
        # menu is made anew at every opening, the first of them in the test before; each opening
        # is heard alike, every enabled item named.
        heard = []

        def on_focus(event):
            try:
                if event.detail1 and event.source.getRole() == pyatspi.ROLE_MENU_ITEM:
                    heard.append((event.source.name,
                                  event.source.getState().contains(pyatspi.STATE_CHECKED)))
            except GLib.Error:
                pass  # an item of a menu that is gone, or silent

        def heard_more(count):
            while GLib.MainContext.default().iteration(False):
                pass
            return len(heard) > count

        def windows():
            return set(xdotool("search", "--onlyvisible", "--pid", self.process.pid,
                               check=False).split())

        expected = [("Select All\tCtrl+A", False), ("Find…", False),
                    ("Follow New Lines", True), ("Show Arrival Times", False),
                    ("Fit Log to Window", False), ("Show Scroll Bar", False),
                    ("Clear Log", False), ("Stop Listening", False), ("Copy as Hex", False),
                    ("Save Log As…", False), ("Log to File…", False)]
        event = "object:state-changed:focused"
        pyatspi.Registry.registerEventListener(on_focus, event)
        try:
            before = windows()
            for opening in (1, 2, 3):
                self.press_on("Log", "shift+F10")
                wait_for(lambda: windows() - before, what="the log's context menu")
                heard.clear()
                # Down to each enabled item in turn, round to the first again.
                while len(heard) < 2 or heard[-1] != heard[0]:
                    count = len(heard)
                    xdotool("key", "Down")
                    wait_for(lambda: heard_more(count),
                             what=f"an item heard at opening {opening} after "
                                  f"{[name for name, _ in heard]}")
                xdotool("key", "Escape")
                wait_for(lambda: windows() == before, what="the menu to close")
                self.assertEqual(heard[:-1], expected, f"opening {opening}")
        finally:
            pyatspi.Registry.deregisterEventListener(on_focus, event)

    def test_6_close(self):
        if SCALE != 1:
            self.screenshot()
        x = display.Display()
        window = x.create_resource_object("window", self.window)
        delete = x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        x.flush()
        self.assertEqual(self.process.wait(timeout=DEADLINE), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
