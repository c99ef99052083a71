#!/usr/bin/env bash
# The main job. The host program is not built yet, so this builds everything and
# runs the fastest smoke tests (CTest label "smoke").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$(nproc)"
cd "$root/build" && ctest -L smoke --output-on-failure
