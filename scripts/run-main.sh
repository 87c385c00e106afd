#!/usr/bin/env bash
# Builds the program from nothing and runs its main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
./build/korvane_ruro --help
