#!/bin/sh
# Runs the end-to-end test of the real program in a real X server (Xvfb) of its own, on a D-Bus
# session of its own with the accessibility bus, as a desktop session would have them.
#   run_e2e.sh PROGRAM OUTPUT_DIR DPI [SCRIPT]
# SCRIPT, a test of this folder, is test_window.py unless given.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
script=${4:-test_window.py}
X11_DPI=$3 exec "$here/run_x11.sh" /usr/bin/python3 "$here/$script" "$1" "$2" "$3"
