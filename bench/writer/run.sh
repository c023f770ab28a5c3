#!/usr/bin/env bash
# Benchmark of building a movie from stills, side by side with ffmpeg:
#   reelwright-cli make with 10 JPEG images of 1280x720 at 50 repeats each
#   (500 frames, 24 bits), and ffmpeg making the same movie (the concat
#   demuxer with a duration per image, -c:v rawvideo -pix_fmt bgr24).
# Rows: make as it runs for a user (the temporary movie beside the output,
# on a disk file system, so nothing is punched), make with the temporary
# movie given back as the save copies it (REELWRIGHT_SCRATCH_PUNCH=always,
# what tmpfs gets by default), and both programs writing over an existing
# movie of the same name (ffmpeg truncates it in place; make writes a new
# file, syncs it because it replaces a movie, and renames it). A dd copy of
# the output is timed for reference. Then the peak memory of make at 50 and
# at 200 repeats, and where make's time goes.
# Usage: bench/writer/run.sh [BUILD_DIR] [WORK_DIR]   (about 3 GB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup writer "${1:-}" "${2:-}" cli/reelwright-cli bench/writer/bench_writer
CLI="$BUILD/cli/reelwright-cli"
STAGES="$BUILD/bench/writer/bench_writer"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK   # the writer's temporary movie goes here too
W=1280 H=720 IMAGES=10 REPEATS=50 ROUNDS=3

# Wall time of one run, in seconds: the output is deleted and the disk
# synced first, then the command runs after PAUSE seconds. On a virtual
# machine that hands free memory back to its host, memory freed a moment ago
# is fast to reuse, and memory idle for a few seconds is slow to touch again
# (writing 1.4 GB into the page cache takes 0.2 s or 1.5 s). Every job is
# timed in both states: right after the sync (PAUSE=0) and after PAUSE=4.
# timed: the disk synced, PAUSE seconds, then the command, in seconds.
timed() {
  sync
  sleep "$PAUSE"
  seconds_of "$@"
}
wall() {
  rm -f "$1"
  shift
  timed "$@"
}
peak() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print("%.1f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}

args=() concat="$WORK/list.txt"
: > "$concat"
for i in $(seq 1 $IMAGES); do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${W}x${H}:rate=1" -vf "hue=h=$((i * 36))" \
    -frames:v 1 -q:v 3 "$WORK/img$i.jpg"
  args+=("$WORK/img$i.jpg:$REPEATS")
  printf "file '%s'\nduration %s\n" "$WORK/img$i.jpg" "$(awk -v r=$REPEATS 'BEGIN { printf "%.3f", r * 0.04 }')" >> "$concat"
done
echo "file '$WORK/img$IMAGES.jpg'" >> "$concat"   # the concat demuxer needs the last file again

frames() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
make_ours() { "$CLI" make -o "$WORK/ours.avi" --fps 25 "${args[@]}"; }
make_ffmpeg() {
  ffmpeg -v error -y -f concat -safe 0 -i "$concat" -vf fps=25 -frames:v $((IMAGES * REPEATS)) \
    -c:v rawvideo -pix_fmt bgr24 "$WORK/ffmpeg.avi"
}
punched() { REELWRIGHT_SCRATCH_PUNCH=always make_ours; }
# Over an existing movie: the previous run's output is left in place.
again() {
  local out=$1
  shift
  [ -f "$out" ] || "$@" >/dev/null
  timed "$@"
}

size=""
for PAUSE in 0 4; do
  ours="" ff="" punch="" ours_over="" ff_over="" copy=""
  for _ in $(seq $ROUNDS); do
    ours=$(min "$ours" "$(wall "$WORK/ours.avi" make_ours)")
    ff=$(min "$ff" "$(wall "$WORK/ffmpeg.avi" make_ffmpeg)")
    punch=$(min "$punch" "$(wall "$WORK/ours.avi" punched)")
    ours_over=$(min "$ours_over" "$(again "$WORK/ours.avi" make_ours)")
    ff_over=$(min "$ff_over" "$(again "$WORK/ffmpeg.avi" make_ffmpeg)")
    copy=$(min "$copy" "$(wall "$WORK/copy.avi" dd if="$WORK/ours.avi" of="$WORK/copy.avi" bs=4M status=none)")
  done
  if [ -z "$size" ]; then
    [ "$(frames "$WORK/ours.avi")" = "$(frames "$WORK/ffmpeg.avi")" ] ||
      { echo "the two movies differ in length" >&2; exit 1; }
    size=$(stat -c %s "$WORK/ours.avi")
    echo "make, 500 frames of ${W}x${H} at 24 bits ($((size / 1000000)) MB) on $(stat -f -c %T "$WORK"), best of $ROUNDS:"
  fi
  [ "$PAUSE" = 0 ] && state="memory just freed" || state="after ${PAUSE} s idle"
  echo "  $state:"
  echo "    new movie:       ours ${ours}s, ffmpeg ${ff}s: ours / ffmpeg = $(ratio "$ours" "$ff") (goal <= 1.0, stretch 0.8)"
  echo "    punching forced: ours ${punch}s: / ffmpeg = $(ratio "$punch" "$ff"), / not punching = $(ratio "$punch" "$ours")"
  echo "    over a movie:    ours ${ours_over}s, ffmpeg ${ff_over}s: ours / ffmpeg = $(ratio "$ours_over" "$ff_over")"
  echo "    plain copy (dd): ${copy}s: ours / copy = $(ratio "$ours" "$copy")"
done

rm -f "$WORK"/*.avi
m50=$(peak "$CLI" make -o "$WORK/m50.avi" --fps 25 "${args[@]}")
rm -f "$WORK/m50.avi"
args200=("${args[@]/%:$REPEATS/:200}")
m200=$(peak "$CLI" make -o "$WORK/m200.avi" --fps 25 "${args200[@]}")
rm -f "$WORK/m200.avi"
echo "peak memory: ${m50} MiB at 50 repeats, ${m200} MiB at 200 repeats" \
  "(decoded images alone: $((IMAGES * W * H * 4 / 1048576)) MiB)"

echo "where the time goes (seconds): $("$STAGES" "$WORK/stages.avi" $REPEATS "$WORK"/img*.jpg)"
