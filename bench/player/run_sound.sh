#!/usr/bin/env bash
# Benchmark of the soundtrack: start-up from Play to the first sample at the
# sink, and the offset between sound and frames after a minute of a 25 fps
# movie. Runs its own PulseAudio server with a null sink.
# Usage: bench/player/run_sound.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup sound "${1:-}" "" bench/player/bench_sound
SECONDS_TO_PLAY=${2:-60}
BENCH="$BUILD/bench/player/bench_sound"
RUNDIR=$WORK
chmod 700 "$RUNDIR"
cleanup() {
  scripts/pulse-server stop "$RUNDIR"
  rm -rf "$RUNDIR"
}
trap cleanup EXIT
scripts/pulse-server start "$RUNDIR"
export XDG_RUNTIME_DIR=$RUNDIR PULSE_SERVER="unix:$RUNDIR/pulse.sock" REELWRIGHT_PULSE_SINK=test_null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$BENCH" test_null "$SECONDS_TO_PLAY"
