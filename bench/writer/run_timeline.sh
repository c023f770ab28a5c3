#!/usr/bin/env bash
# Benchmarks of the writer's slide timeline, side by side with ffmpeg:
#  1. a long still: one 16x16 picture for 1,000,000 frames, uncompressed and
#     H.264 (ours: make IMAGE:1000000; ffmpeg: -loop 1 -frames:v 1000000),
#     then the peak memory at 10,000,000 frames (H.264: the uncompressed
#     movie would be 7.7 GB);
#  2. smoothness: a 10-second pan across a 4000x3000 picture at 25 fps into
#     1280x720 (ours: a path in a list; ffmpeg: zoompan), the frame-to-frame
#     shift measured by phase correlation (phase_shift.py, numpy);
#  3. a slideshow of camera-sized photos with 1 s cross-fades and a 1.2x
#     zoom, H.264 and raw, at 2 and at all cores (ours: make --crossfade 1
#     --zoom 1.2; ffmpeg: zoompan + xfade), when PHOTOS is not 0.
# Usage: bench/writer/run_timeline.sh [BUILD_DIR] [WORK_DIR]
#   LONG=1000000 BIG=10000000 PHOTOS=40 ROUNDS=1 to change the sizes.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/common.sh
bench_setup timeline "${1:-}" "${2:-}" cli/reelwright-cli
CLI="$BUILD/cli/reelwright-cli"
PY=/usr/bin/python3
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK
LONG=${LONG:-1000000} BIG=${BIG:-10000000} PHOTOS=${PHOTOS:-40} ROUNDS=${ROUNDS:-1}
CORES=$(nproc)

best() { best_of seconds_of "$@"; }

echo "== a still of $LONG frames (16x16)"
ffmpeg -v error -y -f lavfi -i testsrc2=s=16x16 -frames:v 1 "$WORK/p.bmp"
for codec in raw h264; do
  ours=$(best "$CLI" make -o "$WORK/ours.avi" --fps 25 --codec $codec --quiet "$WORK/p.bmp:$LONG")
  if [ $codec = raw ]; then enc=(-c:v rawvideo -pix_fmt bgr24); else enc=(-c:v libx264 -preset veryfast -bf 0); fi
  # libx264 with its own thread count takes minutes on frames this small
  # (a hand-off between 16 frame threads each frame): ffmpeg's best is one.
  [ $codec = h264 ] && enc+=(-threads 1)
  theirs=$(best ffmpeg -v error -y -loop 1 -i "$WORK/p.bmp" -frames:v "$LONG" -r 25 "${enc[@]}" "$WORK/ff.avi")
  echo "$codec: make ${ours} s, ffmpeg ${theirs} s, ratio $(ratio "$ours" "$theirs")"
  rm -f "$WORK/ours.avi" "$WORK/ff.avi"
done
echo "peak memory at $BIG frames (h264): make $(peak_mb "$CLI" make -o "$WORK/ours.avi" --fps 25 --codec h264 --quiet "$WORK/p.bmp:$BIG") MB"
rm -f "$WORK/ours.avi"

echo "== a 10-second pan across 4000x3000 into 1280x720 at 25 fps"
# A picture with detail everywhere: smoothed noise.
$PY - "$WORK/big.ppm" <<'PYEOF'
import sys
import numpy as np
rng = np.random.default_rng(7)
h, w = 3000, 4000
noise = rng.standard_normal((h, w))
f = np.fft.fft2(noise)
fy = np.fft.fftfreq(h)[:, None]
fx = np.fft.fftfreq(w)[None, :]
f *= np.exp(-(fx * fx + fy * fy) * 2000.0)
img = np.fft.ifft2(f).real
img = (img - img.min()) / (img.max() - img.min()) * 255
rgb = np.stack([img, 255 - img, np.roll(img, 500, axis=1)], axis=2).astype(np.uint8)
with open(sys.argv[1], "wb") as out:
    out.write(b"P6 %d %d 255\n" % (w, h))
    out.write(rgb.tobytes())
PYEOF
ffmpeg -v error -y -i "$WORK/big.ppm" -q:v 2 "$WORK/big.jpg"
# The view, 1600x900, moves 2400 pixels right in 250 frames: 9.64 picture
# pixels (7.71 frame pixels) a frame.
printf '#!reelwright-list 1\n#!fps 25\n#!size 1280x720\n%s 250 from=0,1000,1600,900 to=2400,1000,1600,900\n' "$WORK/big.jpg" > "$WORK/pan.rwlist"
"$CLI" make -o "$WORK/pan.avi" --codec ffv1 --quiet --list "$WORK/pan.rwlist"
ffmpeg -v error -y -loop 1 -i "$WORK/big.jpg" -vf "zoompan=z=2.5:x='2400*on/249':y=1000:d=250:s=1280x720:fps=25" \
  -frames:v 250 -c:v ffv1 "$WORK/zoompan.avi"
for movie in pan zoompan; do
  echo -n "$movie: "
  ffmpeg -v error -i "$WORK/$movie.avi" -f rawvideo -pix_fmt gray - | $PY bench/writer/phase_shift.py 1280 720 | tail -1
done

[ "$PHOTOS" = 0 ] && exit 0
echo "== $PHOTOS photos of 4000x3000 into 1280x720, 3 s each, 1 s cross-fades, 1.2x zoom"
args=() inputs=() graph="" last="[v0]"
for i in $(seq 1 "$PHOTOS"); do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=4000x3000:rate=1" -vf "hue=h=$((i * 9))" -frames:v 1 -q:v 3 "$WORK/photo$i.jpg"
  args+=("$WORK/photo$i.jpg:75")
  # ffmpeg's equivalent: each photo but the last shown for 4 s, zoomed, and
  # faded into the next over its last second, so that the movie lasts 3 s
  # a photo as ours does.
  inputs+=(-loop 1 -framerate 25 -t "$([ "$i" = "$PHOTOS" ] && echo 3 || echo 4)" -i "$WORK/photo$i.jpg")
  graph+="[$((i - 1)):v]scale=1280:720,zoompan=z='1+0.2*on/74':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=1280x720:fps=25,setpts=PTS-STARTPTS[v$((i - 1))];"
done
offset=0
for i in $(seq 1 $((PHOTOS - 1))); do
  offset=$((3 * i - 1))
  graph+="${last}[v$i]xfade=transition=fade:duration=1:offset=$offset[x$i];"
  last="[x$i]"
done
graph=${graph%;}
for codec in h264 raw; do
  if [ $codec = raw ]; then enc=(-c:v rawvideo -pix_fmt bgr24); else enc=(-c:v libx264 -preset veryfast -bf 0); fi
  for cores in 2 "$CORES"; do
    cpus="0-$((cores - 1))"
    ours=$(best taskset -c "$cpus" "$CLI" make -o "$WORK/show.avi" --fps 25 --size 1280x720 --codec $codec \
      --crossfade 1 --zoom 1.2 --quiet "${args[@]}")
    oursMem=$(peak_mb taskset -c "$cpus" "$CLI" make -o "$WORK/show.avi" --fps 25 --size 1280x720 --codec $codec \
      --crossfade 1 --zoom 1.2 --quiet "${args[@]}")
    theirs=$(best taskset -c "$cpus" ffmpeg -v error -y "${inputs[@]}" -filter_complex "$graph" -map "$last" "${enc[@]}" "$WORK/ff.avi")
    theirsMem=$(peak_mb taskset -c "$cpus" ffmpeg -v error -y "${inputs[@]}" -filter_complex "$graph" -map "$last" "${enc[@]}" "$WORK/ff.avi")
    echo "$codec, $cores cores: make ${ours} s ${oursMem} MB, ffmpeg ${theirs} s ${theirsMem} MB, time ratio $(ratio "$ours" "$theirs"), memory ratio $(ratio "$oursMem" "$theirsMem")"
    rm -f "$WORK/show.avi" "$WORK/ff.avi"
  done
done
