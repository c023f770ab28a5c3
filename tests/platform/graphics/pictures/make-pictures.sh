#!/usr/bin/env bash
# Makes the picture files the format tests read (kept in the repository so
# that the tests need no encoder): a 64 x 48 picture of four quadrants, red
# (top left), lime (top right), blue (bottom left) and white (bottom right),
# in each format the program reads through Qt or libheif, plus:
#   two-pages.tif    the quadrants, then a black second page
#   turned-6.tif     the quadrants stored turned, with TIFF orientation 6
#                    (shown upright as 64 x 48)
#   translucent.png  32 x 8: left half transparent, right half opaque red,
#                    pixel (15, 0) white at alpha 127
# Needs ImageMagick, heif-enc (libheif-examples) and ffmpeg with libaom.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 32x24 xc:red xc:lime +append "$tmp/top.png"
convert -size 32x24 xc:blue xc:white +append "$tmp/bottom.png"
convert "$tmp/top.png" "$tmp/bottom.png" -append "$tmp/quad.png"
convert "$tmp/quad.png" -strip quadrants.png
convert "$tmp/quad.png" -define webp:lossless=true quadrants.webp
convert "$tmp/quad.png" -compress none quadrants.tif
convert "$tmp/quad.png" \( -size 64x48 xc:black \) -compress none two-pages.tif
# Stored turned anticlockwise; orientation 6 says to turn it clockwise.
convert "$tmp/quad.png" -rotate -90 -orient RightTop -compress none turned-6.tif
# heif-enc reads palette PNGs wrongly: give it 24-bit pixels.
convert "$tmp/quad.png" PNG24:"$tmp/quad24.png"
heif-enc -q 95 "$tmp/quad24.png" -o quadrants.heic >/dev/null
ffmpeg -v error -y -i "$tmp/quad.png" -c:v libaom-av1 -still-picture 1 -crf 10 -pix_fmt yuv444p quadrants.avif
convert -size 32x8 xc:none \( -size 16x8 xc:none \) \( -size 16x8 xc:red \) -delete 0 +append \
  -fill 'rgba(255,255,255,0.5)' -draw 'point 15,0' -draw 'point 16,0' -strip PNG32:translucent.png
