#!/usr/bin/env bash
# Benchmark of saving frames as pictures, side by side with ffmpeg: 300
# frames of a 640x480 24-bit movie to BMP and to JPEG by the window's
# Extract command (bench_extract, offscreen), by reelwright-cli extract, and
# by ffmpeg -i movie.avi -start_number 0 out%d.bmp (and .jpg). Every job's
# best of ROUNDS, the pictures deleted and the disk synced before each run.
# Usage: bench/extract/run.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup extract "${1:-}" "${2:-}" cli/reelwright-cli bench/extract/bench_extract
CLI="$BUILD/cli/reelwright-cli"
WINDOW="$BUILD/bench/extract/bench_extract"
trap 'rm -rf "$WORK"' EXIT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$WORK}
chmod 700 "$XDG_RUNTIME_DIR" 2>/dev/null || true
ROUNDS=${ROUNDS:-3} FRAMES=300
MOVIE="$WORK/movie.avi"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=25" -frames:v $FRAMES \
  -c:v rawvideo -pix_fmt bgr24 "$MOVIE"

# Wall time of one run in seconds, from a clean output folder. The window's
# row times the Extract command alone, as bench_extract prints it (the
# window is open already when a person presses Extract).
wall() {
  local t0 t1 printed
  rm -rf "$WORK/out" && mkdir "$WORK/out" && sync
  t0=$(date +%s%N)
  printed=$("$@" 2>/dev/null)
  t1=$(date +%s%N)
  if [ "$1" = "$WINDOW" ]; then echo "$printed"; return; fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}
best() { best_of wall "$@"; }
count() { find "$WORK/out" -type f | wc -l; }

printf "%-5s %10s %10s %10s %12s %12s\n" format window cli ffmpeg window/ff cli/ff
for fmt in bmp jpg; do
  win=$(best "$WINDOW" "$MOVIE" 0 $((FRAMES - 1)) "$WORK/out/w" $fmt)
  [ "$(count)" = $FRAMES ] || { echo "window wrote $(count) files" >&2; exit 1; }
  cli=$(best "$CLI" extract "$MOVIE" 0 $((FRAMES - 1)) "$WORK/out/c" --format $fmt)
  [ "$(count)" = $FRAMES ] || { echo "cli wrote $(count) files" >&2; exit 1; }
  ff=$(best ffmpeg -v error -y -i "$MOVIE" -start_number 0 "$WORK/out/f%d.$fmt")
  [ "$(count)" = $FRAMES ] || { echo "ffmpeg wrote $(count) files" >&2; exit 1; }
  printf "%-5s %10s %10s %10s %12s %12s\n" $fmt "$win" "$cli" "$ff" "$(ratio "$win" "$ff")" "$(ratio "$cli" "$ff")"
done
