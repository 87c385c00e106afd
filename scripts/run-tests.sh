#!/usr/bin/env bash
# The whole test suite from nothing: packages, a release build with every
# test (GL tests under one X server), then a sanitizer build that runs them
# again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
jobs="${KORVANE_TEST_JOBS:-$(nproc)}"

# The release pass builds plain (scripts/release-options.sh, the main job's
# configuration too, so after the main job only the tests and benchmarks are
# left to build): every file is compiled on its own there. The sanitizer
# pass batches its sources and precompiles the common headers (unity build),
# which roughly halves its compile time.
source "$root/scripts/release-options.sh"
fast=(-DKORVANE_PCH=ON -DKORVANE_UNITY=ON)

bash scripts/build.sh build "${release_options[@]}"
# -noreset: without it the server resets whenever its last client leaves and
# refuses the next test program that connects during the reset.
on_display() {
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
}
# Every test runs once, and any failure fails the suite: a re-run would hide
# a race that fails one run in three, a hang or a sanitizer report. Only the
# window tests (label "window") are run once more when they fail: on the
# shared server without a window manager a window now and then loses the
# keyboard focus, a failure the second run does not repeat; a fault that
# shows every time fails both runs. Each test that needed its second run is
# named in a "needed a second run:" line after that pass.
# The headless export and render tests run the program with DISPLAY unset:
# those modes need no X server.
release_failed=0
on_display ctest --test-dir build --output-on-failure --no-tests=error -LE window -j "$jobs" \
  || release_failed=1
window_log="$root/build/window-tests.log"
on_display ctest --test-dir build --output-on-failure --no-tests=error -L window --repeat until-pass:2 \
  -j "$jobs" 2>&1 | tee "$window_log" || release_failed=1
# A test with a failed run ("Test #N: NAME ....***Failed") and a passed one.
awk '
  match($0, /Test +#[0-9]+: [^ ]+ /) {
    name = substr($0, RSTART, RLENGTH)
    sub(/^Test +#[0-9]+: /, "", name)
    sub(/ $/, "", name)
    if (index($0, "***") > 0) failed[name] = 1
    else if ($0 ~ / Passed +[0-9.]+ sec/) passed[name] = 1
  }
  END { for (name in failed) if (name in passed) print "needed a second run: " name }
' "$window_log" | sort
if [ "$release_failed" != 0 ]; then
  exit 1
fi

if [ "${KORVANE_SKIP_SANITIZE:-0}" != "1" ]; then
  # Every test program but the benchmarks, the widget, window and GL ones on
  # an X server set up as for the release pass. Leak detection is off: Mesa
  # and fontconfig keep allocations for the life of the process.
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_TESTS=ON \
    -DKORVANE_BUILD_BENCH=OFF "${fast[@]}" \
    -DKORVANE_DEBUG_LEVEL=1
  # Left out for time: the GL programs that render and encode whole clips
  # in child processes (headless modes, video export), most of the GL test
  # time with no widget code. An empty KORVANE_SANITIZE_EXCLUDE runs them
  # too.
  exclude="${KORVANE_SANITIZE_EXCLUDE-^gltest_app_export_(headless|video)\.}"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    on_display ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" \
    ${exclude:+-E "$exclude"}
fi
