#!/bin/sh
# Starts PROGRAM in an X server of its own (Xvfb), as a desktop session would start it, and checks
# that its window appears with an icon: the window manager's _NET_WM_ICON property, which Qt fills
# from the icon the program found in the icon theme. Prints the window's properties it read.
#   check-window-icon.sh PROGRAM [ARGUMENT...]
# Needs Xvfb and xwininfo, xprop (x11-utils).
set -eu
[ $# -ge 1 ] || { echo "usage: check-window-icon.sh PROGRAM [ARGUMENT...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb=""
program=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to ten seconds for a command to succeed.
wait_for() {
    tries=200
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
wait_for test -s "$work/display" || { echo "check-window-icon: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$@" >"$work/log" 2>&1 &
program=$!

find_window() {
    xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Form1".*/\1/p' | head -n 1 >"$work/window"
    test -s "$work/window"
}
if ! wait_for find_window; then
    echo "check-window-icon: no window Form1 appeared; the program said:" >&2
    cat "$work/log" >&2
    exit 1
fi
window=$(cat "$work/window")
# The window may be mapped a moment before its icon is set.
has_icon() { xprop -id "$window" _NET_WM_ICON | grep -q 'Icon ('; }
if ! wait_for has_icon; then
    echo "check-window-icon: window $window has no _NET_WM_ICON:" >&2
    xprop -id "$window" >&2
    echo "the program said:" >&2
    cat "$work/log" >&2
    exit 1
fi
xprop -id "$window" WM_CLASS _NET_WM_ICON_NAME
echo "_NET_WM_ICON: $(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')"
