#!/usr/bin/env bash
# Benchmark of a photo slideshow, side by side with ffmpeg: 40 camera-sized
# pictures (4000x3000, JPEG quality 90, noisy like photographs) shown 2
# frames each in a 1280x720 24-bit movie at 25 frames per second.
#   reelwright-cli make -o ours.avi --fps 25 --size 1280x720 p1.jpg:2 ...
#   ffmpeg -framerate 12.5 -i p%d.jpg -vf scale=1280:720:flags=area,fps=25
#          -c:v rawvideo -pix_fmt bgr24 ffmpeg.avi
# One row a core count (CORES, default "2 16"): wall time (best of ROUNDS,
# the programs taking turns) and peak memory (/usr/bin/time's maximum
# resident set) of each, and their ratios. A count the machine has is
# measured on that many CPUs (taskset -c 0-N-1), both programs alike. A
# count above the machine's is simulated: both run on all of the
# machine's CPUs and ours is told to plan for N cores by REELWRIGHT_CORES
# (its threads and the pictures it holds follow the count it is told);
# such a row is marked "simulated on M". Then the window: adding the
# pictures five times over (200 list entries) and making the movie of
# them, with the peak memory after each step (WINDOW=0 skips it).
# IMAGES (default 40) sets the number of pictures.
# Usage: bench/writer/run_slideshow.sh [BUILD_DIR] [WORK_DIR]   (about 2 GB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
command -v cjpeg >/dev/null || { echo "needs cjpeg: apt-get install libjpeg-turbo-progs" >&2; exit 2; }
programs=(cli/reelwright-cli)
[ "${WINDOW:-1}" = 0 ] || programs+=(bench/writer/bench_add_images)
bench_setup slideshow "${1:-}" "${2:-}" "${programs[@]}"
CLI="$BUILD/cli/reelwright-cli"
ADD_IMAGES="$BUILD/bench/writer/bench_add_images"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK   # the writer's temporary movie goes here too
IMAGES=${IMAGES:-40} ROUNDS=${ROUNDS:-3}
CORES=${CORES:-"2 16"}

# The pictures (bench/common.sh): a test card turned a little further round
# the colour wheel each time, with grain, so that each compresses like a
# photograph (3.7 MB).
slideshow_photos "$WORK" "$IMAGES"
args=("${show_args[@]}")

# Each takes the command to run it under (taskset, env) as its arguments.
make_ours() { "$@" "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 1280x720 "${args[@]}"; }
make_ffmpeg() {
  "$@" ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" -vf "scale=1280:720:flags=area,fps=25" \
    -c:v rawvideo -pix_fmt bgr24 "$WORK/ffmpeg.avi"
}
# Peak resident memory of a command in MB (1000 kB).
machine=$(nproc)

printf "%-30s %8s %8s %6s %8s %8s %6s\n" "$IMAGES pictures 4000x3000 -> 720p" "ours s" "ffmpeg s" ratio \
  "ours MB" "ffmpeg" ratio
for n in $CORES; do
  if [ "$n" -le "$machine" ]; then
    list=$(first_cpus "$n") label="$n cores"
    ours_on=(env -u REELWRIGHT_CORES taskset -c "$list")
  else
    list=$(first_cpus "$machine") label="$n cores, simulated on $machine"
    ours_on=(env REELWRIGHT_CORES="$n" taskset -c "$list")
  fi
  ff_on=(taskset -c "$list")
  ours="" ff=""
  for _ in $(seq "$ROUNDS"); do
    rm -f "$WORK/ours.avi" "$WORK/ffmpeg.avi"
    sync
    ours=$(min "$ours" "$(seconds_of make_ours "${ours_on[@]}")")
    sync
    ff=$(min "$ff" "$(seconds_of make_ffmpeg "${ff_on[@]}")")
  done
  [ "$(video_frames "$WORK/ours.avi")" = $((IMAGES * 2)) ] && [ "$(video_frames "$WORK/ffmpeg.avi")" = $((IMAGES * 2)) ] ||
    { echo "frame counts differ" >&2; exit 1; }
  ours_mb=$(peak_time_mb "${ours_on[@]}" "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 1280x720 "${args[@]}")
  ff_mb=$(peak_time_mb "${ff_on[@]}" ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" \
    -vf "scale=1280:720:flags=area,fps=25" -c:v rawvideo -pix_fmt bgr24 "$WORK/ffmpeg.avi")
  printf "%-30s %8s %8s %6s %8s %8s %6s\n" "$label" "$ours" "$ff" "$(ratio "$ours" "$ff")" \
    "$ours_mb" "$ff_mb" "$(ratio "$ours_mb" "$ff_mb")"
done

[ "${WINDOW:-1}" = 0 ] && exit 0
echo
echo "window, the pictures added 5 times over (all $machine CPUs):"
pictures=()
for i in $(seq 1 $IMAGES); do pictures+=("$WORK/p$i.jpg"); done
"$ADD_IMAGES" "$WORK/window.avi" 5 "${pictures[@]}"
