#!/usr/bin/env bash
# The test sound server starts, answers, and is gone once stopped: nothing
# is left running after a test run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RUNDIR=$(mktemp -d /tmp/reelwright-pulse-test.XXXXXX)
trap 'rm -rf "$RUNDIR"' EXIT
"$ROOT/scripts/pulse-server" start "$RUNDIR"
PULSE_SERVER="unix:$RUNDIR/pulse.sock" pactl list short sinks | grep -q test_null ||
  { echo "FAIL: no test_null sink" >&2; exit 1; }
pid=$(cat "$RUNDIR/pulse/pid")
kill -0 "$pid"
"$ROOT/scripts/pulse-server" stop "$RUNDIR"
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the server $pid is still running" >&2
  kill "$pid"
  exit 1
fi
echo PASS
