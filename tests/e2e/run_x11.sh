#!/bin/sh
# Runs a program in an X server (Xvfb) of its own, on a D-Bus session of its own with the
# accessibility bus, as a desktop session would have them: Qt's offscreen platform has neither an
# accessibility bridge nor a selection clipboard. HOME and the XDG folders are fresh and empty, so
# that the user's settings and earlier runs change nothing.
#   [X11_DPI=dots-per-inch] run_x11.sh PROGRAM [ARGUMENTS...]
set -eu
exec dbus-run-session -- sh -c '
    set -eu
    display_file=$(mktemp)
    home=$(mktemp -d)
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
        XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -dpi "${X11_DPI:-96}" -nolisten tcp -noreset \
        3>"$display_file" >/dev/null 2>&1 &
    xvfb=$!
    trap "kill $xvfb 2>/dev/null; kill \$bus 2>/dev/null || true; rm -rf $display_file $home" EXIT
    while [ ! -s "$display_file" ]; do sleep 0.05; done
    # An X session: a Wayland display of the desktop the suite was started from is not this one.
    export DISPLAY=":$(cat "$display_file")" XDG_SESSION_TYPE=x11
    unset WAYLAND_DISPLAY
    xdpyinfo >/dev/null
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    bus=$!
    "$@"
' x11 "$@"
