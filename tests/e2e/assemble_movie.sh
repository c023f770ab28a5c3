#!/usr/bin/env bash
# A person at the real window, on a virtual display: adds a BMP, a JPEG and
# a GIF through the file dialog, gives them counts, picks 8 bits, chooses a
# WAV soundtrack and creates the movie; ffprobe and ffmpeg then judge it.
# Usage: assemble_movie.sh PATH/TO/reelwright VERSION
set -euo pipefail
. "$(dirname "$0")/virtual_display.sh"

ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=1" -frames:v 1 "$WORK/one.bmp"
ffmpeg -v error -f lavfi -i "mandelbrot=size=64x48:rate=1" -frames:v 1 -q:v 2 "$WORK/two.jpg"
ffmpeg -v error -f lavfi -i "smptebars=size=32x24:rate=1" -frames:v 1 "$WORK/three.gif"
# Shorter than the pictures' 6 frames at 24 fps (0.25 s): the movie keeps
# all of it, sample for sample (a longer one would be cut and faded).
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=11025:duration=0.2" -c:a pcm_s16le "$WORK/tune.wav"

start_program
sleep 0.5
key() { xdotool windowfocus --sync "$WID" key "$@"; }
# Presses the keys that open a dialog, waits for the dialog whose title
# matches and gives it the keyboard. A key pressed while the window is
# still taking the focus can be lost: after 5 s without the dialog the keys
# are pressed once more.
open_dialog() {
  DIALOG=
  for _ in 1 2; do
    key "$1"
    DIALOG=$(timeout 5 xdotool search --sync --onlyvisible --name "$2" | head -n 1) || true
    [ -n "$DIALOG" ] && break
  done
  [ -n "$DIALOG" ] || fail "the dialog '$2' did not open"
  xdotool windowfocus --sync "$DIALOG"
  sleep 0.3
}
# The title the window manager shows: the caption alone, with nothing
# appended.
title_is() {
  local shown
  shown=$(xprop -id "$1" _NET_WM_NAME)
  [ "$shown" = "_NET_WM_NAME(UTF8_STRING) = \"$2\"" ] || { echo "FAIL: title bar shows $shown" >&2; exit 1; }
}
# Waits until no window of that title is left (the dialog took its answer).
gone() {
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "FAIL: the window '$1' stayed open" >&2
  exit 1
}
# Client-area coordinates of the main window become window coordinates
# below the menu bar.
MENU=$(( $(xwininfo -id "$WID" | awk '/Height:/ {print $2}') - 674 ))
click() { xdotool mousemove --window "$WID" "$1" $(( $2 + MENU )) click 1; sleep 0.2; }
title_is "$WID" "Reelwright $VERSION"

open_dialog ctrl+a '^Add images$'
xdotool type --delay 2 "\"$WORK/one.bmp\" \"$WORK/two.jpg\" \"$WORK/three.gif\""
xdotool key Return
gone '^Add images$'
sleep 0.5

# Counts 2, 1 and 3: click the entry, type the count, press "Input # times".
for entry in 0:2 2:3; do
  row=${entry%%:*} count=${entry##*:}
  click 40 $((88 + row * 16))
  click 520 64
  xdotool key End BackSpace BackSpace BackSpace   # (Ctrl+A would add images: menu keys win)
  xdotool type "$count"
  click 684 64
done
click 40 88   # the first image's size becomes the frame size

open_dialog ctrl+p '^AVI Parameters$'
title_is "$DIALOG" "AVI Parameters"
xdotool key Tab Tab Down Down Down Tab Return   # to the box, "8bit", then OK
gone '^AVI Parameters$'

open_dialog ctrl+w '^Choose a wave file$'
xdotool type --delay 2 "$WORK/tune.wav"
xdotool key Return
gone '^Choose a wave file$'

open_dialog ctrl+c '^Save AVI file$'
xdotool type --delay 2 "$WORK/movie"
xdotool key Return
gone '^Save AVI file$'
for _ in $(seq 1 100); do [ -s "$WORK/movie.avi" ] && break; sleep 0.1; done
sleep 0.5

[ -s "$WORK/movie.avi" ] || fail "no movie was written"
probe=$(ffprobe -v error -count_packets -show_entries \
  stream=codec_type,pix_fmt,width,height,nb_read_packets -of csv=p=0 "$WORK/movie.avi")
echo "$probe"
echo "$probe" | grep -q '^video,64,48,pal8,6$' || fail "video stream: $probe"
echo "$probe" | grep -q '^audio' || fail "no audio stream"
ffmpeg -v error -i "$WORK/movie.avi" -map 0:a -f s16le "$WORK/movie.pcm"
ffmpeg -v error -i "$WORK/tune.wav" -f s16le "$WORK/tune.pcm"
cmp "$WORK/movie.pcm" "$WORK/tune.pcm" || fail "the sound differs from the WAV"
ffmpeg -v error -i "$WORK/movie.avi" -f null - || fail "ffmpeg cannot decode the movie"
echo "PASS"
