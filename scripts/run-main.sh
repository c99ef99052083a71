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
# options, see host/main.cpp) it first registers the freshly built component
# for the current user unless the registration store already has it (one
# line says so; a registration that fails stops the script with its reason),
# then runs Project with them. Without a display (DISPLAY unset or empty)
# Project runs --headless, its log on stdout.
# QUOR_JOBS sets the build's parallel jobs (all cores by default).
# QUOR_PREBUILT=DIR uses the build in DIR as it stands, without configuring
# or building (a test of the script, or a build made with other settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUOR_PREBUILT:-$root/build}
if [ -z "${QUOR_PREBUILT:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "${QUOR_JOBS:-$(nproc)}" --target Project QuorServerLumo quor_com_register
fi
args=()
if [ -z "${DISPLAY:-}" ]; then
  args+=(--headless)
fi
if [ $# -eq 0 ]; then
  args+=(--demo)
else
  # Project finds the component through the registration store; the demo
  # registers into a private one, a real run into the current user's.
  module=$build/com/QuorServerLumo.so
  tool=$build/com/quor_com_register
  status=0
  query=$("$tool" --query "$module" 2>&1) || status=$?
  if [ "$status" -eq 1 ]; then
    if ! out=$("$tool" --user "$module" 2>&1); then
      echo "run-main.sh: registering $module for the current user failed: $out" >&2
      exit 1
    fi
    echo "run-main.sh: registered $module for the current user (quor_com_register --user)"
  elif [ "$status" -ne 0 ]; then
    echo "run-main.sh: cannot tell whether $module is registered: $query" >&2
    exit 1
  fi
fi
exec "$build/host/Project" "${args[@]}" "$@"
