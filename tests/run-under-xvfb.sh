#!/usr/bin/env bash
# Runs a command on a private X display of its own (safe to run several at once).
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QT_QPA_PLATFORM=xcb
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/fd" 2>"$dir/xvfb.log" &
xvfb=$!
read -r display <"$dir/fd"
export DISPLAY=":$display"
"$@"
