#!/bin/sh
# Runs the end-to-end test of the real program in a real X server (Xvfb) of its own, on a D-Bus
# session of its own with the accessibility bus, as a desktop session would have them.
#   run_e2e.sh PROGRAM OUTPUT_DIR DPI
set -eu
here=$(cd "$(dirname "$0")" && pwd)
X11_DPI=$3 exec "$here/run_x11.sh" /usr/bin/python3 "$here/test_window.py" "$1" "$2" "$3"
