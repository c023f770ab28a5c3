#!/usr/bin/env bash
# Makes seeds for fuzz_codec_decoder in the folder given: short movies from
# ffmpeg's encoders, repacked into the target's input layout (see
# fuzz_codec_decoder.cpp).
# Usage: fuzz/avifile/make-codec-seeds.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make-codec-seeds.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=10 -frames:v 6 "$@"; }
# Each movie is named after its codec's index in kCodecs.
ff -c:v mjpeg "$work/0.avi"
ff -c:v mpeg4 -bf 2 -g 4 "$work/1.avi"
ff -c:v libx264 -bf 2 -g 4 -pix_fmt yuv420p "$work/4.avi"
ff -c:v cinepak "$work/6.avi"
ff -c:v msvideo1 "$work/7.avi"
ff -c:v msmpeg4 "$work/9.avi"
# Repacks each movie: header, the format's bytes after its first 40, and
# every 00dc chunk with its idx1 key flag.
for movie in "$work"/*.avi; do
  python3 - "$movie" "$out/$(basename "$movie" .avi).seed" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
codec = int(sys.argv[1].rsplit('/', 1)[1].split('.')[0])
strf = data.index(b'strf')
size = struct.unpack_from('<I', data, strf + 4)[0]
fmt = data[strf + 8:strf + 8 + size]
w, h = struct.unpack_from('<ii', fmt, 4)
movi = data.index(b'movi')
idx = data.index(b'idx1', movi)
keys = []
count = struct.unpack_from('<I', data, idx + 4)[0] // 16
for i in range(count):
    cid, flags = struct.unpack_from('<4sI', data, idx + 8 + 16 * i)
    if cid == b'00dc':
        keys.append(bool(flags & 0x10))
samples = []
pos = movi + 4
while pos + 8 <= idx:
    cid, n = struct.unpack_from('<4sI', data, pos)
    if cid == b'00dc':
        samples.append(data[pos + 8:pos + 8 + n])
    pos += 8 + n + (n & 1)
extra = fmt[40:]
bits = struct.unpack_from('<H', fmt, 14)[0]
blob = bytes([codec, {24: 0, 16: 2, 8: 4, 12: 6}.get(bits, 0), w - 1, abs(h) - 1]) + struct.pack('<H', len(extra)) + extra
for key, s in zip(keys, samples):
    if len(s) < 0x8000:
        blob += struct.pack('<H', len(s) | (0x8000 if key else 0)) + s
open(sys.argv[2], 'wb').write(blob)
PY
done
