#!/usr/bin/env bash
# Benchmark of the window's image list with a year of phone photos: camera
# pictures of 12 MP (4000x3000, JPEG of about 3 MB, noisy like photographs),
# a few distinct ones under 5,000 names (hard links: each name is read and
# decoded all the same).
# - Adding 1,000 of them in one Add Images (bench_photo_list) against
#   ffmpeg decoding the same 1,000 files once
#   (ffmpeg -i p%05d.jpg -frames:v 1000 -f null -), best of ROUNDS, the
#   programs taking turns; the progress bar's distinct values while adding;
#   then both on one CPU (taskset), once.
# - Esc pressed when the bar reaches 200 of 1,000: the entries kept and the
#   time from the key to the end of the command.
# - The window holding 5,000 of them: resident memory after adding, and
#   its peak.
# - reelwright-cli make of 100 and of 1,000 of them (one frame each,
#   320x240, uncompressed: every picture decoded at full size): peak memory
#   (/usr/bin/time's maximum resident set) and time.
# Usage: bench/writer/run_photo_list.sh [BUILD_DIR] [WORK_DIR]   (about 2 GB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup photo-list "${1:-}" "${2:-}" cli/reelwright-cli bench/writer/bench_photo_list
CLI="$BUILD/cli/reelwright-cli"
LISTBENCH="$BUILD/bench/writer/bench_photo_list"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK   # the writer's temporary movie goes here too
DISTINCT=${DISTINCT:-8} ROUNDS=${ROUNDS:-3}

# The distinct pictures: a test card turned round the colour wheel, with
# grain; ffmpeg's JPEG at -q:v 3 is about a phone's size.
for i in $(seq 1 "$DISTINCT"); do
  ffmpeg -v error -f lavfi -i "testsrc2=s=4000x3000:rate=1,hue=h=$((i * 40)),noise=alls=20:allf=u" \
    -frames:v 1 -q:v 3 -y "$WORK/src$i.jpg"
done
size_kb=$(du -k "$WORK/src1.jpg" | cut -f1)
for n in $(seq 1 5000); do
  ln -f "$WORK/src$(( (n - 1) % DISTINCT + 1 )).jpg" "$WORK/$(printf 'p%05d.jpg' "$n")"
done
seq -f "$WORK/p%05g.jpg" 1 1000 > "$WORK/list1000"
seq -f "$WORK/p%05g.jpg" 1 5000 > "$WORK/list5000"
echo "pictures: 4000x3000 JPEG, ${size_kb} kB each, $DISTINCT distinct under 5000 names; $(nproc) CPUs"

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
# The window's run; its messages (the offscreen platform's complaints) go
# to a log shown only when it fails.
window() { "$LISTBENCH" "$@" 2>>"$WORK/window.log" || { cat "$WORK/window.log" >&2; exit 1; }; }
window_on_one() { taskset -c "$(first_cpus 1)" "$LISTBENCH" "$@" 2>>"$WORK/window.log"; }
# ffmpeg decoding the 1,000 pictures, under the command given (taskset).
decode_ffmpeg() { "$@" ffmpeg -v error -i "$WORK/p%05d.jpg" -frames:v 1000 -f null -; }
ours="" ff="" line=""
for _ in $(seq "$ROUNDS"); do
  sync
  line=$(window "$WORK/list1000")
  ours=$(min "$ours" "$(field "$line" seconds)")
  sync
  ff=$(min "$ff" "$(seconds_of decode_ffmpeg)")
done
printf "%-46s %8s %8s %6s %s\n" "job" "ours s" "ffmpeg s" ratio "notes"
printf "%-46s %8s %8s %6s %s\n" "add 1,000 (ffmpeg: decode them once)" "$ours" "$ff" "$(ratio "$ours" "$ff")" \
  "entries $(field "$line" entries), bar showed $(field "$line" bar_values) values, peak $(field "$line" peak_mb) MB"

# The same on one CPU each: the reduced decoding alone.
one=$(field "$(window_on_one "$WORK/list1000")" seconds)
ff_one=$(seconds_of decode_ffmpeg taskset -c "$(first_cpus 1)")
printf "%-46s %8s %8s %6s %s\n" "the same, both on one CPU" "$one" "$ff_one" "$(ratio "$one" "$ff_one")" ""

line=$(window "$WORK/list1000" 200)
printf "%-46s %8s %8s %6s %s\n" "add 1,000, Esc at 200" "$(field "$line" seconds)" "" "" \
  "entries $(field "$line" entries), Esc to stop $(field "$line" esc_to_stop_s) s"

line=$(window "$WORK/list5000")
printf "%-46s %8s %8s %6s %s\n" "add 5,000: the window holding them" "$(field "$line" seconds)" "" "" \
  "entries $(field "$line" entries), resident $(field "$line" rss_mb) MB, peak $(field "$line" peak_mb) MB"

# Peak resident memory of a command in MB (1000 kB), and its time.
for n in 100 1000; do
  args=()
  for k in $(seq 1 "$n"); do args+=("$(printf "$WORK/p%05d.jpg" "$k")"); done
  make_ours() { "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 320x240 "${args[@]}"; }
  s=$(seconds_of make_ours)
  mb=$(peak_time_mb "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 320x240 "${args[@]}")
  printf "%-46s %8s %8s %6s %s\n" "make of $n photos (320x240, uncompressed)" "$s" "" "" "peak $mb MB"
  rm -f "$WORK/ours.avi"
done
