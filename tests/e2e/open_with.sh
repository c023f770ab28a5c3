#!/usr/bin/env bash
# "Open with" from a file manager, on a virtual display: the real program
# started with a movie and a picture on its command line shows the movie's
# first frame in the extractor's player and the picture in the preview.
# Usage: open_with.sh PATH/TO/reelwright VERSION
set -euo pipefail
. "$(dirname "$0")/virtual_display.sh"

# A green movie (upper-case extension) and a magenta picture whose name has a blank.
ffmpeg -v error -f lavfi -i "color=c=0x00ff00:size=160x120:rate=25" -frames:v 5 \
  -c:v rawvideo -pix_fmt bgr24 "$WORK/Clip.AVI"
ffmpeg -v error -f lavfi -i "color=c=0xff00ff:size=64x48:rate=1" -frames:v 1 "$WORK/title card.bmp"

start_program "$WORK/Clip.AVI" "$WORK/title card.bmp"
MENU=$(( $(xwininfo -id "$WID" | awk '/Height:/ {print $2}') - 674 ))

# The colour at a point of the client area, as "r,g,b".
colour() {
  import -window "$WID" -depth 8 "$WORK/shot.ppm"
  convert-im6.q16 "$WORK/shot.ppm" -format \
    "%[fx:int(255*p{$1,$(( $2 + MENU ))}.r+0.5)],%[fx:int(255*p{$1,$(( $2 + MENU ))}.g+0.5)],%[fx:int(255*p{$1,$(( $2 + MENU ))}.b+0.5)]" info:
}
# True when two "r,g,b" colours differ by at most 8 in every channel
# (ffmpeg's colour sources pass through YUV: 255 may come out as 254).
near() {
  local a b i
  IFS=, read -ra a <<<"$1"
  IFS=, read -ra b <<<"$2"
  for i in 0 1 2; do
    (( ${a[i]} - ${b[i]} <= 8 && ${b[i]} - ${a[i]} <= 8 )) || return 1
  done
}
# Waits for a colour at a point: the files open once the window shows.
expect_colour() {
  local seen
  for _ in $(seq 1 50); do
    seen=$(colour "$1" "$2")
    near "$seen" "$3" && return 0
    sleep 0.2
  done
  echo "FAIL: $4 shows $seen at $1,$2, not $3" >&2
  cat "$WORK/app.log" >&2
  exit 1
}
# The player is at 250,472 of the client area; the preview's picture at the
# top-left corner of the box at 150,80.
expect_colour $((250 + 80)) $((472 + 60)) "0,255,0" "the player"
expect_colour $((150 + 30)) $((80 + 20)) "255,0,255" "the preview"
kill -0 "$APP" || { echo "FAIL: the program ended" >&2; exit 1; }
echo PASS
