# Sourced by the benchmark scripts: the build folder, a work folder, and the
# programs a benchmark runs, built when missing.
#   bench_setup NAME BUILD_DIR WORK_DIR PROGRAM...
# sets BUILD (default: build) and WORK (default: a new folder bench-NAME.*
# in $TMPDIR) and builds each PROGRAM (a path below BUILD, whose file name
# is its target) that is not there yet. Runs from the project's top folder.
bench_setup() {
  local name=$1 missing=() program
  BUILD=${2:-build}
  WORK=${3:-$(mktemp -d "${TMPDIR:-/tmp}/bench-$name.XXXXXX")}
  shift 3
  for program in "$@"; do
    [ -x "$BUILD/$program" ] || missing+=("$(basename "$program")")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELWRIGHT_BENCH=ON >/dev/null
    cmake --build "$BUILD" --target "${missing[@]}"
  fi
  mkdir -p "$WORK"
}

# The wall time of a command in seconds (its output thrown away).
seconds_of() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}
# The smaller of a running best (empty at first) and a new time.
min() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) a = b; printf "%.3f\n", a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
