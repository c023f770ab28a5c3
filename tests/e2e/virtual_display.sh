# Sourced by the end-to-end scripts: a work folder and a virtual display
# (Xvfb) of their own, both gone when the script ends; the program started
# later sets APP, which is stopped too. Sets BIN (the program, the script's
# first argument), VERSION (the project's version, its second argument: the
# main window's caption is "Reelwright VERSION"), WORK and DISPLAY.
BIN=$(realpath "$1")
VERSION=$2
WORK=$(mktemp -d /tmp/reelwright-e2e.XXXXXX)
chmod 700 "$WORK"
DISPLAY_NUM=:$((200 + RANDOM % 300))
Xvfb "$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
cleanup() {
  [ -n "${APP:-}" ] && kill "$APP" 2>/dev/null || true
  kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export DISPLAY=$DISPLAY_NUM XDG_RUNTIME_DIR=$WORK QT_QPA_PLATFORM=xcb TMPDIR=$WORK
unset PULSE_SERVER
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
