#!/bin/sh
# Makes the debug symbols package CPack built (NAME-dbgsym_VERSION_ARCH.ddeb) into the .deb that
# Debian's dh_strip and dh_builddeb make: its md5sums name the files by their path in the package
# (CPack writes its own staging path), the .debug files are data (mode 0644), and its
# documentation folder is a link to the program package's, on which it depends exactly, and
# its control file names its source.
#   debian-dbgsym.sh NAME-dbgsym_VERSION_ARCH.ddeb     (writes NAME-dbgsym_VERSION_ARCH.deb)
set -eu
ddeb=$1
[ -f "$ddeb" ] || { echo "debian-dbgsym: no such package: $ddeb" >&2; exit 1; }
deb=${ddeb%.ddeb}.deb
name=$(dpkg-deb --field "$ddeb" Package)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --raw-extract "$ddeb" "$tree"
find "$tree" -name '*.debug' -type f -exec chmod 0644 {} +
mkdir -p "$tree/usr/share/doc"
ln -s "${name%-dbgsym}" "$tree/usr/share/doc/$name"
# As dpkg-gencontrol names the source of a package whose name is not the source's.
grep -q '^Source:' "$tree/DEBIAN/control" ||
    sed -i "/^Package:/a Source: ${name%-dbgsym}" "$tree/DEBIAN/control"
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$tree/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
rm -f "$ddeb"
echo "debian-dbgsym: $deb"
