# Sourced by the end-to-end scripts: a work folder and a virtual display
# (Xvfb) of their own, both gone when the script ends, with the program
# started by start_program stopped too. Sets BIN (the program, the script's
# first argument), VERSION (the project's version, its second argument: the
# main window's caption ends in "Reelwright VERSION", after the list's name
# once there is one), WORK and DISPLAY.
BIN=$(realpath "$1")
VERSION=$2
WORK=$(mktemp -d /tmp/reelwright-e2e.XXXXXX)
chmod 700 "$WORK"
# Xvfb takes the first free display and names it on the descriptor given
# to -displayfd once it accepts clients, so tests running at the same time
# never share or wait for a display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB=$!
cleanup() {
  [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null || true
  kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 1 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
DISPLAY_NUM=:$(head -n 1 "$WORK/display")
export DISPLAY=$DISPLAY_NUM XDG_RUNTIME_DIR=$WORK QT_QPA_PLATFORM=xcb TMPDIR=$WORK
unset PULSE_SERVER
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# Ends the test with a message and what the program printed.
fail() {
  echo "FAIL: $*" >&2
  cat "$WORK/app.log" >&2 2>/dev/null || true
  exit 1
}

# Starts the program with the given arguments, its output in app.log, and
# waits for its main window: sets APP (its pid) and WID (the window).
start_program() {
  "$BIN" "$@" >"$WORK/app.log" 2>&1 &
  APP=$!
  WID=$(timeout 20 xdotool search --sync --name "Reelwright $VERSION\$" | head -n 1) ||
    fail "the main window did not open"
}
