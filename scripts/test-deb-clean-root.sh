#!/bin/sh
# Installs a udpeek .deb into a clean Debian 12 root, as a user installs it on a fresh system, and
# starts the program there in an X server of its own: its window must appear with its icon. The
# debug symbols package, where given, is installed beside it, as a user installs it for a backtrace.
#   test-deb-clean-root.sh PACKAGE.deb [DBGSYM.deb]
# Needs root, debootstrap and the network to a Debian mirror (MIRROR). The pristine root made by
# debootstrap and the packages apt downloads are kept under CACHE between runs; each run unpacks
# the root afresh and removes it afterwards.
set -eu
deb=$(realpath "$1")
dbgsym=""
[ $# -lt 2 ] || dbgsym=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
CACHE=${CACHE:-/var/tmp/udpeek-ci}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SUITE=bookworm

[ "$(id -u)" -eq 0 ] || { echo "test-deb-clean-root: needs root (chroot, mount)" >&2; exit 1; }
mkdir -p "$CACHE/archives/partial" "$CACHE/lists/partial"

base="$CACHE/$SUITE-minbase.tar"
if [ ! -f "$base" ]; then
    echo "== debootstrap $SUITE (kept as $base)"
    fresh=$(mktemp -d "$CACHE/debootstrap.XXXXXX")
    debootstrap --variant=minbase --cache-dir="$CACHE/archives" "$SUITE" "$fresh" "$MIRROR" \
        >"$CACHE/debootstrap.log" 2>&1 || {
        tail -n 20 "$CACHE/debootstrap.log" >&2
        rm -rf "$fresh"
        exit 1
    }
    tar -C "$fresh" -cf "$base.partial" . && mv "$base.partial" "$base"
    rm -rf "$fresh"
fi

root=$(mktemp -d "$CACHE/root.XXXXXX")
mounted=""
cleanup() {
    for m in $mounted; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

tar -C "$root" -xf "$base"
# Mounted in the order they are to be unmounted in reverse: the newest first.
mount_in() {
    eval "target=\${$#}"
    mount "$@"
    mounted="$target $mounted"
}
mount_in -t proc proc "$root/proc"
mount_in -t tmpfs tmpfs "$root/dev/shm"
mount_in --bind /dev/pts "$root/dev/pts"
mount_in --bind "$CACHE/archives" "$root/var/cache/apt/archives"
mount_in --bind "$CACHE/lists" "$root/var/lib/apt/lists"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$root/etc/apt/sources.list" <<EOF
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb http://deb.debian.org/debian-security $SUITE-security main
EOF
cp "$deb" "$root/tmp/"
cp "$here/check-window-icon.sh" "$root/tmp/"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# apt-get in the root, its output shown only when it fails. The cache it shares with the host
# belongs to root, so it downloads as root.
apt_in_root() {
    if ! in_root apt-get -o APT::Sandbox::User=root -q -y "$@" >"$CACHE/apt.log" 2>&1; then
        cat "$CACHE/apt.log" >&2
        return 1
    fi
}

echo "== apt-get install ./$(basename "$deb") (with its Recommends)"
apt_in_root update
apt_in_root install "/tmp/$(basename "$deb")"
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' udpeek libqt6svg6 qt6-wayland \
    qt6-translations-l10n
# Everything the program links is there before anything else is installed.
echo "== udpeek --version"
in_root udpeek --version

if [ -n "$dbgsym" ]; then
    echo "== apt-get install ./$(basename "$dbgsym")"
    cp "$dbgsym" "$root/tmp/"
    apt_in_root install "/tmp/$(basename "$dbgsym")"
    id=$(in_root dpkg-query -W -f='${Build-Ids}' udpeek-dbgsym)
    in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' udpeek-dbgsym
    in_root test -s "/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
fi

echo "== the window under Xvfb"
apt_in_root install --no-install-recommends xvfb x11-utils
in_root sh /tmp/check-window-icon.sh /usr/bin/udpeek
echo "== the package installs and shows its window with its icon in a clean $SUITE root"
