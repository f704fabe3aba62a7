#!/bin/sh
# Installs the Debian packages a make target needs, but only those that are missing.
#   install-deps.sh [build] [test] [bench] [package] [ci] [PACKAGE...]
# The build set is always included. Runs apt-get as root, through sudo otherwise. Where neither
# is at hand it prints what is missing and the command to install it, and fails; the Makefile asks
# for the build set alone before it builds, and for the rest after, so a build goes on wherever
# it has what it needs. Off Debian it prints what it would need and leaves the rest to CMake.
set -eu

# What building needs: compiler, CMake, Ninja, Qt, Qt's translation tools (lupdate and lrelease,
# and their CMake functions in qt6-tools-dev), and the renderer of the PNG icons.
build="build-essential cmake ninja-build pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools librsvg2-bin"
# What the suite needs beside: the window's fonts, and the fallback font of the tests' own fonts
# (tests/fonts), Qt's translations, real clients, an X server with its tools, the accessibility
# bus, the validators of the desktop entry and the metainfo, hexdump, and ip for the network
# namespace of the socket tests, and valgrind, whose callgrind the benchmark counts instructions
# with (its harness test runs it).
test="valgrind bsdextrautils iproute2 fonts-dejavu-core fonts-dejavu-extra fonts-freefont-ttf fonts-noto-mono qt6-translations-l10n netcat-openbsd socat \
xvfb xdotool x11-utils imagemagick dbus at-spi2-core python3 python3-pyatspi python3-xlib \
desktop-file-utils appstream hicolor-icon-theme man-db"
# What the benchmark needs beside the build: callgrind, to count the UI thread's instructions.
bench="valgrind"
# What checking the package needs.
package="dpkg-dev lintian desktop-file-utils appstream"
# What CI needs beside: a clean Debian root to install the package into.
ci="debootstrap"

wanted="$build"
wanted_build="$build"
for word in "$@"; do
    case "$word" in
    build) ;;
    test) wanted="$wanted $test" ;;
    bench) wanted="$wanted $bench" ;;
    package) wanted="$wanted $package" ;;
    ci) wanted="$wanted $package $ci" ;;
    *) wanted="$wanted $word" ;;
    esac
done

if [ ! -f /etc/debian_version ] || ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-deps: not a Debian system, so nothing is installed; on Debian 12 this needs:"
    echo "    $(echo $wanted | tr ' ' '\n' | sort -u | tr '\n' ' ')"
    echo "install-deps: install their counterparts with the system's package manager; building"
    echo "needs CMake 3.21 or later, Ninja, a C++17 compiler, Qt 6.3 or later, rsvg-convert, gzip."
    exit 0
fi

missing=""
missing_build=""
for p in $(echo $wanted | tr ' ' '\n' | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
        case " $wanted_build " in *" $p "*) missing_build="$missing_build $p" ;; esac
    fi
done
[ -z "$missing" ] && exit 0

install="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "install-deps: missing:$missing" >&2
    echo "install-deps: neither root nor sudo is at hand; install them as root with:" >&2
    echo "    apt-get update && $install" >&2
    if [ -z "$missing_build" ]; then
        echo "install-deps: building has what it needs; the missing packages are for the rest" >&2
    fi
    exit 1
fi

echo "Installing:$missing"
if ! { $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo $install -qq; }; then
    echo "install-deps: could not install:$missing; as root: apt-get update && $install" >&2
    exit 1
fi
