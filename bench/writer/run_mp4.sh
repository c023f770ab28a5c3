#!/usr/bin/env bash
# Benchmark of MP4 movies out, side by side with ffmpeg in one run, on the
# two jobs of run_codecs.sh, each with a WAV soundtrack of the movie's
# length (stereo, 44.1 kHz), so that the MP4s hold AAC sound:
#   make:      10 JPEGs of 1280x720 x 50 frames at 25 fps (500 frames, 20 s)
#   show:      40 photos of 4000x3000 x 2 frames into 1280x720 (80 frames)
# Three programs take turns on each:
#   mp4:    reelwright-cli make -o ours.mp4 ... --wav sound.wav
#           (H.264 at the default quality, AAC at the default rate)
#   avi:    reelwright-cli make -o ours.avi --codec h264 ... --wav sound.wav
#           (the same job into our AVI, the sound as PCM)
#   ffmpeg: ffmpeg <the same graph as run_codecs.sh> -i sound.wav
#           -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p
#           -c:a aac -movflags +faststart ffmpeg.mp4
#           (-pix_fmt yuv420p as ours: from JPEGs ffmpeg would keep
#           full-range yuvj420p)
# One row a job and core count (CORES, default "2 all"): a count is run on
# the first N CPUs of the affinity mask (taskset -c) for every program, and
# ours is told it by REELWRIGHT_CORES; "all" is every CPU of the mask, with
# the program's own core count. Columns: wall time (best of ROUNDS,
# default 3), file size and peak memory (ru_maxrss of the child, MB of
# 1024 kB) of each, and the ratios against the goals: mp4 / avi time at
# most 1.05, mp4 / ffmpeg time at most 0.8, size within 5% of ffmpeg's,
# memory at most 1.5x ffmpeg's. Then, for each job, the PSNR of both MP4s
# against the uncompressed movie make writes (the picture of the last
# row's files), x264's options as each file records them (its SEI), where
# they differ, and the sound streams.
# Usage: bench/writer/run_mp4.sh [BUILD_DIR] [WORK_DIR]   (about 1 GB free)
# JOBS="make show" (the default) picks the jobs; SOUND=0 makes them
# without a soundtrack (no AAC in the MP4s, none in the AVI); SOUND=mp3
# gives them the soundtrack as an MP3 (128 kbit/s), which both of ours keep
# as its frames and ffmpeg copies (-c:a copy): the same sound work in all
# three, where with the WAV only the MP4s encode AAC.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_make_setup mp4 "${1:-}" "${2:-}"
CORES=${CORES:-"2 all"}

make_job "$WORK"
slideshow_photos "$WORK" 40
# A soundtrack of each job's length: two tones and a little noise, stereo.
sound() {  # SECONDS OUT
  ffmpeg -v error -y -f lavfi -i "sine=f=440:d=$1" -f lavfi -i "sine=f=660:d=$1" \
    -f lavfi -i "anoisesrc=a=0.02:d=$1:seed=1" \
    -filter_complex "[0:a][1:a]amerge=inputs=2[s];[s][2:a]amix=inputs=2:normalize=0" \
    -ar 44100 -ac 2 -c:a pcm_s16le "$2"
}
sound 20 "$WORK/make.wav"
sound 3.2 "$WORK/show.wav"

SOUND=${SOUND:-1}
ext=wav
if [ "$SOUND" = mp3 ]; then
  ext=mp3
  for job in make show; do
    ffmpeg -v error -y -i "$WORK/$job.wav" -c:a libmp3lame -b:a 128k "$WORK/$job.mp3"
  done
fi
# Each takes the job, the output and the command to run it under.
ours_cmd() {  # JOB OUT RUNNER...
  local job=$1 out=$2 codec=() wav=()
  shift 2
  [ "$SOUND" = 0 ] || wav=(--wav "$WORK/$job.$ext" --audio-end keep)
  case $out in
    */raw.avi) codec=(--codec raw) ;;
    *.avi) codec=(--codec h264) ;;
  esac
  case $job in
    make) "$@" "$CLI" make -o "$out" --quiet --fps 25 "${codec[@]}" "${wav[@]}" "${make_args[@]}" ;;
    show) "$@" "$CLI" make -o "$out" --quiet --fps 25 --size 1280x720 "${codec[@]}" "${wav[@]}" "${show_args[@]}" ;;
  esac
}
ffmpeg_cmd() {  # JOB OUT RUNNER...
  local job=$1 out=$2 wav=() map=(-map 0:v) audio=aac
  [ "$SOUND" = 0 ] || { wav=(-i "$WORK/$job.$ext"); map+=(-map 1:a); }
  [ "$SOUND" != mp3 ] || audio=copy
  local enc=("${map[@]}" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a "$audio" -movflags +faststart)
  shift 2
  case $job in
    make) "$@" ffmpeg -v error -y -f concat -safe 0 -i "$WORK/list.txt" "${wav[@]}" -vf fps=25 \
            -frames:v 500 "${enc[@]}" "$out" ;;
    show) "$@" ffmpeg -v error -y -framerate 12.5 -i "$WORK/p%d.jpg" "${wav[@]}" \
            -vf "scale=1280:720:flags=area,fps=25" "${enc[@]}" "$out" ;;
  esac
}
kb() { echo $(( $(stat -c %s "$1") / 1000 )); }
# x264's options string from a file's SEI, one option a line.
x264_options() { strings -n 20 "$1" | grep -m1 -o 'options: .*' | sed 's/^options: //' | tr ' ' '\n'; }

printf "%-14s | %7s %7s %7s %5s %5s | %6s %6s %6s %5s | %5s %5s %5s %5s\n" "job, cores" \
  "mp4 s" "avi s" "ffm s" "/avi" "/ffm" "mp4 kB" "avi kB" "ffm kB" "/ffm" "mp4MB" "aviMB" "ffmMB" "/ffm"
for job in ${JOBS:-make show}; do
  case $job in make) want=500 ;; show) want=80 ;; esac
  for n in $CORES; do
    if [ "$n" = all ]; then
      list=$(first_cpus "$(nproc)")
      ours_on=(env -u REELWRIGHT_CORES taskset -c "$list")
    else
      list=$(first_cpus "$n")
      ours_on=(env REELWRIGHT_CORES="$n" taskset -c "$list")
    fi
    ff_on=(taskset -c "$list")
    mp4="" avi="" ff=""
    for _ in $(seq "$ROUNDS"); do
      rm -f "$WORK"/ours.* "$WORK/ffmpeg.mp4"
      sync
      mp4=$(min "$mp4" "$(seconds_of ours_cmd "$job" "$WORK/ours.mp4" "${ours_on[@]}")")
      sync
      avi=$(min "$avi" "$(seconds_of ours_cmd "$job" "$WORK/ours.avi" "${ours_on[@]}")")
      sync
      ff=$(min "$ff" "$(seconds_of ffmpeg_cmd "$job" "$WORK/ffmpeg.mp4" "${ff_on[@]}")")
    done
    for f in ours.mp4 ours.avi ffmpeg.mp4; do
      [ "$(video_frames "$WORK/$f")" = "$want" ] || { echo "$job: $f has not $want frames" >&2; exit 1; }
    done
    mp4_kb=$(kb "$WORK/ours.mp4") avi_kb=$(kb "$WORK/ours.avi") ff_kb=$(kb "$WORK/ffmpeg.mp4")
    mp4_mb=$(peak_mb bash -c "$(declare -f ours_cmd); $(declare -p CLI WORK SOUND ext make_args show_args); \
      ours_cmd $job $WORK/ours.mp4 ${ours_on[*]}")
    avi_mb=$(peak_mb bash -c "$(declare -f ours_cmd); $(declare -p CLI WORK SOUND ext make_args show_args); \
      ours_cmd $job $WORK/ours.avi ${ours_on[*]}")
    ff_mb=$(peak_mb bash -c "$(declare -f ffmpeg_cmd); $(declare -p WORK SOUND ext); ffmpeg_cmd $job $WORK/ffmpeg.mp4 ${ff_on[*]}")
    printf "%-14s | %7s %7s %7s %5s %5s | %6s %6s %6s %5s | %5s %5s %5s %5s\n" "$job, $n" \
      "$mp4" "$avi" "$ff" "$(ratio "$mp4" "$avi")" "$(ratio "$mp4" "$ff")" \
      "$mp4_kb" "$avi_kb" "$ff_kb" "$(ratio "$mp4_kb" "$ff_kb")" \
      "$mp4_mb" "$avi_mb" "$ff_mb" "$(ratio "$mp4_mb" "$ff_mb")"
  done
  ours_cmd "$job" "$WORK/raw.avi"   # uncompressed (its sound as PCM: only the picture is compared)
  echo "  $job: PSNR against the uncompressed movie, ours.mp4 $(psnr "$WORK/ours.mp4" "$WORK/raw.avi") dB," \
    "ffmpeg.mp4 $(psnr "$WORK/ffmpeg.mp4" "$WORK/raw.avi") dB"
  rm -f "$WORK/raw.avi"
  echo "  $job: x264 options, ours.mp4 | ffmpeg.mp4, where they differ:" \
    "$(diff <(x264_options "$WORK/ours.mp4") <(x264_options "$WORK/ffmpeg.mp4") |
         sed -n 's/^[<>] //p' | paste -sd' ')"
  echo "  $job: sound, ours.mp4 | ffmpeg.mp4:" \
    "$(ffprobe -v error -select_streams a -show_entries stream=codec_name,bit_rate,sample_rate,channels -of csv=p=0 "$WORK/ours.mp4")" \
    "| $(ffprobe -v error -select_streams a -show_entries stream=codec_name,bit_rate,sample_rate,channels -of csv=p=0 "$WORK/ffmpeg.mp4")"
done
