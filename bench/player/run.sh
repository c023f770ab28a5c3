#!/usr/bin/env bash
# Benchmark of playback on a real X server (Xvfb): a 1920x1080 24-bit movie
# at 60 frames per second played for 10 s opaque, and a 1280x720 one played
# transparent. Each movie holds 60 frames, played in a loop.
# Usage: bench/player/run.sh [BUILD_DIR] [WORK_DIR]   (about 600 MB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
WORK=${2:-$(mktemp -d "${TMPDIR:-/tmp}/bench-player.XXXXXX")}
BENCH="$BUILD/bench/player/bench_player"
if [ ! -x "$BENCH" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" --target bench_player
fi
mkdir -p "$WORK"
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

DISPLAY_NUM=:$((90 + RANDOM % 9))
Xvfb "$DISPLAY_NUM" -screen 0 2000x1200x24 -nolisten tcp &
XVFB_PID=$!
sleep 0.5
export DISPLAY=$DISPLAY_NUM QT_QPA_PLATFORM=xcb

"$BENCH" "$WORK/1920x1080.avi" opaque 10
"$BENCH" "$WORK/1920x1080.avi" transparent 10
"$BENCH" "$WORK/1280x720.avi" transparent 10
