#!/usr/bin/env bash
# Benchmark of compressed video through the frame getter (libavcodec), side
# by side with ffmpeg decoding the same movie: 500 frames of 1280x720 in
# Motion JPEG and in MPEG-4 Part 2 (key frame every 25 frames, B-frames).
#   1. every frame in order: ours (the getter, converted to 24-bit DIBs) vs
#      `ffmpeg -i movie.avi -f null -` (decode only) and with
#      `-pix_fmt bgr24` (decode and the same conversion as ours);
#   2. 100 random frames vs decoding each from its key frame.
# Usage: bench/avifile/run-codecs.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup codecs "${1:-}" "${2:-}" bench/avifile/bench_avifile
BIN="$BUILD/bench/avifile/bench_avifile"
trap 'rm -rf "$WORK"' EXIT
ROUNDS=${ROUNDS:-3}

wall() { seconds_of "$@"; }

src=(-f lavfi -i "testsrc2=size=1280x720:rate=25" -frames:v 500)
ffmpeg -v error -y "${src[@]}" -c:v mjpeg -q:v 4 "$WORK/mjpeg.avi"
ffmpeg -v error -y "${src[@]}" -c:v mpeg4 -q:v 4 -g 25 -bf 2 "$WORK/mpeg4.avi"

for codec in mjpeg mpeg4; do
  movie="$WORK/$codec.avi"
  cat "$movie" >/dev/null
  ours="" ff="" ffbgr="" ff1=""
  for _ in $(seq "$ROUNDS"); do
    ours=$(min "$ours" "$(wall "$BIN" read "$movie")")
    ff=$(min "$ff" "$(wall ffmpeg -v error -i "$movie" -f null -)")
    ffbgr=$(min "$ffbgr" "$(wall ffmpeg -v error -i "$movie" -pix_fmt bgr24 -f null -)")
    ff1=$(min "$ff1" "$(wall ffmpeg -v error -threads 1 -i "$movie" -pix_fmt bgr24 -f null -)")
  done
  echo "$codec, 500 frames 1280x720 in order (best of $ROUNDS): ours ${ours}s;" \
    "ffmpeg decode ${ff}s, decode + bgr24 ${ffbgr}s, the same on one thread ${ff1}s"
  echo "  ours / ffmpeg decode = $(ratio "$ours" "$ff"), ours / ffmpeg decode + bgr24 = $(ratio "$ours" "$ffbgr")" \
    "(goal <= 1.1)"
  gop=25
  [ "$codec" = mjpeg ] && gop=1
  "$BIN" random "$movie" 100 $gop | sed "s/^/  $codec: /"
done
