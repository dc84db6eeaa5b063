#!/usr/bin/env bash
# Builds the shell and starts it on the stand-in server, as a new user would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target TarnwickApp fake_tarnwick
# Qt WebEngine will not start as root with its sandbox on; real users are not root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# The shell finds the server on PATH, as it would find one installed there.
export PATH="$PWD/build/demo:$PATH"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/TarnwickApp "$@"
fi
# No display: run on a private X display and show what it looks like in a screenshot.
shot="$PWD/build/demo-screenshot.png"
echo "no display: starting the shell on a private X display; a screenshot goes to $shot (Ctrl-C ends it)"
# The inner script's own "$@" and $app expand when it runs, not here.
# shellcheck disable=SC2016
exec tests/run-under-xvfb.sh bash -c '
  build/bin/TarnwickApp "$@" & app=$!
  trap "kill $app 2>/dev/null" INT TERM
  sleep 6
  import -window root "'"$shot"'" && echo "screenshot: '"$shot"'"
  wait $app' demo "$@"
