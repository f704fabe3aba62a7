"""The real udpeek ends on SIGTERM, SIGINT and SIGHUP as it does when its window is closed: while
a flood comes in, with status 0, and with its port free at once.

    test_signals.py PROGRAM OUTPUT_DIR DPI
"""

import ipaddress
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import pyatspi

# The helpers of the window's test; importing it runs none of its tests.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_window import DEADLINE, PROGRAM, find, free_udp_port, wait_for  # noqa: E402

LOOPBACK = "127.0.0.1"


def port_free(port):
    """Whether a socket that does not ask to share the port can bind it, as udpeek's first does."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


class Flood:
    """Datagrams to a port on 127.0.0.1 as fast as one thread sends them, until stopped."""

    def __init__(self, port):
        assert ipaddress.ip_address(LOOPBACK).is_loopback
        self.port = port
        self.sent = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            payload = b"flood " + b"x" * 58
            while not self._stop.is_set():
                try:
                    s.sendto(payload, (LOOPBACK, self.port))
                    self.sent += 1
                except OSError:
                    # No one listens any more: the kernel answers with an error now and then.
                    pass

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


class EndOnSignal(unittest.TestCase):
    def start_program(self):
        """The program, its application on the accessibility bus and its window."""
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("QT_QPA_PLATFORM", None)
        process = subprocess.Popen([PROGRAM], env=env)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        app = wait_for(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                     if a is not None and a.name == "udpeek"
                                     and a.get_process_id() == process.pid), None),
                       what="the program on the accessibility bus")
        frame = wait_for(lambda: find(app, "Form1", pyatspi.ROLE_FRAME), what="the frame")
        return process, app, frame

    def press_start(self, frame, port_text):
        find(frame, "Port").queryEditableText().setTextContents(port_text)
        start = find(frame, "Start")
        start.queryAction().doAction(0)
        return start

    def start_listening(self, port):
        process, _, frame = self.start_program()
        start = self.press_start(frame, str(port))
        wait_for(lambda: not start.getState().contains(pyatspi.STATE_ENABLED),
                 what="Start disabled")
        wait_for(lambda: not port_free(port), what="the port bound")
        return process, find(frame, "Log")

    def test_signals(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                port = free_udp_port()
                process, log = self.start_listening(port)
                with Flood(port) as flood:
                    wait_for(lambda: log.queryText().characterCount > 0, what="lines shown")
                    shown = log.queryText().characterCount
                    wait_for(lambda: log.queryText().characterCount > shown,
                             what="more lines shown")
                    process.send_signal(number)
                    status = process.wait(timeout=DEADLINE)
                    self.assertTrue(port_free(port), "the port is still held")
                self.assertEqual(status, 0)
                self.assertGreater(flood.sent, 0)

    def test_signal_while_an_error_report_is_open(self):
        # The report's own message loop ends too.
        process, app, frame = self.start_program()
        self.press_start(frame, "abc")
        wait_for(lambda: find(app, role=pyatspi.ROLE_ALERT) or find(app, role=pyatspi.ROLE_DIALOG),
                 what="the error report")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=DEADLINE), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
