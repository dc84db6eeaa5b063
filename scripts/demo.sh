#!/usr/bin/env bash
# Builds the shell and starts it on the stand-in server, as a new user would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target TarnwickApp fake_tarnwick
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# The shell finds the server on PATH, as it would find one installed there.
export PATH="$PWD/build/demo:$PATH"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting the shell on a private X display (screenshots with: DISPLAY=\$DISPLAY import -window root shot.png)"
  exec tests/run-under-xvfb.sh build/bin/TarnwickApp "$@"
fi
exec build/bin/TarnwickApp "$@"
