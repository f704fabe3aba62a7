#!/bin/sh
# Checks a built .deb as Debian and the desktop would: lintian (errors and warnings fail; the
# informational tags are shown), then the desktop entry and the AppStream metainfo it installs.
#   check-package.sh PACKAGE.deb
set -eu
deb=$1
[ -f "$deb" ] || { echo "check-package: no such package: $deb" >&2; exit 1; }

echo "== lintian $deb"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --extract "$deb" "$tree"
echo "== desktop-file-validate"
for f in "$tree"/usr/share/applications/*.desktop; do
    desktop-file-validate "$f"
    echo "${f#"$tree"}: valid"
done
echo "== appstreamcli validate --no-net --pedantic"
for f in "$tree"/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net --pedantic "$f"
done
echo "== appstreamcli validate-tree --no-net --pedantic"
appstreamcli validate-tree --no-net --pedantic "$tree"
