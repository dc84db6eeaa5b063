#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: a format check (C++
# files and shell scripts), the default build and its tests (the fault run
# among them), everything again under AddressSanitizer+UndefinedBehaviorSanitizer
# (the Qt tests and the end-to-end tests included), the core tests and the
# fault run under ThreadSanitizer, a clang build of everything that checks the
# lock annotations, and every fuzz target for a bounded time. Every build
# treats warnings as errors. Prints the wall time of each stage.
#
# With 8 cores or more the two sanitizer stages and the fuzz stage run at the
# same time (much of their time is waiting: the fault run's cycles, the fuzz
# targets' fixed run time, the end-to-end tests' windows, single-threaded
# compiles), each sanitizer stage with half the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

timings=()
report() {
  echo "==== wall time per stage ($jobs cores)"
  printf '%s\n' "${timings[@]}"
  printf '%-24s %5d s\n' "total" "$SECONDS"
}
record() { timings+=("$(printf '%-24s %5d s%s' "$1" "$2" "${3:-}")"); }

# Runs one stage; on failure prints the times so far and stops.
stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "==== $name"
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    record "$name" $((SECONDS - start)) "  FAILED"
    report
    exit "$status"
  fi
  record "$name" $((SECONDS - start))
}

# Runs NAME COMMAND pairs at the same time, each into its own log; prints the
# end of a log whose command failed, and stops when any did.
concurrent_stages() {
  local logs group_start=$SECONDS
  logs=$(mktemp -d /tmp/tarnwick-test-logs-XXXXXX)
  local names=() pids=()
  while [ "$#" -gt 0 ]; do
    local name=$1 command=$2 log="$logs/${1//[^a-z0-9]/_}"
    shift 2
    echo "==== $name (at the same time as the others; log $log.log)"
    (
      start=$SECONDS
      status=0
      bash -c "$command" >"$log.log" 2>&1 || status=$?
      echo $((SECONDS - start)) >"$log.seconds"
      exit "$status"
    ) &
    names+=("$name")
    pids+=($!)
  done
  local failed=0 i
  for i in "${!names[@]}"; do
    local status=0 log="$logs/${names[$i]//[^a-z0-9]/_}"
    wait "${pids[$i]}" || status=$?
    local took
    took=$(cat "$log.seconds" 2>/dev/null || echo 0)
    if [ "$status" -ne 0 ]; then
      failed=1
      echo "==== ${names[$i]} FAILED; the end of $log.log:"
      tail -n 150 "$log.log"
      record "${names[$i]}" "$took" "  FAILED (concurrent)"
    else
      echo "==== ${names[$i]}: ok"
      grep -E 'tests passed|fuzz targets ok|^fuzz |^fault run:|^[a-z]+: build ' "$log.log" || true
      record "${names[$i]}" "$took" "  (concurrent)"
    fi
  done
  record "together" $((SECONDS - group_start))
  if [ "$failed" -ne 0 ]; then
    report
    exit 1
  fi
}

configure_default() { cmake --preset default -DTARNWICK_WERROR=ON >/dev/null; }
# Every shell script of the project: a .sh name or a shell on its first line.
shell_scripts() {
  git ls-files -z | while IFS= read -r -d '' file; do
    case $file in
      *.sh) printf '%s\0' "$file" ;;
      *) if [ -f "$file" ] && head -n 1 -- "$file" | grep -qE '^#!.*[/ ](ba)?sh( |$)'; then
        printf '%s\0' "$file"
      fi ;;
    esac
  done
}
# Every C++ file of the project as clang-format (.clang-format) would write
# it, and every shell script as shellcheck finds it (all its levels).
check_format() {
  git ls-files -z '*.cpp' '*.h' '*.mm' | xargs -0 clang-format --dry-run -Werror &&
    shell_scripts | xargs -0 shellcheck
}
# The lock annotations (-Wthread-safety) over every module, the Qt layer and
# the tests, with clang; built, not run: the other stages run the same code.
lock_check() { cmake --preset clang >/dev/null && cmake --build --preset clang -j "$jobs"; }

stage "dependencies" bash scripts/install-deps.sh
stage "format" check_format
stage "configure" configure_default
stage "build" cmake --build --preset default -j "$jobs"
stage "tests" ctest --preset default -j "$jobs"
# CTest keeps a passing test's output in its log only; the fault run's summary is worth seeing.
grep -h '^fault run:' build/Testing/Temporary/LastTest.log || true
# All compiling, so on its own with every core rather than beside the
# sanitizer stages, whose tests it would slow down.
stage "clang locks" lock_check
if [ "$jobs" -ge 8 ]; then
  half=$((jobs / 2))
  concurrent_stages \
    "asan+ubsan" "JOBS=$half bash scripts/test-sanitizers.sh asan" \
    "tsan" "JOBS=$half bash scripts/test-sanitizers.sh tsan" \
    "fuzz" "bash scripts/test-fuzz.sh 30"
else
  stage "asan+ubsan" bash scripts/test-sanitizers.sh asan
  stage "tsan" bash scripts/test-sanitizers.sh tsan
  stage "fuzz" bash scripts/test-fuzz.sh 30
fi
report
