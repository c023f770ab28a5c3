#!/usr/bin/env bash
# `cpack -G DEB` makes a package named reelwright whose dependencies, found
# in the binaries by dpkg-shlibdeps, name the runtime libraries the
# program links, and which holds the programs and the desktop files.
set -euo pipefail
CPACK=$1
BUILD=$2
OUT=$(mktemp -d /tmp/reelwright-deb.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CPACK" --config "$BUILD/CPackConfig.cmake" -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1 ||
  { cat "$OUT/cpack.log" >&2; fail "cpack"; }
debs=("$OUT"/reelwright_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single reelwright_*.deb in $(ls "$OUT")"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = reelwright ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo libgif7 libpulse0 libexif12 libheif1 qt6-qpa-plugins qt6-image-formats-plugins; do
  [[ ", $depends," =~ ,\ $p[\ ,] ]] || fail "Depends lacks $p"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/reelwright ./usr/bin/reelwright-cli \
         ./usr/share/applications/io.github.reelwright.Reelwright.desktop \
         ./usr/share/metainfo/io.github.reelwright.Reelwright.metainfo.xml \
         ./usr/share/icons/hicolor/48x48/apps/io.github.reelwright.Reelwright.png \
         ./usr/share/man/man1/reelwright-cli.1; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
echo PASS
