#!/usr/bin/env bash
# Makes seeds for fuzz_movie_reader in the folder given: small MP4, MKV and
# WebM files from ffmpeg (a zero byte before each: the movie mode), and a
# packet list with B-frames and a discarded lead-in (the index mode).
# Usage: fuzz/avifile/make-movie-seeds.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make-movie-seeds.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=(-f lavfi -i testsrc2=size=32x24:rate=10:duration=0.6 -f lavfi -i sine=sample_rate=8000:duration=0.6)
ffmpeg -v error -y "${src[@]}" -c:v libx264 -bf 2 -g 4 -c:a aac "$work/h264.mp4"
ffmpeg -v error -y "${src[@]}" -c:v libvpx-vp9 -c:a libopus "$work/vp9.webm"
ffmpeg -v error -y "${src[@]}" -c:v mjpeg -c:a flac "$work/mjpeg.mkv"
for f in "$work"/*; do
  { printf '\0'; cat "$f"; } >"$out/$(basename "$f").seed"
done
python3 - "$out/index.seed" <<'PY'
import struct, sys
packets = [(-2, 3), (1, 0), (-1, 2), (0, 0), (4, 1), (3, 0), (0, 4)]
open(sys.argv[1], 'wb').write(b'\x01' + b''.join(struct.pack('<qB', t, f) for t, f in packets))
PY
