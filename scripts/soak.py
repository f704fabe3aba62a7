#!/usr/bin/env python3
"""A soak run of the real window.

The window runs in a process of its own on Qt's offscreen platform (udpeek_bench app PORT, asked for its line count) and is
sent RATE numbered 64-byte datagrams a second over 127.0.0.1 for SECONDS. Every second the run
samples the process's resident memory and CPU and the lines its log shows; the samples go to
soak.tsv and, drawn by gnuplot, to soak.png in the output folder, and a summary is printed.
"""

import argparse
import ipaddress
import os
import socket
import subprocess
import sys
import threading
import time

TARGET = "127.0.0.1"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((TARGET, 0))
        return s.getsockname()[1]


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The fields after the command's name, which is in parentheses and may hold spaces.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


PLOT = """
set terminal png size 1000,1000
set output '{png}'
set multiplot layout 3,1 title 'udpeek soak: {rate} datagrams/s over 127.0.0.1 for {seconds} s'
set key left top
set grid
set xlabel 'seconds'
set ylabel 'MiB'
plot '{tsv}' using 1:2 with lines title 'resident memory'
set ylabel 'percent of a core'
plot '{tsv}' using 1:3 with lines title 'CPU'
set ylabel 'lines'
set format y '%.0f'
plot '{tsv}' using 1:5 with lines title 'sent', '{tsv}' using 1:4 with lines title 'shown'
unset multiplot
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=1800)
    parser.add_argument("--rate", type=int, default=10000)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    out = args.out or os.path.join(args.build, "soak")
    os.makedirs(out, exist_ok=True)
    # Nothing but loopback is ever sent to.
    if not ipaddress.ip_address(TARGET).is_loopback:
        sys.exit("the soak run sends to loopback only")

    port = free_port()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    app = subprocess.Popen([os.path.join(args.build, "bench", "udpeek_bench"), "app", str(port)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    if not app.stdout.readline().startswith("ready "):
        sys.exit("the window did not start")

    shown = [0]

    def count_shown():
        # The log's lines, less the empty one after the last line break.
        app.stdin.write("count\n")
        app.stdin.flush()
        shown[0] = int(app.stdout.readline().split()[0]) - 1

    samples = []
    sent = [0]
    start = time.monotonic()
    stop = threading.Event()

    def sample():
        last_cpu, last_t = cpu_seconds(app.pid), time.monotonic()
        while not stop.wait(1.0 - (time.monotonic() - start) % 1.0):
            count_shown()
            now, cpu = time.monotonic(), cpu_seconds(app.pid)
            samples.append((now - start, resident_mib(app.pid),
                            100.0 * (cpu - last_cpu) / (now - last_t), shown[0], sent[0]))
            last_cpu, last_t = cpu, now

    sampler = threading.Thread(target=sample)
    sampler.start()

    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tick = 0.01
    per_tick = max(1, args.rate // 100)
    deadline = start + args.seconds
    next_tick = start
    while time.monotonic() < deadline:
        for _ in range(per_tick):
            sender.sendto(("%010d" % sent[0]).ljust(64, ".").encode(), (TARGET, port))
            sent[0] += 1
        next_tick += tick
        time.sleep(max(0.0, next_tick - time.monotonic()))
    # What is still on its way is shown within a few seconds.
    settle = time.monotonic() + 10
    while shown[0] < sent[0] and time.monotonic() < settle:
        time.sleep(0.2)
    time.sleep(1.5)
    stop.set()
    sampler.join()
    app.stdin.write("close\n")
    app.stdin.flush()
    status = app.wait(timeout=30)

    tsv = os.path.join(out, "soak.tsv")
    with open(tsv, "w") as table:
        table.write("# seconds\tresident_mib\tcpu_percent\tlines_shown\tsent\n")
        for s in samples:
            table.write("%.1f\t%.1f\t%.1f\t%d\t%d\n" % s)
    png = os.path.join(out, "soak.png")
    subprocess.run(["gnuplot"], input=PLOT.format(png=png, tsv=tsv, rate=args.rate,
                                                   seconds=int(args.seconds)),
                   text=True, check=True)

    early = next((s for s in samples if s[0] >= 10), samples[0])
    last = samples[-1]
    grown = (last[1] - early[1]) * 1048576 / max(1, last[3] - early[3])
    busy = [s[2] for s in samples if s[0] <= args.seconds]
    print("sent %d, shown %d, exit status %d" % (sent[0], last[3], status))
    print("resident memory: %.1f MiB at 10 s, %.1f MiB at the end, %.1f MiB at most; "
          "%.1f bytes a line past 10 s" % (early[1], last[1], max(s[1] for s in samples), grown))
    print("CPU: %.1f%% of a core on average, %.1f%% at most" %
          (sum(busy) / len(busy), max(busy)))
    print("table: %s\npicture: %s" % (tsv, png))
    return 0 if status == 0 and last[3] == sent[0] else 1


if __name__ == "__main__":
    sys.exit(main())
