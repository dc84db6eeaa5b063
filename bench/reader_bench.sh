#!/usr/bin/env bash
# Compares the server-output reader's copy rate with cat's on the same bytes.
#   bench/reader_bench.sh [build-dir] [--megabytes N] [--rounds R] [--dir DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
[ $# -gt 0 ] && shift
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target reader_bench >/dev/null
exec "$build/bin/reader_bench" --megabytes 256 "$@"
