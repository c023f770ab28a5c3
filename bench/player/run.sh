#!/usr/bin/env bash
# Benchmark of playback on a real X server (Xvfb): a 1920x1080 24-bit movie
# at 60 frames per second played for 10 s opaque, and a 1280x720 one played
# transparent. Each of these movies holds 60 frames, played in a loop. Then
# a 10 s 1920x1080 H.264 MP4 at 60 frames per second (x264's defaults,
# B-frames included), decoded by the movie reader as it plays, opaque.
# Usage: bench/player/run.sh [BUILD_DIR] [WORK_DIR]   (about 600 MB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup player "${1:-}" "${2:-}" bench/player/bench_player
BENCH="$BUILD/bench/player/bench_player"
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for size in 1920x1080 1280x720; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=60" -frames:v 60 \
    -c:v rawvideo -pix_fmt bgr24 "$WORK/$size.avi"
done

ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=60" -frames:v 600 \
  -c:v libx264 -pix_fmt yuv420p "$WORK/1920x1080-h264.mp4"

DISPLAY_NUM=:$((90 + RANDOM % 9))
Xvfb "$DISPLAY_NUM" -screen 0 2000x1200x24 -nolisten tcp &
XVFB_PID=$!
sleep 0.5
export DISPLAY=$DISPLAY_NUM QT_QPA_PLATFORM=xcb

"$BENCH" "$WORK/1920x1080.avi" opaque 10
"$BENCH" "$WORK/1920x1080.avi" transparent 10
"$BENCH" "$WORK/1280x720.avi" transparent 10
"$BENCH" "$WORK/1920x1080-h264.mp4" opaque 10
