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
# The Qt tests and the end-to-end tests (CTest labels qt and e2e).
qt_labels='^(qt|e2e)$'
asan_common="halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
case $preset in
  asan)
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
    core_options="$asan_common:detect_leaks=1:strict_string_checks=1"
    # The Qt layer's processes run the toolkit's and the web engine's
    # uninstrumented code, which the core's stricter checks misread:
    # - new_delete_type_mismatch: the web engine frees an 88-byte object of its
    #   own through a 24-byte type while it tears a page down (both the new and
    #   the delete inside libQt6WebEngineCore, on closing a window and at the
    #   end of a test), in every process that shows a page.
    # - strict_string_checks: libxkbcommon-x11 hands strndup a bounded buffer
    #   with no terminator at its end, as strndup allows, when the application
    #   connects to the display.
    # - detect_leaks: what the Qt tests' process still holds at its end was
    #   all allocated by the web engine, fontconfig, udev and Mesa's software
    #   GL driver; the shell itself ends by _exit, so there is no leak check in
    #   its processes to keep.
    qt_options="$asan_common:detect_leaks=0:new_delete_type_mismatch=0:strict_string_checks=0"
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

status=0
ASAN_OPTIONS=${core_options:-} ctest --preset "$preset" -j "$jobs" -E "$exclude" -LE "$qt_labels" ||
  status=$?
grep -h '^fault run:' "$build/Testing/Temporary/LastTest.log" || true
if [ "$preset" = asan ]; then
  echo "==== $preset: the Qt tests and the end-to-end tests"
  ASAN_OPTIONS=$qt_options ctest --preset "$preset" -j "$jobs" -E "$exclude" -L "$qt_labels" ||
    status=$?
  # The Qt tests share one process, one CTest test: its own results, one a line.
  awk '/^"qt_shell" start time/ { on = 1 } /^"qt_shell" end time/ { on = 0 }
       on && /^\[ +(OK|FAILED) +\]/ { print "qt_shell: " $0 }' \
    "$build/Testing/Temporary/LastTest.log"
fi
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
