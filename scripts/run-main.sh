#!/usr/bin/env bash
# The main job: builds the host program Project with its component and
# registration tool, then starts it.
#
#   scripts/run-main.sh [PROJECT ARGUMENTS]
#
# With no arguments it runs `Project --demo`: the component registered in a
# private store, the stand-in AI service of tests/peers/ and one sipp call,
# whose log is printed before Project exits with the call's verdict. So a
# fresh machine sees a whole AI call. Given arguments (a settings file and
# options, see host/main.cpp) it runs Project with them. Without a display
# (DISPLAY unset or empty) Project runs --headless, its log on stdout.
# QUOR_JOBS sets the build's parallel jobs (all cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "${QUOR_JOBS:-$(nproc)}" --target Project QuorServerLumo quor_com_register
args=()
if [ -z "${DISPLAY:-}" ]; then
  args+=(--headless)
fi
if [ $# -eq 0 ]; then
  args+=(--demo)
fi
exec "$root/build/host/Project" "${args[@]}" "$@"
