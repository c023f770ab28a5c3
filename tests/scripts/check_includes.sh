#!/usr/bin/env bash
# scripts/check-includes passes on the video-file library as it is and
# fails, naming the file, on each kind of fault planted in a copy of it: an
# include from a layer above, Qt outside DrawDib, a file in no layer.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CHECK="$ROOT/scripts/check-includes"
WORK=$(mktemp -d /tmp/reelwright-includes-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

"$CHECK" || { echo "FAIL: platform/avifile has includes that look up" >&2; exit 1; }

# Each case: the file to change, the line added to it, what the report names.
cases=(
  'StreamData.h|#include "AviFile.h"|StreamData.h:'
  'FileIO.cpp|#include "Handles.h"|FileIO.cpp:'
  'AviTypes.h|#include "FileIO.h"|AviTypes.h:'
  'FrameDecoder.cpp|#include <QImage>|includes Qt'
  'Newcomer.h|#pragma once|Newcomer.h: in no layer'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expect <<<"$c"
  rm -rf "$WORK/avifile"
  cp -r "$ROOT/platform/avifile" "$WORK/avifile"
  echo "$line" >>"$WORK/avifile/$file"
  if out=$("$CHECK" "$WORK/avifile" 2>&1); then
    echo "FAIL: '$line' in $file passed the check" >&2
    exit 1
  fi
  grep -qF "$expect" <<<"$out" || { echo "FAIL: '$line' in $file: the report says: $out" >&2; exit 1; }
done
echo PASS
