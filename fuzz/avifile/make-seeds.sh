#!/usr/bin/env bash
# Makes a small seed corpus for fuzz_avi_reader in the folder given (AVIs
# and WAVs from ffmpeg in the layouts the reader knows).
# Usage: fuzz/avifile/make-seeds.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make-seeds.sh OUT_DIR}
mkdir -p "$out"
ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i testsrc=size=4x3:rate=5 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 "$out/bgr24.avi"
ff -f lavfi -i testsrc=size=5x2:rate=5 -frames:v 2 -c:v rawvideo -pix_fmt pal8 "$out/pal8.avi"
ff -f lavfi -i testsrc=size=3x3:rate=5 -f lavfi -i sine=sample_rate=8000 -frames:v 2 -t 0.4 \
   -c:v rawvideo -pix_fmt rgb555le -c:a pcm_u8 "$out/rgb555_u8.avi"
ff -f lavfi -i testsrc=size=4x4:rate=5 -frames:v 2 -c:v msvideo1 "$out/msvideo1.avi"
ff -f lavfi -i sine=sample_rate=8000 -t 0.01 -c:a pcm_s16le "$out/s16.wav"
ff -f lavfi -i sine=sample_rate=8000 -t 0.01 -c:a pcm_s24le "$out/s24_extensible.wav"
ff -f lavfi -i sine=sample_rate=8000 -t 0.01 -c:a pcm_f32le "$out/f32.wav"
