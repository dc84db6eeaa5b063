#!/usr/bin/env bash
# Builds the tests (and the stand-in server and the fault run) with a
# sanitizer preset and runs them: asan = AddressSanitizer with
# UndefinedBehaviorSanitizer, over the whole shell (the Qt layer, its tests
# under Xvfb and the real TarnwickApp end to end included); tsan =
# ThreadSanitizer over the core (Qt is not built with it, and an uninstrumented
# Qt would only show races ThreadSanitizer cannot see the other half of). The
# first report of any process (test, re-executed child, stand-in server, the
# shell) fails the run.
#
#   scripts/test-sanitizers.sh asan|tsan
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: $0 asan|tsan}
jobs=${JOBS:-$(nproc)}
build=build-$preset

cmake --preset "$preset" -DTARNWICK_WERROR=ON >/dev/null
cmake --build --preset "$preset" -j "$jobs"

# Reports go to files as well as failing the process that made them, so one
# in a child whose exit status nobody reads still fails the run.
reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

# Tests left out, and why:
# - Monitor.RealTiming_*: the restart schedule (1 to 16 s) and the 20 s
#   listening time-out at their real values, nearly a minute of sleeping; the
#   same code runs here in the other Monitor tests with a faster timing.
exclude='^Monitor\.RealTiming_'
case $preset in
  asan)
    # The Qt tests and the end-to-end tests add settings of their own to
    # these (tests/CMakeLists.txt says which and why).
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
    ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$reports/tsan"
    # - LogTailProperty.*, UrlRobustness.*: single-threaded properties over
    #   many large inputs, minutes of instrumented arithmetic under TSan with
    #   no second thread for it to watch; they run in the default build and
    #   under ASan.
    exclude="$exclude|^LogTailProperty\\.|^UrlRobustness\\."
    ;;
  *)
    echo "unknown preset $preset" >&2
    exit 2
    ;;
esac

built=$SECONDS
status=0
ctest --preset "$preset" -j "$jobs" -E "$exclude" || status=$?
log="$build/Testing/Temporary/LastTest.log"
grep -h '^fault run:' "$log" || true
# The Qt tests share one process, one CTest test: its own results, one a line.
awk '/^"qt_shell" start time/ { on = 1 } /^"qt_shell" end time/ { on = 0 }
     on && /^\[ +(OK|FAILED) +\]/ { print "qt_shell: " $0 }' "$log"
echo "$preset: build $built s, tests $((SECONDS - built)) s"
shopt -s nullglob
found=("$reports"/*)
if [ "${#found[@]}" -gt 0 ]; then
  for report in "${found[@]}"; do
    echo "==== $report"
    cat "$report"
  done
  echo "$preset: ${#found[@]} sanitizer report(s)" >&2
  status=1
fi
exit "$status"
