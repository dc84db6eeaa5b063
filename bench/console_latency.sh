#!/bin/sh
# Builds and runs the console latency benchmark: ten starts of the real
# TarnwickApp on a private Xvfb display, the stand-in server answering at once.
# Usage: bench/console_latency.sh [build-dir] [runs]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
runs=${2:-10}
cmake --build "$build" --target console_latency
exec "$build/bin/console_latency" "$runs"
