#!/usr/bin/env bash
# Times the README's test command the way CI meets it: a fresh clone of one
# commit, no build folder, no compiler cache, optionally pinned to some cores
# (taskset), and prints the wall time of each stage's configure, build and
# ctest, the tests each stage counted, and the total.
#
#   scripts/ci-stage-times.sh [--cores LIST] [--work DIR] [--deps] [COMMIT]
#
#   --cores LIST  run under `taskset -c LIST` (e.g. 0,1: nproc then says 2)
#   --work DIR    scratch folder for the clone (default /tmp/quor-ci-times);
#                 the clone goes to DIR/<commit>, and DIR/shared and
#                 DIR/.library point at the folders beside this checkout so
#                 the clone sees the same ../shared as a worktree does
#   --deps        also run scripts/install-deps.sh first and time it
#   COMMIT        what to clone (default HEAD of this checkout)
#
# The full log goes to DIR/<commit>.log; the time lines of run-tests.sh are
# printed at the end. QUOR_STAGES passes through to limit the stages.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores="" work=/tmp/quor-ci-times deps=0 commit=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --deps) deps=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) commit=$1; shift ;;
  esac
done
sha=$(git -C "$here" rev-parse --verify "$commit^{commit}") || exit 2
short=${sha:0:7}
mkdir -p "$work"
work=$(cd "$work" && pwd)
case $work/ in "$here"/*) echo "the scratch folder must lie outside $here"; exit 2 ;; esac
for side in shared .library; do
  if [ -e "$here/../$side" ] && [ ! -e "$work/$side" ]; then
    ln -s "$(cd "$here/../$side" && pwd)" "$work/$side"
  fi
done
clone=$work/$short
log=$work/$short.log
rm -rf "$clone"
git clone -q --no-checkout "$(git -C "$here" rev-parse --path-format=absolute --git-common-dir)" "$clone" || exit 2
git -C "$clone" checkout -q --detach "$sha" || exit 2

pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")
{
  echo "commit $sha, cores ${cores:-all} ($("${pin[@]}" nproc) seen), $(date -u '+%F %T') UTC"
  if [ $deps = 1 ]; then
    t0=$EPOCHREALTIME
    "${pin[@]}" "$clone/scripts/install-deps.sh" || echo "install-deps failed"
    echo "time install-deps: $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')s"
  fi
  t0=$EPOCHREALTIME
  (cd "$clone" && env -u CCACHE_DIR "${pin[@]}" ./scripts/run-tests.sh)
  rc=$?
  echo "run-tests.sh exit $rc, wall $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')s"
} >"$log" 2>&1
rc=$(sed -n 's/^run-tests.sh exit \([0-9]*\).*/\1/p' "$log")
echo "log: $log"
grep -E '^(commit |time |run-tests.sh exit|ctest: )|^[a-z]+: .*(tests passed|failed)' "$log"
exit "${rc:-1}"
