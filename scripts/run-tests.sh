#!/usr/bin/env bash
# Builds the project and runs every test: the plain build with all tests, then
# an ASan/UBSan build of the unit tests, a TSan build of the threading tests and
# a bounded libFuzzer run of every fuzz target. QUOR_STAGES picks stages
# (default "main asan tsan fuzz").
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Builds use every core. Most peer tests of the plain stage wait on their
# peers' timers, so ctest runs four of them per core there (sixteen at most)
# and two per core in the sanitizer stages; each fuzzer keeps a core for its bounded time, so
# that it gets as many runs as before.
stages=${QUOR_STAGES:-"main asan tsan fuzz"}
status=0
summary=""
details=""
total_pass=0
total_fail=0
times=""
run_start=$EPOCHREALTIME

secs_since() {   # wall seconds since a $EPOCHREALTIME value, one decimal
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

declare -A built   # build dirs this run has made: ok or failed

run_stage() {   # name, build dir, ctest label args, build target, ctest jobs, cmake args...
  local name=$1 dir=$2 labels=$3 target=$4 test_jobs=$5; shift 5
  echo "=== stage $name ==="
  local t0 t_conf t_build t_test
  t0=$EPOCHREALTIME
  # A stage that shares its build with an earlier one of this run (the same
  # folder and settings) only runs its tests.
  if [ "${built[$dir]:-}" = failed ]; then
    summary+="$name: build failed (shared with an earlier stage)"$'\n'; status=1
    times+="time $name: build failed earlier"$'\n'; return
  elif [ "${built[$dir]:-}" = ok ]; then
    t_conf=0.0 t_build=0.0
  else
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
      cat "$dir.configure.log"; summary+="$name: configure failed"$'\n'; status=1; built[$dir]=failed
      times+="time $name: configure failed after $(secs_since "$t0")s"$'\n'; return
    fi
    t_conf=$(secs_since "$t0"); t0=$EPOCHREALTIME
    if ! cmake --build "$dir" -j "$jobs" --target "$target"; then
      summary+="$name: build failed"$'\n'; status=1; built[$dir]=failed
      times+="time $name: configure ${t_conf}s build failed after $(secs_since "$t0")s"$'\n'; return
    fi
    t_build=$(secs_since "$t0"); built[$dir]=ok
  fi
  t0=$EPOCHREALTIME
  local out
  out=$(cd "$dir" && ctest -j "$test_jobs" --output-on-failure --timeout 900 $labels 2>&1)
  local rc=$?
  t_test=$(secs_since "$t0")
  echo "$out"
  local line
  line=$(echo "$out" | grep -E 'tests passed|No tests were found' | tail -1)
  summary+="$name: $line"$'\n'
  # Wall seconds of each phase, so a run shows which stage grew.
  local t_line="time $name: configure ${t_conf}s build ${t_build}s ctest ${t_test}s tests $(echo "$line" | grep -oE '[0-9]+$' || echo 0)"
  echo "$t_line"
  times+="$t_line"$'\n'
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_fail=$((total_fail + BASH_REMATCH[1]))
    total_pass=$((total_pass + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  if [ $rc -ne 0 ]; then
    status=1
    # CI shows only the end of the log: repeat what identifies each failure
    # there, with the first lines of what it said (a peer's log is cut short:
    # the whole is above), and for the fuzzers the reproducer itself.
    details+="--- $name failures ---"$'\n'
    details+=$(echo "$out" | grep -E '^\s+[0-9]+ - |SUMMARY: |Test unit written to' | tail -40)$'\n'
    details+=$(echo "$out" | awk '/Failure$/ { n = 12 } n > 0 { print substr($0, 1, 200); n-- }' | head -c 6000)$'\n'
    local f
    for f in "$dir"/tests/*/*-artifacts/* "$dir"/tests/*/*/*-artifacts/*; do
      [ -f "$f" ] || continue
      details+="$f (base64): $(head -c 3000 "$f" | base64 -w0)"$'\n'
    done
  fi
}

# The ASan/UBSan unit tests and the fuzzers share one clang build, every
# object instrumented for ASan, UBSan and fuzzing coverage: the libraries are
# compiled once for both stages, and clang compiles the instrumented tests in
# well under g++'s time. Every build compiles the tests' own sources at -O0
# (the libraries under test and the fuzz targets keep the build type's -O2):
# that halves the instrumented tests' compile time.
san_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_DEBUG_INFO=line -DQUOR_FUZZ=ON -DQUOR_ONLY_LABEL=unit
           -DQUOR_BENCH=OFF -DQUOR_TEST_OPTIMIZE=-O0 -DQUOR_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
mkdir -p "$root/build-ci"
for s in $stages; do
  case $s in
    main) run_stage main "$root/build-ci/main" "" all $(( jobs * 4 < 16 ? jobs * 4 : 16 )) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_DEBUG_INFO=none -DQUOR_TEST_OPTIMIZE=-O0 -DQUOR_WERROR=ON ;;
    asan) run_stage asan "$root/build-ci/san" "-L unit" quor_checks $((jobs * 2)) "${san_build[@]}" ;;
    tsan) run_stage tsan "$root/build-ci/tsan" "-L tsan" quor_checks $((jobs * 2)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_DEBUG_INFO=line -DQUOR_SANITIZE=thread -DQUOR_BENCH=OFF -DQUOR_ONLY_LABEL=tsan -DQUOR_TEST_OPTIMIZE=-O0 -DQUOR_WERROR=ON ;;
    fuzz) run_stage fuzz "$root/build-ci/san" "-L fuzz" quor_checks "$jobs" "${san_build[@]}" ;;
    *) echo "unknown stage $s"; status=1 ;;
  esac
done
[ -z "$details" ] || printf "=== failure details ===\n%s" "$details"
echo "=== summary ==="
printf "%s" "$summary"
echo "ctest: $total_pass passed, $total_fail failed"
printf "%s" "$times"
echo "time total: $(secs_since "$run_start")s on $(nproc) cores"
exit $status
