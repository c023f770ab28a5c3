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

# The start of a benchmark of the command line's make on JPEG jobs: cjpeg
# at hand, the build (bench_setup), CLI, a work folder removed at the end
# and holding the writer's temporary movie too, ROUNDS (default 3).
bench_make_setup() {  # NAME BUILD_DIR WORK_DIR
  command -v cjpeg >/dev/null || { echo "needs cjpeg: apt-get install libjpeg-turbo-progs" >&2; exit 2; }
  bench_setup "$1" "$2" "$3" cli/reelwright-cli
  CLI="$BUILD/cli/reelwright-cli"
  trap 'rm -rf "$WORK"' EXIT
  export TMPDIR=$WORK
  ROUNDS=${ROUNDS:-3}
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
# The least of ROUNDS runs of a command that prints a time, such as
# seconds_of and what it times.
best_of() {
  local b="" _
  for _ in $(seq 1 "$ROUNDS"); do b=$(min "$b" "$("$@")"); done
  echo "$b"
}

# Peak memory of a command in MB (1024 kB): the child's ru_maxrss.
peak_mb() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print("%.0f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024))' "$@"
}
# The same by /usr/bin/time, in MB of 1000 kB (the figures of the
# slideshow and photo-list tables).
peak_time_mb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f\n", $1 / 1000 }'; }
# The PSNR (dB, average) of a movie's frames against another's, in RGB.
# Each is turned into RGB with the chroma interpolated for every pixel and
# exact rounding (both flags are needed: without accurate_rnd libswscale
# takes its fast table converter, which gives a 2 x 2 block one chroma).
# The fast one ranked two H.264 movies of the same pictures the wrong way
# round: 2.5 dB apart one way, 1.4 dB the other way with this one.
psnr() {
  local rgb="scale=flags=bicubic+accurate_rnd+full_chroma_int,format=bgr24"
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0:v]$rgb[a];[1:v]$rgb[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
# The number of video packets (frames) in a movie.
video_frames() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 -select_streams v "$1"; }
# The first N CPUs of this process's affinity mask, as a list for taskset.
first_cpus() {
  python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1"
}

# The fixtures of the writer's benchmarks.
# make_job DIR: the 10-picture job, 10 JPEGs of 1280x720 (a test card turned
# further round the colour wheel each time) shown 50 frames each at 25 fps.
# Sets make_args (IMAGE:50 ...) and writes DIR/list.txt, ffmpeg's concat
# list of the same job (2 s each; the last file again, as concat needs).
make_job() {
  local i
  make_args=()
  : > "$1/list.txt"
  for i in $(seq 1 10); do
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=1" -vf "hue=h=$((i * 36))" \
      -frames:v 1 -q:v 3 "$1/img$i.jpg"
    make_args+=("$1/img$i.jpg:50")
    printf "file '%s'\nduration 2.000\n" "$1/img$i.jpg" >> "$1/list.txt"
  done
  echo "file '$1/img10.jpg'" >> "$1/list.txt"
}
# slideshow_photos DIR N: N camera-sized photos DIR/p1.jpg ... (4000x3000,
# JPEG quality 90, grain so each compresses like a photograph: 3.7 MB),
# for the slideshow shown 2 frames each; sets show_args (IMAGE:2 ...).
# Needs cjpeg (libjpeg-turbo-progs).
slideshow_photos() {
  local i
  show_args=()
  for i in $(seq 1 "$2"); do
    ffmpeg -v error -f lavfi -i "testsrc2=s=4000x3000:rate=1,hue=h=$((i * 9)),noise=alls=24:allf=u" \
      -frames:v 1 -f image2pipe -c:v ppm - | cjpeg -quality 90 > "$1/p$i.jpg"
    show_args+=("$1/p$i.jpg:2")
  done
}
