#!/usr/bin/env bash
# Benchmark of a photo slideshow, side by side with ffmpeg: 40 camera-sized
# pictures (4000x3000, JPEG quality 90, noisy like photographs) shown 2
# frames each in a 1280x720 24-bit movie at 25 frames per second.
#   reelwright-cli make -o ours.avi --fps 25 --size 1280x720 p1.jpg:2 ...
#   ffmpeg -framerate 12.5 -i p%d.jpg -vf scale=1280:720:flags=area,fps=25
#          -c:v rawvideo -pix_fmt bgr24 ffmpeg.avi
# Rows: wall time (best of ROUNDS, the programs taking turns) and peak
# memory of each, and their ratios. Then the window: adding the pictures
# five times over (200 list entries) and making the movie of them, with
# the peak memory after each step.
# Usage: bench/writer/run_slideshow.sh [BUILD_DIR] [WORK_DIR]   (about 2 GB free)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
command -v cjpeg >/dev/null || { echo "needs cjpeg: apt-get install libjpeg-turbo-progs" >&2; exit 2; }
bench_setup slideshow "${1:-}" "${2:-}" cli/reelwright-cli bench/writer/bench_add_images
CLI="$BUILD/cli/reelwright-cli"
WINDOW="$BUILD/bench/writer/bench_add_images"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK   # the writer's temporary movie goes here too
IMAGES=40 ROUNDS=${ROUNDS:-3}

# The pictures: a test card turned a little further round the colour wheel
# each time, with grain, so that each compresses like a photograph (3.7 MB).
args=()
for i in $(seq 1 $IMAGES); do
  ffmpeg -v error -f lavfi -i "testsrc2=s=4000x3000:rate=1,hue=h=$((i * 9)),noise=alls=24:allf=u" \
    -frames:v 1 -f image2pipe -c:v ppm - | cjpeg -quality 90 > "$WORK/p$i.jpg"
  args+=("$WORK/p$i.jpg:2")
done

make_ours() { "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 1280x720 "${args[@]}"; }
make_ffmpeg() {
  ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" -vf "scale=1280:720:flags=area,fps=25" \
    -c:v rawvideo -pix_fmt bgr24 "$WORK/ffmpeg.avi"
}
peak() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print("%.0f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}
frames() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

ours="" ff=""
for _ in $(seq "$ROUNDS"); do
  rm -f "$WORK/ours.avi" "$WORK/ffmpeg.avi"
  sync
  ours=$(min "$ours" "$(seconds_of make_ours)")
  sync
  ff=$(min "$ff" "$(seconds_of make_ffmpeg)")
done
[ "$(frames "$WORK/ours.avi")" = $((IMAGES * 2)) ] && [ "$(frames "$WORK/ffmpeg.avi")" = $((IMAGES * 2)) ] ||
  { echo "frame counts differ" >&2; exit 1; }
ours_mb=$(peak "$CLI" make -o "$WORK/ours.avi" --fps 25 --size 1280x720 "${args[@]}")
ff_mb=$(peak ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" -vf "scale=1280:720:flags=area,fps=25" \
  -c:v rawvideo -pix_fmt bgr24 "$WORK/ffmpeg.avi")

printf "%-34s %8s %8s %6s\n" "$IMAGES pictures 4000x3000 -> 1280x720" ours ffmpeg ratio
printf "%-34s %8s %8s %6s\n" "time (s, best of $ROUNDS)" "$ours" "$ff" "$(ratio "$ours" "$ff")"
printf "%-34s %8s %8s %6s\n" "peak memory (MB)" "$ours_mb" "$ff_mb" "$(ratio "$ours_mb" "$ff_mb")"
echo
echo "window, the pictures added 5 times over:"
pictures=()
for i in $(seq 1 $IMAGES); do pictures+=("$WORK/p$i.jpg"); done
"$WINDOW" "$WORK/window.avi" 5 "${pictures[@]}"
