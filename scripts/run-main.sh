#!/usr/bin/env bash
# Builds the program from nothing and runs its main job: a short synthetic
# 4608x3072 sample clip exported headless to a CinemaDNG sequence, an H.264
# MP4 and an H.265 MOV, and one frame of it rendered headless to a PNG.
#
#   KORVANE_SAMPLE_DIR  where the sample and its outputs go (default: sample-output/)
#   KORVANE_SAMPLE_FRAMES  frames of the sample clip (default: 6)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# The sample clip is written by the test-only clip writer, so the test tree
# is configured too; only the program and the writer are built.
jobs="${KORVANE_BUILD_JOBS:-$(nproc)}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=OFF
cmake --build "$root/build" -j "$jobs" --target korvane_ruro krvc_sample_clip

program="$root/build/korvane_ruro"
writer="$root/build/tests/helpers/krvc_sample_clip"
samples="${KORVANE_SAMPLE_DIR:-$root/sample-output}"
frames="${KORVANE_SAMPLE_FRAMES:-6}"
log="$samples/korvane.log"

# A fresh run: only what an earlier run of this script left is removed.
mkdir -p "$samples"
rm -rf "$samples/sample.krvc" "$samples/dng" "$samples/h264-mp4" "$samples/h265-mov" \
  "$samples/frame.png" "$samples"/korvane*.log "$samples/stderr.txt"
mkdir -p "$samples/dng" "$samples/h264-mp4" "$samples/h265-mov"

# The headless modes need no display server: they develop frames in OpenGL
# contexts of their own (EGL on Mesa's surfaceless platform).
# Their log goes to the log file; what the libraries print on the console is
# kept in stderr.txt.
headless() {
  KORVANE_LOG_FILE="$log" "$program" "$@" 2>>"$samples/stderr.txt"
}

echo "== Writing a ${frames}-frame 4608x3072 sample clip"
"$writer" -- "$samples/sample.krvc" "$frames"

failed=0
export_to() {
  local format="$1" folder="$2"
  echo "== Headless export: --format $format"
  if headless --headless-export --input "$samples/sample.krvc" --out "$samples/$folder" --format "$format"; then
    echo "   done: $samples/$folder"
  else
    echo "   FAILED (exit $?); the reason is in the log ($log)" >&2
    failed=1
  fi
}
export_to dng dng
export_to h264 h264-mp4
export_to h265-mov h265-mov

echo "== Headless render of frame 2 to PNG"
render_status=0
headless --headless-render --input "$samples/sample.krvc" --frame 2 --render-output "$samples/frame.png" \
  || render_status=$?
if [ "$render_status" -eq 0 ] && [ -s "$samples/frame.png" ]; then
  echo "   done: $samples/frame.png"
else
  echo "   The headless render did not produce $samples/frame.png (exit $render_status);" \
       "its reason is in the log." >&2
fi

first() { find "$1" -name "$2" | sort | head -n 1 || true; }
shown() { if [ -n "$1" ]; then echo "$1"; else echo "(none)"; fi; }
echo
echo "Sample clip:       $samples/sample.krvc"
sequence="$(first "$samples/dng" 'manifest.txt')"
echo "CinemaDNG frames:  $(find "$samples/dng" -name '*.DNG' | wc -l) in $(shown "${sequence%/manifest.txt}")"
echo "H.264 MP4:         $(shown "$(first "$samples/h264-mp4" '*.mp4')")"
echo "H.265 MOV:         $(shown "$(first "$samples/h265-mov" '*.mov')")"
if [ -s "$samples/frame.png" ]; then
  echo "Rendered frame:    $samples/frame.png"
else
  echo "Rendered frame:    (none)"
fi
echo "Log (headless runs log to this file only): $log"
echo "  e.g. grep -e HeadlessExportRunner -e EXPORT_ACTUAL_FPS \"$log\""
if [ "$failed" -ne 0 ]; then
  echo "At least one export failed." >&2
  exit 1
fi
