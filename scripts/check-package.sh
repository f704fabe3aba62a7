#!/bin/sh
# Checks built .debs as Debian and the desktop would: lintian on each (errors and warnings fail;
# the informational tags are shown), then the desktop entry and the AppStream metainfo that the
# program's package installs. A debug symbols package (udpeek-dbgsym) must carry the debug
# information of every executable of the program's package, by its build id.
#   check-package.sh PACKAGE.deb [DBGSYM.deb]
set -eu
[ $# -ge 1 ] || { echo "usage: check-package.sh PACKAGE.deb [DBGSYM.deb]" >&2; exit 2; }
for deb in "$@"; do
    [ -f "$deb" ] || { echo "check-package: no such package: $deb" >&2; exit 1; }
done

for deb in "$@"; do
    echo "== lintian $deb"
    lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --extract "$1" "$tree/package"
echo "== desktop-file-validate"
for f in "$tree"/package/usr/share/applications/*.desktop; do
    desktop-file-validate "$f"
    echo "${f#"$tree/package"}: valid"
done
echo "== appstreamcli validate --no-net --pedantic"
for f in "$tree"/package/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net --pedantic "$f"
done
echo "== appstreamcli validate-tree --no-net --pedantic"
appstreamcli validate-tree --no-net --pedantic "$tree/package"

[ $# -ge 2 ] || exit 0
dbgsym=$2
echo "== the debug symbols in $dbgsym"
name=$(dpkg-deb --field "$1" Package)
version=$(dpkg-deb --field "$1" Version)
fail() {
    echo "check-package: $dbgsym: $*" >&2
    exit 1
}
[ "$(dpkg-deb --field "$dbgsym" Package)" = "$name-dbgsym" ] || fail "not named $name-dbgsym"
[ "$(dpkg-deb --field "$dbgsym" Section)" = debug ] || fail "not in section debug"
[ "$(dpkg-deb --field "$dbgsym" Depends)" = "$name (= $version)" ] ||
    fail "does not depend on $name (= $version)"
dpkg-deb --extract "$dbgsym" "$tree/dbgsym"
ids=""
for f in $(find "$tree/package" -type f); do
    file -b "$f" | grep -q '^ELF' || continue
    id=$(readelf -n "$f" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
    [ -n "$id" ] || fail "${f#"$tree/package"} has no build id"
    file -b "$f" | grep -q ', stripped' || fail "${f#"$tree/package"} is not stripped"
    debug="$tree/dbgsym/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
    [ -f "$debug" ] || fail "no debug information for ${f#"$tree/package"} (build id $id)"
    readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "${debug#"$tree/dbgsym"} has no .debug_info"
    echo "${f#"$tree/package"}: build id $id, debug information in ${debug#"$tree/dbgsym"}"
    ids="$ids $id"
done
[ -n "$ids" ] || fail "$1 has no executable"
[ "$(dpkg-deb --field "$dbgsym" Build-Ids)" = "${ids# }" ] || fail "Build-Ids is not${ids}"
