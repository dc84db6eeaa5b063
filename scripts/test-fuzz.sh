#!/usr/bin/env bash
# Builds every fuzz target (fuzz/NAME_fuzz.cpp) with the `fuzz` preset (clang,
# which also checks the lock annotations) and runs each with fuzz/run.sh for a
# bounded time, all at once: the run time is wall time, so more targets in
# parallel cost no more time, only executions per target on few cores.
#
#   scripts/test-fuzz.sh [SECONDS]     (default 30 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake --preset fuzz -DTARNWICK_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}"
export FUZZ_OUT=${FUZZ_OUT:-$PWD/fuzz-out}
logs="$FUZZ_OUT/logs"
mkdir -p "$logs"

names=()
for target in fuzz/*_fuzz.cpp; do names+=("$(basename "$target" _fuzz.cpp)"); done

pids=()
for name in "${names[@]}"; do
  bash fuzz/run.sh "$seconds" "$name" >"$logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -1)
    echo "fuzz $name: ok, ${runs:-?} inputs in ${seconds} s"
  else
    failed+=("$name")
    echo "fuzz $name: FAILED" >&2
    grep -v '^"' "$logs/$name.log" | tail -40 >&2
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $FUZZ_OUT/artifacts)" >&2
  exit 1
fi
echo "all ${#names[@]} fuzz targets ok"
