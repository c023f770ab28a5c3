#!/usr/bin/env bash
# Benchmark of the video-file library, side by side with ffmpeg and with a
# plain copy of the same bytes:
#   1. write 500 frames of 1280x720 at 24 bits (read from one raw file):
#      our library (AVIStreamWrite into a file opened 0x1011), the writer's
#      whole road (that, then AVISaveV of an editable copy), ffmpeg
#      (-c:v rawvideo) and dd;
#   2. read them all back: our frame getter, ffmpeg decoding, dd;
#   3. open a 90,000-frame movie;
#   4. peak memory writing 1,000 and 100,000 frames.
# Usage: bench/avifile/run.sh [BUILD_DIR] [WORK_DIR]
# Needs about 6 GB free in WORK_DIR (default: a new folder in $TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup avifile "${1:-}" "${2:-}" bench/avifile/bench_avifile
BIN="$BUILD/bench/avifile/bench_avifile"
trap 'rm -rf "$WORK"' EXIT
W=1280 H=720 N=500 ROUNDS=${ROUNDS:-7}
FRAME=$((W * 3 * H))

# Wall time in seconds of one run of a command. The file named first (the
# job's output, or "-") is deleted and everything is synced before the run,
# so that no run pays for emptying an old file or for the dirty pages of
# the run before.
wall() {
  local out=$1
  shift
  [ "$out" != - ] && rm -f "$out"
  sync
  seconds_of "$@"
}

echo "input: $N frames of ${W}x${H} BGR24 ($((FRAME * N / 1000000)) MB) in $WORK"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=${W}x${H}:rate=25" -frames:v $N \
  -f rawvideo -pix_fmt bgr24 "$WORK/frames.raw"
cat "$WORK/frames.raw" >/dev/null   # in the page cache for everyone

# The jobs take turns, round after round, and each keeps its best time: the
# machine's background load then weighs on all of them alike.
copy="" ours="" ff="" save=""
for _ in $(seq $ROUNDS); do
  copy=$(min "$copy" "$(wall "$WORK/copy.raw" dd if="$WORK/frames.raw" of="$WORK/copy.raw" bs=$FRAME status=none)")
  ours=$(min "$ours" "$(wall "$WORK/ours.avi" "$BIN" write "$WORK/frames.raw" "$WORK/ours.avi" $W $H)")
  ff=$(min "$ff" "$(wall "$WORK/ffmpeg.avi" ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s ${W}x${H} -r 25 \
    -i "$WORK/frames.raw" -c:v rawvideo "$WORK/ffmpeg.avi")")
  save=$(min "$save" "$(wall "$WORK/saved.avi" "$BIN" save "$WORK/frames.raw" "$WORK/temp.avi" "$WORK/saved.avi" $W $H)")
done
rm -f "$WORK/saved.avi"
echo "write (best of $ROUNDS): plain copy (dd) ${copy}s, ours ${ours}s, ffmpeg ${ff}s," \
  "writer's road (temporary file, then AVISaveV) ${save}s"
echo "  ours / copy = $(ratio "$ours" "$copy")   (goal <= 1.3)"
echo "  ours / ffmpeg = $(ratio "$ours" "$ff")   (goal <= 1.0)"
"$BIN" write "$WORK/frames.raw" "$WORK/mem.avi" $W $H | sed 's/^/  ours: /'
rm -f "$WORK/mem.avi"

rcopy="" rours="" rff=""
for _ in $(seq $ROUNDS); do
  rcopy=$(min "$rcopy" "$(wall - dd if="$WORK/copy.raw" of=/dev/null bs=$FRAME status=none)")
  rours=$(min "$rours" "$(wall - "$BIN" read "$WORK/ours.avi")")
  rff=$(min "$rff" "$(wall - ffmpeg -v error -i "$WORK/ffmpeg.avi" -f null -)")
done
"$BIN" read "$WORK/ours.avi" | sed 's/^/  ours: /'
echo "read back (best of $ROUNDS): plain read (dd) ${rcopy}s, ours (frame getter) ${rours}s," \
  "ffmpeg decode ${rff}s"
echo "  ours / read = $(ratio "$rours" "$rcopy"), ours / ffmpeg = $(ratio "$rours" "$rff")"
rm -f "$WORK"/*.raw "$WORK"/*.avi

"$BIN" synth "$WORK/long.avi" 16 16 90000 | sed 's/^/  /'
"$BIN" open "$WORK/long.avi" 20 | sed 's/^/open: /'
ffmpeg -v error -y -i "$WORK/long.avi" -c copy -f avi "$WORK/long-ffmpeg.avi"
"$BIN" open "$WORK/long-ffmpeg.avi" 20 | sed 's/^/open (written by ffmpeg): /'
rm -f "$WORK"/*.avi

echo "memory:"
"$BIN" synth "$WORK/m1.avi" 64 48 1000 | sed 's/^/  /'
"$BIN" synth "$WORK/m2.avi" 64 48 100000 | sed 's/^/  /'
"$BIN" read "$WORK/m1.avi" | sed 's/^/  /'
"$BIN" read "$WORK/m2.avi" | sed 's/^/  /'
