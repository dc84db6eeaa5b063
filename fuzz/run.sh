#!/usr/bin/env bash
# Builds every fuzz/NAME_fuzz.cpp as a libFuzzer binary with ASan and UBSan and
# runs each one for a bounded time.
#
#   fuzz/run.sh [SECONDS] [NAME...]
#
# SECONDS is the run time of each target (default 30). With NAMEs only those
# targets run. A target may list the repo-relative .cpp files it needs, one per
# line, in fuzz/NAME.sources ('#' starts a comment), extra compiler or linker
# flags in fuzz/NAME.flags, seed inputs in fuzz/corpus/NAME/ and a libFuzzer
# dictionary in fuzz/NAME.dict. Every target gets src/ and tests/ on the
# include path and links ICU.
#
# Output goes to $FUZZ_OUT (default fuzz-out/ in the repository): bin/NAME,
# corpus/NAME (the seeds of fuzz/corpus/NAME plus what the run found) and
# artifacts/NAME/ (inputs that crashed, leaked or timed out). The exit status
# is non-zero when any target fails to build or finds a fault.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [NAME...]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
out="${FUZZ_OUT:-$repo/fuzz-out}"

# std::expected needs a clang with complete C++20 concepts (19 or newer on
# Debian 12's libstdc++); take the first one that compiles it.
pick_compiler() {
  local probe candidate
  probe="$(mktemp -d)"
  cat >"$probe/probe.cpp" <<'PROBE'
#include <cstddef>
#include <cstdint>
#include <expected>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {
  std::expected<std::size_t, int> e = size;
  return static_cast<int>(*e & 0);
}
PROBE
  for candidate in ${CXX_FUZZ:-} clang++-21 clang++-20 clang++-19 clang++; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    if "$candidate" -std=c++23 -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" \
        -o "$probe/probe" >/dev/null 2>&1; then
      rm -rf "$probe"
      echo "$candidate"
      return 0
    fi
  done
  rm -rf "$probe"
  return 1
}

if ! cxx="$(pick_compiler)"; then
  echo "no clang++ that builds libFuzzer targets with <expected>;" \
       "install clang-19 and libclang-rt-19-dev (scripts/install-deps.sh)" >&2
  exit 1
fi

# Readable stack traces: the symbolizer of the same LLVM when there is one.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in "llvm-symbolizer-${cxx##*clang++-}" llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null 2>&1; then
      export ASAN_SYMBOLIZER_PATH UBSAN_SYMBOLIZER_PATH
      ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v "$symbolizer")")"
      UBSAN_SYMBOLIZER_PATH="$ASAN_SYMBOLIZER_PATH"
      break
    fi
  done
fi

version="$(sed -n 's/^project(TarnwickApp VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
read -r -a icu_flags <<<"$(pkg-config --cflags --libs icu-uc icu-i18n)"

targets=()
if [ "$#" -gt 0 ]; then
  for name in "$@"; do targets+=("$repo/fuzz/${name}_fuzz.cpp"); done
else
  shopt -s nullglob
  targets=("$repo"/fuzz/*_fuzz.cpp)
  shopt -u nullglob
fi
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in $repo/fuzz" >&2
  exit 1
fi

# Non-empty lines of a list file, without '#' comments.
read_list() {
  [ -f "$1" ] || return 0
  sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$1" | grep -v '^$' || true
}

mkdir -p "$out/bin"
failed=()
for target in "${targets[@]}"; do
  name="$(basename "$target" _fuzz.cpp)"
  if [ ! -f "$target" ]; then
    echo "== $name: no such target $target" >&2
    failed+=("$name")
    continue
  fi

  sources=()
  while IFS= read -r src; do sources+=("$repo/$src"); done < <(read_list "$repo/fuzz/$name.sources")
  extra=()
  while IFS= read -r line; do
    read -r -a words <<<"$line"
    extra+=("${words[@]}")
  done < <(read_list "$repo/fuzz/$name.flags")

  echo "== $name: building with $cxx"
  if ! "$cxx" -std=c++23 -g -gdwarf-4 -O1 -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -I"$repo/src" -I"$repo/tests" -DTARNWICK_VERSION="\"$version\"" \
      "$target" "${sources[@]}" "${extra[@]}" "${icu_flags[@]}" -pthread \
      -o "$out/bin/$name"; then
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
  if ! "$out/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
echo "all fuzz targets ok: ${#targets[@]}"
