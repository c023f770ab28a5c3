#!/usr/bin/env bash
# `cmake --install` into a temporary prefix holds the programs, the desktop
# entry, the icon at every theme size, the AppStream metadata and the
# manual page; the desktop entry and the metadata pass their validators,
# agree on the id and the version, and the manual page renders cleanly and
# names every option the commands' own help names.
set -euo pipefail
CMAKE=$1
BUILD=$2
ID=io.github.reelwright.Reelwright
PREFIX=$(mktemp -d /tmp/reelwright-install.XXXXXX)
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >/dev/null

for f in bin/reelwright bin/reelwright-cli; do
  [ -x "$PREFIX/$f" ] || fail "no program $f"
done
DESKTOP=$PREFIX/share/applications/$ID.desktop
METAINFO=$PREFIX/share/metainfo/$ID.metainfo.xml
MANPAGE=$PREFIX/share/man/man1/reelwright-cli.1
COPYRIGHT=$PREFIX/share/doc/reelwright/copyright
for f in "$DESKTOP" "$METAINFO" "$MANPAGE" "$COPYRIGHT"; do
  [ -f "$f" ] || fail "missing ${f#$PREFIX/}"
done
# The licence is named alike in the package's copyright and the AppStream data.
grep -q '^License: GPL-3.0-or-later$' "$COPYRIGHT" || fail "copyright names no GPL-3.0-or-later licence"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$METAINFO" || fail "metainfo names no project licence"
for size in 16 22 24 32 48 64 128 256; do
  icon=$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png
  [ -f "$icon" ] || fail "no icon at ${size}x${size}"
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "icon ${size}x${size} is $(file -b "$icon")"
done

desktop-file-validate "$DESKTOP" || fail "desktop-file-validate"
appstreamcli validate --no-net "$METAINFO" || fail "appstreamcli validate"

# A file manager offers the program for these types and passes it paths.
grep -qx 'Exec=reelwright %F' "$DESKTOP" || fail "Exec"
grep -qx "Icon=$ID" "$DESKTOP" || fail "Icon"
mimes=$(sed -n 's/^MimeType=//p' "$DESKTOP")
for m in video/x-msvideo video/mp4 video/quicktime video/x-matroska video/webm video/mp2t video/x-flv \
    video/3gpp video/ogg image/bmp image/jpeg image/gif; do
  [[ ";$mimes" == *";$m;"* ]] || fail "MimeType lacks $m"
done
grep -q "<id>$ID</id>" "$METAINFO" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$METAINFO" || fail "metainfo launchable"

# The installed tool runs; its version has a release in the metadata and
# heads the manual page.
version=$("$PREFIX/bin/reelwright-cli" --version)
[[ $version =~ ^reelwright-cli\ [0-9]+(\.[0-9]+)+$ ]] || fail "--version says '$version'"
v=${version#reelwright-cli }
grep -q "<release version=\"$v\"" "$METAINFO" || fail "no release $v in the metadata"
grep -q "^\.TH .*\"Reelwright $v\"" "$MANPAGE" || fail "the manual page is not of version $v"

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$MANPAGE" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
text=$(LC_ALL=C MANWIDTH=200 man -E ascii -l "$MANPAGE" 2>/dev/null | sed 's/.\x08//g')
for cmd in info frame make extract; do
  grep -q "^   $cmd\$" <<<"$text" || fail "the manual page has no section on $cmd"
  for opt in $("$PREFIX/bin/reelwright-cli" "$cmd" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$opt" <<<"$text" || fail "the manual page does not name $cmd $opt"
  done
done
echo PASS
