#!/bin/sh
# Installs the Debian packages that building, running and testing udpeek need,
# but only those that are missing. Runs apt-get as root, through sudo otherwise.
set -eu

packages="build-essential cmake ninja-build pkg-config qt6-base-dev fonts-dejavu-core fonts-dejavu-extra fonts-freefont-ttf \
netcat-openbsd socat \
xvfb xdotool x11-utils imagemagick dbus at-spi2-core python3 python3-pyatspi python3-xlib $*"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
else
    sudo="sudo"
fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
