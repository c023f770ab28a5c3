#!/usr/bin/env bash
# Benchmark of a movie with compressed sound: 1280x720 MPEG-4 video at 25 fps
# with an MP3 soundtrack, played for SECONDS against a private PulseAudio
# null sink (underruns, the A/V offset at the start and at the end, CPU per
# second), beside ffmpeg's CPU for decoding the same soundtrack.
# Usage: bench/player/run_mp3.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup mp3 "${1:-}" "" bench/player/bench_mp3
SECONDS_TO_PLAY=${2:-60}
BENCH="$BUILD/bench/player/bench_mp3"
RUNDIR=$WORK
chmod 700 "$RUNDIR"
cleanup() {
  scripts/pulse-server stop "$RUNDIR"
  rm -rf "$RUNDIR"
}
trap cleanup EXIT

MOVIE=$RUNDIR/mp3.avi
LENGTH=$((SECONDS_TO_PLAY + 3))
# A quiet 440 Hz tone with a loud 20 ms burst of 2 kHz at every whole second.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25:d=$LENGTH" \
  -f lavfi -i "aevalsrc=exprs='0.1*sin(2*PI*440*t)+if(lt(mod(t\,1)\,0.02)\,0.8*sin(2*PI*2000*t)\,0)':s=44100:d=$LENGTH" \
  -c:v mpeg4 -q:v 4 -tag:v XVID -c:a libmp3lame -b:a 128k "$MOVIE"

scripts/pulse-server start "$RUNDIR"
export XDG_RUNTIME_DIR=$RUNDIR PULSE_SERVER="unix:$RUNDIR/pulse.sock" REELWRIGHT_PULSE_SINK=test_null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$BENCH" test_null "$MOVIE" "$SECONDS_TO_PLAY"

# ffmpeg decoding the soundtrack alone, as fast as it can.
cpu=$( { /usr/bin/time -f "%U %S" ffmpeg -v error -threads 1 -i "$MOVIE" -map 0:a -f null - ; } 2>&1 | tail -1)
awk -v c="$cpu" -v s="$LENGTH" 'BEGIN { split(c, t, " "); printf "ffmpeg decoding the MP3 soundtrack: %.2f ms of CPU per second of sound\n", (t[1] + t[2]) * 1000 / s }'
