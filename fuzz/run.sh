#!/usr/bin/env bash
# Runs the libFuzzer targets that CMake built (the `fuzz` preset), each for a
# bounded time.
#
#   fuzz/run.sh [SECONDS] [NAME...]
#
# Build them first: cmake --preset fuzz && cmake --build --preset fuzz
# (scripts/test-fuzz.sh does both, then runs every target at once).
#
# SECONDS is the run time of each target (default 30). With NAMEs only those
# targets run, else every fuzz/NAME_fuzz.cpp. Seed inputs come from
# fuzz/corpus/NAME/ and a dictionary from fuzz/NAME.dict when there is one.
# The binaries are read from $FUZZ_BUILD/bin (default build-fuzz/bin).
#
# Output goes to $FUZZ_OUT (default fuzz-out/ in the repository): corpus/NAME
# (what the run found; the seeds are only read) and artifacts/NAME/ (inputs
# that crashed, leaked or timed out). The exit status is non-zero when a
# target is missing or finds a fault.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [NAME...]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
bin="${FUZZ_BUILD:-$repo/build-fuzz}/bin"
out="${FUZZ_OUT:-$repo/fuzz-out}"

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for target in "$repo"/fuzz/*_fuzz.cpp; do names+=("$(basename "$target" _fuzz.cpp)"); done
fi

# Readable stack traces: the symbolizer of the LLVM that built the targets.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in llvm-symbolizer-19 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null 2>&1; then
      export ASAN_SYMBOLIZER_PATH UBSAN_SYMBOLIZER_PATH
      ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v "$symbolizer")")"
      UBSAN_SYMBOLIZER_PATH="$ASAN_SYMBOLIZER_PATH"
      break
    fi
  done
fi

failed=()
for name in "${names[@]}"; do
  if [ ! -x "$bin/${name}_fuzz" ]; then
    echo "== $name: no binary $bin/${name}_fuzz (build the fuzz preset first)" >&2
    failed+=("$name")
    continue
  fi
  corpus="$out/corpus/$name"
  artifacts="$out/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$repo/fuzz/corpus/$name" ] && seeds=("$repo/fuzz/corpus/$name")
  dict=()
  [ -f "$repo/fuzz/$name.dict" ] && dict=(-dict="$repo/fuzz/$name.dict")

  echo "== $name: fuzzing for ${seconds}s"
  # The first corpus folder is where new inputs go: the output one, never the seeds.
  if ! "$bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$corpus" "${seeds[@]}"; then
    echo "== $name: FAILED (inputs in $artifacts)" >&2
    failed+=("$name")
    continue
  fi
  echo "== $name: ok"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ok: ${#names[@]}"
