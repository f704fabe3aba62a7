"""udpeek --log and --log-times in a process of its own on Qt's offscreen platform, fed over
127.0.0.1: logging from the first datagram, appending over runs, a file that cannot be opened,
kill -9 under a steady stream, the ends by signal, and --log-sync.

    test_logfile.py PROGRAM [SYNC_NOTES_LIBRARY]

SYNC_NOTES_LIBRARY, preloaded, notes each file the program puts on the disk.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = sys.argv[1]
SYNC_NOTES_LIBRARY = sys.argv[2] if len(sys.argv) > 2 else None
HOME = tempfile.TemporaryDirectory(prefix="udpeek-logfile-home-")
ENV = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
ENV.update(HOME=HOME.name, QT_QPA_PLATFORM="offscreen", QT_LOGGING_RULES="qt.qpa.*=false")
# Generous: a loaded machine may be slow, but the conditions waited on come.
DEADLINE = 60
LOOPBACK = "127.0.0.1"
LINE = re.compile(r"^(?:(\d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d)\t)?"
                  r"Сообщение с адреса 127\.0\.0\.1:\d+: seq (\d+)$")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


def read_lines(path):
    """The file's lines, and whether it ends with a break (the last line whole)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return [], True
    text = data.decode("utf-8")
    return text.split("\n")[:-1], text.endswith("\n") or not text


def sequence(lines, timed):
    """The numbers of the lines, each checked to be one whole line of the type."""
    numbers = []
    for line in lines:
        match = LINE.match(line)
        assert match, f"not a whole line: {line!r}"
        assert (match.group(1) is not None) == timed, line
        numbers.append(int(match.group(2)))
    return numbers


class Udpeek:
    def __init__(self, *args, env=ENV):
        self.port = free_port()
        self.process = subprocess.Popen([PROGRAM, *args, str(self.port)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, n):
        self.sender.sendto(f"seq {n}".encode(), (LOOPBACK, self.port))

    def end(self, number):
        self.process.send_signal(number)
        return self.process.wait(DEADLINE)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()
        self.sender.close()


class LogFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="udpeek-logfile-")
        self.path = os.path.join(self.dir.name, "log.txt")

    def tearDown(self):
        self.dir.cleanup()

    def started(self, *args, env=ENV):
        """udpeek listening, once a first datagram (seq 0) is in its file; sent again until it
        is, since the port may not be bound yet."""
        earlier = len(read_lines(self.path)[0])
        app = Udpeek(*args, env=env)
        self.addCleanup(app.close)
        end = time.monotonic() + DEADLINE
        while len(read_lines(self.path)[0]) == earlier:
            self.assertIsNone(app.process.poll(), "udpeek ended")
            self.assertLess(time.monotonic(), end, "the first datagram never reached the file")
            app.send(0)
            time.sleep(0.05)
        # What the file held before, and the seq 0 lines: those before seq 1.
        app.earlier = earlier
        app.base = len(read_lines(self.path)[0])
        return app

    def held(self, app):
        """The lines of this run past its start that the file holds."""
        return len(read_lines(self.path)[0]) - app.base

    def numbers(self, app, timed):
        """The numbers of this run's lines after its start, every line checked whole."""
        lines, whole = read_lines(self.path)
        self.assertTrue(whole, "the file ends in part of a line")
        numbers = sequence(lines[app.earlier:], timed)
        self.assertEqual(set(numbers[:app.base - app.earlier]), {0})
        # Only seq 0 may have come after the start's count was taken.
        rest = numbers[app.base - app.earlier:]
        while rest and rest[0] == 0:
            rest.pop(0)
        return rest

    def stream(self, app, count, timed, ahead=50):
        """Sends seq 1 to count, at most ahead of what the file holds, so that no datagram is
        dropped however slowly udpeek runs."""
        for n in range(1, count + 1):
            wait_for(lambda: n - self.held(app) < ahead, f"line {n - ahead}")
            app.send(n)

    def test_logs_from_the_first_datagram_and_appends(self):
        for option, timed in (("--log", False), ("--log-times", True)):
            with self.subTest(option=option):
                earlier = len(read_lines(self.path)[0])
                app = self.started(option, self.path)
                before = read_lines(self.path)[0][:earlier]
                self.stream(app, 20, timed)
                wait_for(lambda: self.held(app) >= 20, "20 lines")
                self.assertEqual(app.end(signal.SIGTERM), 0)
                self.assertEqual(self.numbers(app, timed), list(range(1, 21)))
                # What an earlier run wrote stays as it was.
                self.assertEqual(read_lines(self.path)[0][:earlier], before)

    def test_cannot_open(self):
        missing = os.path.join(self.dir.name, "missing", "log.txt")
        r = subprocess.run([PROGRAM, "--log", missing], env=ENV, capture_output=True, text=True,
                           timeout=DEADLINE)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"Cannot log to {missing}: No such file or directory", r.stderr)
        self.assertFalse(os.path.exists(os.path.dirname(missing)))

    def test_kill_9_under_a_steady_stream(self):
        # A stream that goes on past the kill. Once the file holds line N, every line sent
        # before then is either in it or arriving; once it also holds the last of those and a
        # second more has passed, the kill may take only what came after.
        app = self.started("--log-times", self.path)
        sent = [0]
        stop = threading.Event()

        def steady():
            while not stop.is_set():
                if sent[0] - self.held(app) < 50:
                    sent[0] += 1
                    app.send(sent[0])
                time.sleep(0.001)

        sender = threading.Thread(target=steady)
        sender.start()
        try:
            wait_for(lambda: self.held(app) >= 300, "line 300")
            before = sent[0]
            noted = time.monotonic()
            wait_for(lambda: self.held(app) >= before and time.monotonic() > noted + 1,
                     f"line {before} and a second")
            os.kill(app.process.pid, signal.SIGKILL)
            app.process.wait(DEADLINE)
        finally:
            stop.set()
            sender.join()
        numbers = self.numbers(app, True)
        self.assertGreaterEqual(len(numbers), before)
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))

    def test_normal_ends_keep_every_line(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                if os.path.exists(self.path):
                    os.remove(self.path)
                app = self.started("--log", self.path)
                self.stream(app, 500, False)
                wait_for(lambda: self.held(app) >= 500, "500 lines")
                self.assertEqual(app.end(number), 0)
                self.assertEqual(self.numbers(app, False), list(range(1, 501)))

    def test_ends_during_a_flood(self):
        # Ended while datagrams pour in, it ends, and the file is whole lines in order.
        app = self.started("--log", self.path)
        for n in range(1, 20001):
            app.send(n)
        self.assertEqual(app.end(signal.SIGTERM), 0)
        numbers = self.numbers(app, False)
        self.assertEqual(numbers, sorted(set(numbers)))

    @unittest.skipUnless(SYNC_NOTES_LIBRARY, "a sanitizer's build preloads nothing")
    def test_log_sync_puts_each_write_on_the_disk(self):
        notes = os.path.join(self.dir.name, "synced")
        for sync in (False, True):
            with self.subTest(sync=sync):
                if os.path.exists(notes):
                    os.remove(notes)
                env = dict(ENV, LD_PRELOAD=SYNC_NOTES_LIBRARY, UDPEEK_SYNC_NOTES=notes)
                app = self.started(*(["--log-sync"] if sync else []), "--log", self.path,
                                   env=env)
                self.stream(app, 100, False)
                wait_for(lambda: self.held(app) >= 100, "100 lines")
                self.assertEqual(app.end(signal.SIGTERM), 0)
                try:
                    with open(notes, encoding="utf-8") as f:
                        synced = f.read().splitlines()
                except FileNotFoundError:
                    synced = []
                target = os.path.realpath(self.path)
                if sync:
                    # Every write, and there were several: the start's line and the stream's.
                    self.assertGreaterEqual(synced.count(target), 2, synced)
                else:
                    self.assertNotIn(target, synced)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
