#!/usr/bin/env bash
# Benchmark of movies read through libavformat, side by side with ffmpeg on
# the same cores:
#   1. every frame of a 1080p H.264 MP4 (10 s at 30 fps, 300 frames) saved
#      as BMP: reelwright-cli extract against ffmpeg -i movie.mp4 out%d.bmp;
#   2. 20 random frames of a 1080p H.264 MP4 with a key frame every 250
#      frames (40 s, 1200 frames), one `reelwright-cli frame` each, against
#      ffmpeg's accurate seeking (-ss before -i, then -frames:v 1) for the
#      same frames;
#   3. opening a long movie (MINUTES of 1080p at 25 fps, a low bit rate):
#      reelwright-cli info, which builds the whole frame index.
# Every job's best of ROUNDS, the pictures deleted and the disk synced
# before each run.
# Usage: bench/avifile/run-movies.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup avifile-movies "${1:-}" "${2:-}" cli/reelwright-cli
CLI="$BUILD/cli/reelwright-cli"
trap 'rm -rf "$WORK"' EXIT
ROUNDS=${ROUNDS:-3} MINUTES=${MINUTES:-10}
HD="$WORK/hd.mp4" GOP="$WORK/gop.mp4" LONG="$WORK/long.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10" -c:v libx264 \
  -preset veryfast -b:v 4M -pix_fmt yuv420p "$HD"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=40" -c:v libx264 \
  -preset ultrafast -g 250 -keyint_min 250 -sc_threshold 0 -b:v 2M -pix_fmt yuv420p "$GOP"
ffmpeg -v error -y -f lavfi -i "testsrc=size=1920x1080:rate=25:duration=$((MINUTES * 60))" -c:v libx264 \
  -preset ultrafast -b:v 200k -pix_fmt yuv420p "$LONG"

wall() {
  rm -rf "$WORK/out" && mkdir "$WORK/out" && sync
  seconds_of "$@" 2>/dev/null
}
best() { best_of wall "$@"; }
count() { find "$WORK/out" -type f | wc -l; }

# 20 frames in random order (a fixed seed), and the time of each (30 fps,
# the first at 0), a millisecond early so that ffmpeg keeps the frame itself.
FRAMES=$(awk 'BEGIN { srand(5); for (i = 0; i < 20; i++) printf "%d ", int(rand() * 1200) }')
ours_random() { for n in $FRAMES; do "$CLI" frame "$GOP" "$n" "$WORK/out/c$n.bmp"; done; }
ffmpeg_random() {
  for n in $FRAMES; do
    ffmpeg -v error -y -ss "$(awk -v n="$n" 'BEGIN { printf "%.4f", n / 30 - 0.001 }')" -i "$GOP" \
      -frames:v 1 "$WORK/out/f$n.bmp"
  done
}

printf "%-34s %9s %9s %7s\n" job ours ffmpeg ratio
ours=$(best "$CLI" extract "$HD" 0 299 "$WORK/out/c" --quiet)
ff=$(best ffmpeg -v error -y -i "$HD" -start_number 0 "$WORK/out/f%d.bmp")
printf "%-34s %9s %9s %7s\n" "extract 300 frames 1080p to BMP" "$ours" "$ff" "$(ratio "$ours" "$ff")"
ours=$(best ours_random)
ff=$(best ffmpeg_random)
printf "%-34s %9s %9s %7s\n" "frame x20 random, GOP 250" "$ours" "$ff" "$(ratio "$ours" "$ff")"
# The same pictures: the first of the random frames, byte for byte.
n=${FRAMES%% *}
ours_random >/dev/null 2>&1; ffmpeg_random >/dev/null 2>&1
cmp -s <(tail -c +55 "$WORK/out/c$n.bmp") <(tail -c +55 "$WORK/out/f$n.bmp") || echo "frame $n differs from ffmpeg's" >&2
open=$(best "$CLI" info "$LONG")
printf "%-34s %9s %9s %7s\n" "open $((MINUTES * 60 * 25)) frames (info)" "$open" - -
