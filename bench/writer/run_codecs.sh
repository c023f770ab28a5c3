#!/usr/bin/env bash
# Benchmark of compressed movies, side by side with ffmpeg using the same
# encoder settings, in one run:
#   make:      10 JPEG images of 1280x720, 50 frames each (500 frames at 25
#              fps), as in run.sh; ffmpeg reads them through the concat
#              demuxer and repeats them with the fps filter.
#   slideshow: 40 photos of 4000x3000, 2 frames each, scaled to 1280x720,
#              as in run_slideshow.sh.
# each with
#   H.264:       make --codec h264       / -c:v libx264 -crf 23 -preset veryfast -bf 0 -g 250 -pix_fmt yuv420p
#   Motion JPEG: make --codec mjpeg      / -c:v mjpeg -q:v 3 -pix_fmt yuvj420p
# Rows: wall time (best of ROUNDS, the programs taking turns), peak memory
# and file size of each, with the ratios ours / ffmpeg, and the PSNR of
# each movie against the uncompressed movie make writes of the same job.
# Then the H.264 repeats: make's time with every frame a different picture
# (the same 10 images, 1 frame each, 50 times over) against the job above.
# Usage: bench/writer/run_codecs.sh [BUILD_DIR] [WORK_DIR]   (about 2 GB free)
# JOBS="make show" (the default) picks the jobs; REPEATS=0 skips the last part.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_make_setup codecs "${1:-}" "${2:-}"
PRESET=veryfast


# The make job's images and ffmpeg's concat list, and the slideshow's photos.
make_job "$WORK"
concat="$WORK/list.txt"
distinct_args=()
for _ in $(seq 50); do
  for i in $(seq 1 10); do distinct_args+=("$WORK/img$i.jpg"); done
done
slideshow_photos "$WORK" 40

ours_cmd() {  # JOB CODEC OUT
  case $1 in
    make) "$CLI" make -o "$3" --fps 25 --codec "$2" "${make_args[@]}" ;;
    show) "$CLI" make -o "$3" --fps 25 --size 1280x720 --codec "$2" "${show_args[@]}" ;;
    distinct) "$CLI" make -o "$3" --fps 25 --codec "$2" "${distinct_args[@]}" ;;
  esac
}
ffmpeg_cmd() {  # JOB CODEC OUT
  local enc=()
  case $2 in
    h264) enc=(-c:v libx264 -crf 23 -preset $PRESET -bf 0 -g 250 -pix_fmt yuv420p) ;;
    mjpeg) enc=(-c:v mjpeg -q:v 3 -pix_fmt yuvj420p) ;;
  esac
  case $1 in
    make) ffmpeg -v error -y -f concat -safe 0 -i "$concat" -vf fps=25 -frames:v 500 "${enc[@]}" "$3" ;;
    show) ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" -vf "scale=1280:720:flags=area,fps=25" \
            "${enc[@]}" "$3" ;;
  esac
}

printf "%-22s %8s %8s %6s | %8s %8s %6s | %9s %9s %6s | %6s %6s\n" "job (best of $ROUNDS)" \
  "ours s" "ffmpeg s" ratio "ours MB" "ffm MB" ratio "ours kB" "ffm kB" ratio "dB us" "dB ffm"
for job in ${JOBS:-make show}; do
  ours_cmd "$job" raw "$WORK/raw.avi"
  for codec in h264 mjpeg; do
    ours="" ff=""
    for _ in $(seq "$ROUNDS"); do
      rm -f "$WORK/ours.avi" "$WORK/ffmpeg.avi"
      sync
      ours=$(min "$ours" "$(seconds_of ours_cmd "$job" "$codec" "$WORK/ours.avi")")
      sync
      ff=$(min "$ff" "$(seconds_of ffmpeg_cmd "$job" "$codec" "$WORK/ffmpeg.avi")")
    done
    [ "$(video_frames "$WORK/ours.avi")" = "$(video_frames "$WORK/ffmpeg.avi")" ] ||
      { echo "$job $codec: frame counts differ" >&2; exit 1; }
    ours_kb=$(( $(stat -c %s "$WORK/ours.avi") / 1000 ))
    ff_kb=$(( $(stat -c %s "$WORK/ffmpeg.avi") / 1000 ))
    ours_db=$(psnr "$WORK/ours.avi" "$WORK/raw.avi")
    ff_db=$(psnr "$WORK/ffmpeg.avi" "$WORK/raw.avi")
    rm -f "$WORK/ours.avi" "$WORK/ffmpeg.avi"
    ours_mb=$(peak_mb bash -c "$(declare -f ours_cmd); $(declare -p CLI make_args show_args distinct_args); ours_cmd $job $codec $WORK/ours.avi")
    ff_mb=$(peak_mb bash -c "$(declare -f ffmpeg_cmd); $(declare -p WORK PRESET concat); ffmpeg_cmd $job $codec $WORK/ffmpeg.avi")
    printf "%-22s %8s %8s %6s | %8s %8s %6s | %9s %9s %6s | %6s %6s\n" "$job $codec" \
      "$ours" "$ff" "$(ratio "$ours" "$ff")" "$ours_mb" "$ff_mb" "$(ratio "$ours_mb" "$ff_mb")" \
      "$ours_kb" "$ff_kb" "$(ratio "$ours_kb" "$ff_kb")" "$ours_db" "$ff_db"
  done
  rm -f "$WORK/raw.avi"
done

# What the H.264 repeats cost: the make job's 500 frames as 10 pictures of
# 50 frames, against 500 frames that each differ from the one before.
[ "${REPEATS:-1}" = 0 ] && exit 0
repeats="" distinct=""
for _ in $(seq "$ROUNDS"); do
  repeats=$(min "$repeats" "$(seconds_of ours_cmd make h264 "$WORK/ours.avi")")
  distinct=$(min "$distinct" "$(seconds_of ours_cmd distinct h264 "$WORK/ours.avi")")
done
echo
echo "H.264, 500 frames: 10 pictures x 50 frames ${repeats}s, every frame a new picture ${distinct}s" \
  "(repeats / distinct = $(ratio "$repeats" "$distinct"))"
