#!/usr/bin/env bash
# Builds the program from nothing and runs its main job: a short synthetic
# 4608x3072 sample clip exported headless to a CinemaDNG sequence, an H.264
# MP4 and an H.265 MOV, and one frame of it rendered headless to a PNG.
# Exits 1, naming the steps, when a step fails or an output is missing.
#
#   KORVANE_SAMPLE_DIR  where the sample and its outputs go (default: sample-output/)
#   KORVANE_SAMPLE_FRAMES  frames of the sample clip (default: 6)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

# The sample clip is written by the test-only clip writer, so the build is
# configured as the test suite's (scripts/release-options.sh); only the
# program and the writer are built.
source "$root/scripts/release-options.sh"
jobs="${KORVANE_BUILD_JOBS:-$(nproc)}"
cmake -S "$root" -B "$root/build" -G Ninja "${release_options[@]}"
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

# Each step that fails is named at the end, and the script then exits 1.
failed=()
fail() { failed+=("$1"); echo "   FAILED: $1" >&2; }

echo "== Writing a ${frames}-frame 4608x3072 sample clip"
"$writer" -- "$samples/sample.krvc" "$frames" || fail "sample clip (exit $?)"

export_to() {
  local format="$1" folder="$2" status=0
  echo "== Headless export: --format $format"
  headless --headless-export --input "$samples/sample.krvc" --out "$samples/$folder" --format "$format" \
    || status=$?
  if [ "$status" -eq 0 ]; then
    echo "   done: $samples/$folder"
  else
    fail "export --format $format (exit $status; the reason is in the log)"
  fi
}
export_to dng dng
export_to h264 h264-mp4
export_to h265-mov h265-mov

echo "== Headless render of frame 2 to PNG"
render_status=0
headless --headless-render --input "$samples/sample.krvc" --frame 2 --render-output "$samples/frame.png" \
  || render_status=$?
if [ "$render_status" -eq 0 ]; then
  echo "   done: $samples/frame.png"
else
  fail "render of frame 2 (exit $render_status; the reason is in the log)"
fi

first() { find "$1" -name "$2" | sort | head -n 1 || true; }
shown() { if [ -n "$1" ]; then echo "$1"; else echo "(none)"; fi; }
# Width and height from a PNG's header, "WxH" (empty when it is no PNG).
png_size() {
  [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || return 0
  local b
  read -r -a b <<<"$(od -An -tu1 -j16 -N8 "$1")"
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

sequence="$(first "$samples/dng" 'manifest.txt')"
dng_count="$(find "$samples/dng" -name '*.DNG' | wc -l)"
mp4="$(first "$samples/h264-mp4" '*.mp4')"
mov="$(first "$samples/h265-mov" '*.mov')"
png=""
if [ -s "$samples/frame.png" ]; then png="$(png_size "$samples/frame.png")"; fi

echo
echo "Sample clip:       $samples/sample.krvc"
echo "CinemaDNG frames:  $dng_count in $(shown "${sequence%/manifest.txt}")"
echo "H.264 MP4:         $(shown "$mp4")"
echo "H.265 MOV:         $(shown "$mov")"
if [ -n "$png" ]; then
  echo "Rendered frame:    $samples/frame.png ($png)"
else
  echo "Rendered frame:    (none)"
fi
echo "Log (headless runs log to this file only): $log"
echo "  e.g. grep -e HeadlessExportRunner -e EXPORT_ACTUAL_FPS \"$log\""

# Every output is there as the steps promised, whatever their exit codes said.
[ -n "$sequence" ] && [ "$dng_count" -eq "$frames" ] \
  || fail "CinemaDNG sequence: $dng_count of $frames frames$([ -n "$sequence" ] || echo ', no manifest.txt')"
[ -s "$mp4" ] || fail "H.264 MP4: no file"
[ -s "$mov" ] || fail "H.265 MOV: no file"
[ "$png" = "4608x3072" ] || fail "rendered frame: $([ -n "$png" ] && echo "$png, not 4608x3072" || echo "no PNG")"

if [ "${#failed[@]}" -ne 0 ]; then
  echo >&2
  echo "The main job failed (${#failed[@]} step(s)):" >&2
  printf '  - %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "The main job finished: every step succeeded."
