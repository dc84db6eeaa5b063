#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the default build and
# its tests (the fault run among them), the core tests and the fault run under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, and
# every fuzz target for a bounded time. Prints the wall time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export JOBS=$jobs

timings=()
report() {
  echo "==== wall time per stage ($jobs cores)"
  printf '%s\n' "${timings[@]}"
  printf '%-24s %5d s\n' "total" "$SECONDS"
}
# Runs one stage; on failure prints the times so far and stops.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==== $name"
  local status=0
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    timings+=("$(printf '%-24s %5d s  FAILED' "$name" $((SECONDS - start)))")
    report
    exit "$status"
  fi
  timings+=("$(printf '%-24s %5d s' "$name" $((SECONDS - start)))")
}

configure_default() { cmake --preset default -DTARNWICK_WERROR=ON >/dev/null; }

stage "dependencies" bash scripts/install-deps.sh
stage "configure" configure_default
stage "build" cmake --build --preset default -j "$jobs"
stage "tests" ctest --preset default -j "$jobs"
stage "asan+ubsan" bash scripts/test-sanitizers.sh asan
stage "tsan" bash scripts/test-sanitizers.sh tsan
stage "fuzz" bash scripts/test-fuzz.sh 30
report
