#!/bin/sh
# Runs the end-to-end test of the real program in a real X server (Xvfb) of its own, on a D-Bus
# session of its own with the accessibility bus, as a desktop session would have them.
#   run_e2e.sh PROGRAM OUTPUT_DIR DPI [SCRIPT]
# SCRIPT, a test of this folder, is test_window.py unless given.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=$1
output=$2
dpi=$3
script=${4:-test_window.py}

exec dbus-run-session -- sh -c '
    set -eu
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi "$3" -nolisten tcp 3>"$display_file" \
        >/dev/null 2>&1 &
    xvfb=$!
    trap "kill $xvfb 2>/dev/null; kill \$bus 2>/dev/null || true; rm -f $display_file" EXIT
    while [ ! -s "$display_file" ]; do sleep 0.05; done
    export DISPLAY=":$(cat "$display_file")"
    xdpyinfo >/dev/null
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    bus=$!
    /usr/bin/python3 "$4/$5" "$1" "$2" "$3"
' e2e "$program" "$output" "$dpi" "$here" "$script"
