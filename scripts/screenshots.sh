#!/usr/bin/env bash
# Screenshots of what a user sees, taken on a private X display:
#   splash-starting.png   the splash while the server is starting
#   splash-missing.png    the splash when no server executable can be found (with 重试)
#   splash-port.png       the splash when the server's port is taken, its 重试 button focused
#   console.png           the console window on the stand-in server
#   download-bar.png      the console's download bar while a download runs
#   console-crashed.png   the console after its renderer ended three times in a minute
#   notice.png            the notice when launch at login cannot be turned on
#   find-bar.png          the console's find bar after a search
#   context-menu.png      the console's context menu on a link
#   page-dialog.png       a confirm() of the console's page
#   sign-in.png           the sign-in a page behind HTTP Basic asks for
#   console-window.png    a second console window a page of the server opened
#   leave-question.png    the question of an edited page whose window is being closed
#   console-small-screen.png  the console on a 1366 x 768 screen below a panel
#   tray-2x.png           the tray icon in a real panel (xfce4-panel) at twice
#                         the density; only where xfce4-panel and xfwm4 are installed
#   window-menu.png       the console's own menu, open, on a desktop without a tray
#   console-wayland.png   the console on a 1366 x 768 Wayland output below weston's
#                         panel (headless weston, run as "nobody" when root runs this)
# usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; must hold
# bin/TarnwickApp and demo/tarnwick). Writes docs/screenshots/*.png.
#
# The commands given to wait_for are in single quotes on purpose: they expand
# each time it polls, not where it is called.
# shellcheck disable=SC2016
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$(cd "${1:-build}" && pwd)"
app="$build/bin/TarnwickApp"
out="$root/docs/screenshots"
for f in "$app" "$build/demo/tarnwick"; do
  [ -x "$f" ] || { echo "missing $f: build TarnwickApp and fake_tarnwick first" >&2; exit 1; }
done
mkdir -p "$out"

work="$(mktemp -d)"
wl=""  # the Wayland compositor's runtime directory, outside $work for its user
xvfb_pid=""
app_pid=""
desktop_pids=()
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  if [ -n "$wl" ]; then rm -rf "$wl"; fi
}
trap cleanup EXIT

# A display of its own (in place of the last one) with a screen of $1;
# Xvfb writes the number it chose to the descriptor. No reset when the last
# client leaves, so that a work area set on the root window stays.
start_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$work/display"
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  DISPLAY=":$(head -1 "$work/display")"
  export DISPLAY
}
start_display 1600x1000x24

# A free port, so that two runs at once each reach their own shell.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port"
export QT_QPA_PLATFORM=xcb
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
unset WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS FAKE_TARNWICK_SCRIPT

# Polls `cmd` for up to 60 s.
wait_for() {
  for _ in $(seq 300); do
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "timed out waiting for: $1" >&2
  return 1
}

# The status line of the first status page, as JSON.
page_status() {
  python3 "$root/tests/tools/page_eval.py" "$port" "$1" "document.getElementById('status').textContent"
}

# Starts the shell with a fresh HOME; extra environment as NAME=VALUE arguments.
start() {
  local home="$work/home-$1"; shift
  mkdir -p "$home" "$work/run"
  chmod 700 "$work/run"
  env HOME="$home" XDG_RUNTIME_DIR="$work/run" "$@" "$app" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
}

stop() {
  kill -TERM "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

# The screen around the one window titled "Tarnwick", with a margin.
shoot() {
  local id geometry
  wait_for '[ "$(xdotool search --onlyvisible --name "^Tarnwick$" | wc -l)" -eq 1 ]'
  id="$(xdotool search --onlyvisible --name '^Tarnwick$' | head -1)"
  sleep 1  # let the page paint its last change
  eval "$(xdotool getwindowgeometry --shell "$id")"
  local m=40
  geometry="$((WIDTH + 2 * m))x$((HEIGHT + 2 * m))+$((X > m ? X - m : 0))+$((Y > m ? Y - m : 0))"
  import -window root -crop "$geometry" +repage "$out/$1.png"
  echo "wrote docs/screenshots/$1.png"
}

server_path="$build/demo:$PATH"

# Starting: a server that takes its time before it listens.
start starting PATH="$server_path" FAKE_TARNWICK_SCRIPT="sleep=30000;listen;wait"
wait_for 'page_status index.html | grep -q "正在启动"'
shoot splash-starting
stop

# No server anywhere: only the system directories on PATH.
start missing PATH="/usr/bin:/bin"
wait_for 'page_status index.html | grep -q "启动失败"'
shoot splash-missing
stop

# The port is taken by another program.
start port PATH="$server_path" \
  FAKE_TARNWICK_SCRIPT="err=listen tcp 127.0.0.1:8080: bind: address already in use;bind-failed=addr=127.0.0.1:8080 kind=addr-in-use holder_pid=812 holder_comm=nginx;exit=1"
wait_for 'page_status index.html | grep -q "端口冲突"'
# Tab reaches the 重试 button, which shows its focus ring.
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Tarnwick$' | head -1)"
xdotool key Tab
shoot splash-port
stop

# The console on the stand-in's demo (first-start link included).
start console PATH="$server_path"
wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" /setup document.title | grep -q "控制台"'
wait_for '! page_status index.html'  # the splash has given way
shoot console
stop

# The console's download bar while a slow download runs, then the explanation
# once the page's renderer has ended three times within a minute.
start browsing PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" "127.0.0.1" document.title | grep -q "控制台"'
wait_for '! page_status index.html'
wait_for '[ "$(xdotool search --onlyvisible --name "^Tarnwick$" | wc -l)" -eq 1 ]'
id="$(xdotool search --onlyvisible --name '^Tarnwick$' | head -1)"
xy="$(python3 "$root/tests/tools/page_eval.py" "$port" "127.0.0.1" \
  "(() => { const r = document.getElementById('slow-download-link').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2 + outerHeight - innerHeight); })()" | tr -d '"')"
read -r x y <<<"$xy"
xdotool mousemove --window "$id" "$x" "$y" click 1
wait_for 'ls "$work/home-browsing/Downloads" | grep -q part'
sleep 2
shoot download-bar
# The renderers are the children of the shell's zygote processes.
renderers() {
  for z in $(ps -eo pid=,ppid=,args= | awk -v a="$app_pid" '$2 == a && /--type=zygote/ { print $1 }'); do
    ps -eo pid=,ppid= | awk -v z="$z" '$2 == z { print $1 }'
  done
}
for _ in 1 2 3; do
  wait_for '[ -n "$(renderers)" ]'
  for r in $(renderers); do kill -KILL "$r"; done
  sleep 1.5
done
wait_for 'grep -q 已停止自动重新加载 "$work/app.err"'
shoot console-crashed
stop

# Launch at login refused (the autostart directory is a file), switched on
# from the tray menu through a tray host on a private session bus; the notice
# opens over the console.
if [ -x "$build/bin/sni_tool" ]; then
  dbus-daemon --session --nofork --print-address >"$work/bus" 2>/dev/null &
  bus_pid=$!
  wait_for '[ -s "$work/bus" ]'
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  "$build/bin/sni_tool" watch >"$work/watch" &
  watch_pid=$!
  wait_for 'grep -q ready "$work/watch"'
  home="$work/home-notice"
  mkdir -p "$home/.config" "$home/.local/share/dev.tarnwick.desktop"
  echo "not a directory" >"$home/.config/autostart"
  printf 'autostart = false\nclose_window_to_tray = true\n' >"$home/.local/share/dev.tarnwick.desktop/desktop.toml"
  start notice PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
  wait_for 'grep -q "^item " "$work/watch"'
  read -r _ service path < <(grep "^item " "$work/watch" | head -1)
  wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" "127.0.0.1" document.title'
  wait_for '! page_status index.html'
  "$build/bin/sni_tool" click "$service" "$path" 开机自启动
  wait_for 'page_status index.html | grep -q "开机自启动未生效"'
  sleep 1
  # Two windows now: the notice is the 520 x 380 one.
  for id in $(xdotool search --onlyvisible --name '^Tarnwick$'); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if [ "$WIDTH" -eq 520 ]; then
      import -window root -crop "$((WIDTH + 80))x$((HEIGHT + 80))+$((X - 40))+$((Y - 40))" +repage "$out/notice.png"
      echo "wrote docs/screenshots/notice.png"
    fi
  done
  stop
  kill "$watch_pid" "$bus_pid" 2>/dev/null || true
fi

# The console's own tools on the stand-in's page, driven by keys and clicks.
console_eval() { python3 "$root/tests/tools/page_eval.py" "$port" 127.0.0.1 "$1"; }
start tools PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
wait_for 'console_eval document.readyState | grep -q complete'
wait_for '! page_status index.html'
console="$(xdotool search --onlyvisible --name '^Tarnwick$' | head -1)"
xdotool windowfocus --sync "$console"
xdotool key ctrl+f
xdotool type --delay 40 lighthouse
xdotool key Return
shoot find-bar
xdotool key Escape
console_eval "scrollTo(0, 0); getSelection().removeAllRanges(); 1" >/dev/null
# A right click on the link (the page's pixels are the window's at zoom 1,
# below the window's own menu bar where the desktop has no tray).
eval "$(xdotool getwindowgeometry --shell "$console")"
read -r link_x link_y < <(console_eval "(r => Math.round(r.left + 20) + ' ' + \
  Math.round(r.top + r.height / 2 + outerHeight - innerHeight))(document.getElementById('second-page').getBoundingClientRect())" | tr -d '"')
xdotool mousemove --sync "$((X + link_x))" "$((Y + link_y))" click 3
shoot context-menu
xdotool key Escape
console_eval "setTimeout(() => document.getElementById('confirm-button').click(), 0); 1" >/dev/null
shoot page-dialog
xdotool key Escape
# The sign-in of the page behind HTTP Basic, a user name and a password typed.
console_eval "setTimeout(() => location.href = '/protected', 0); 1" >/dev/null
wait_for 'grep -q "GET /protected" "$work/home-tools/.local/share/dev.tarnwick.desktop/fake-requests.log"'
sleep 1
xdotool type --delay 40 demo
xdotool key Tab
xdotool type --delay 40 tarnwick-demo
shoot sign-in
stop

# A window the console's page opens on the server's own address, beside the
# console; then an editor with unsaved text in one, whose window is closed
# as its close button would (needs xclose from the tests' build).
windows_of() { xdotool search --onlyvisible --name '^Tarnwick$'; }
new_window_since() {
  local id
  for id in $(windows_of); do
    if ! grep -qx "$id" <<<"$1"; then echo "$id"; return 0; fi
  done
  return 1
}
click_in() {  # window, page (page_eval's address part), element id
  local xy x y
  xdotool windowraise "$1"
  sleep 0.3
  xy="$(python3 "$root/tests/tools/page_eval.py" "$port" "$2" "(() => { const r = \
    document.getElementById('$3').getBoundingClientRect(); return Math.round(r.left + r.width / 2) \
    + ' ' + Math.round(r.top + r.height / 2 + outerHeight - innerHeight); })()" | tr -d '"')"
  read -r x y <<<"$xy"
  xdotool mousemove --window "$1" "$x" "$y" click 1
}
# The screen around the windows whose ids are given, with a margin.
shoot_windows() {
  local name="$1" left=100000 top=100000 right=0 bottom=0 id m=40
  shift
  sleep 1
  for id in "$@"; do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    left=$((X < left ? X : left)); top=$((Y < top ? Y : top))
    right=$((X + WIDTH > right ? X + WIDTH : right)); bottom=$((Y + HEIGHT > bottom ? Y + HEIGHT : bottom))
  done
  left=$((left > m ? left - m : 0)); top=$((top > m ? top - m : 0))
  right=$((right + m)); bottom=$((bottom + m))
  import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$out/$name.png"
  echo "wrote docs/screenshots/$name.png"
}
start windows PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
wait_for 'console_eval document.readyState | grep -q complete'
wait_for '! page_status index.html'
wait_for '[ "$(windows_of | wc -l)" -eq 1 ]'
console="$(windows_of)"
console_url="$(console_eval location.href | tr -d '"')"
# Signed in first, so the new window shows the console's cookie on its request.
click_in "$console" "=$console_url" login-link
wait_for 'console_eval "document.getElementById(\"login-state\").textContent" | grep -q 已登录'
click_in "$console" "=$console_url" new-window-link
wait_for 'new_window_since "$console"'
opened="$(new_window_since "$console")"
wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" via=target-blank document.readyState | grep -q complete'
shoot_windows console-window "$console" "$opened"
if [ -x "$build/bin/xclose" ]; then
  before="$(windows_of)"
  click_in "$console" "=$console_url" editor-window-link
  wait_for 'new_window_since "$before"'
  editor="$(new_window_since "$before")"
  wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" /editor document.readyState | grep -q complete'
  click_in "$editor" /editor editor
  xdotool windowfocus --sync "$editor"
  xdotool type --delay 40 "还没有保存的笔记"
  wait_for 'python3 "$root/tests/tools/page_eval.py" "$port" /editor "document.getElementById(\"editor-state\").textContent" | grep -q 未保存'
  "$build/bin/xclose" "$editor"
  shoot_windows leave-question "$editor"
else
  echo "skipped docs/screenshots/leave-question.png: needs xclose (the tests' build)" >&2
fi
stop

# The console on a laptop's 1366 x 768 screen with a 28-pixel panel along its
# top (the work area that a window manager announces for it): the whole
# window below the panel, as wide as it asks and as tall as there is room.
start_display 1366x768x24
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,28,1366,740
start small PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
wait_for 'console_eval document.readyState | grep -q complete'
wait_for '! page_status index.html'
sleep 1
import -window root "$out/console-small-screen.png"
echo "wrote docs/screenshots/console-small-screen.png"
stop

# The tray icon in Xfce's panel at twice the density, the shell scaled the
# same, with a window manager and a session bus of their own.
if command -v xfce4-panel >/dev/null && command -v xfwm4 >/dev/null; then
  start_display 1366x768x24
  dbus-daemon --session --nofork --print-address >"$work/panel-bus" 2>/dev/null &
  desktop_pids+=($!)
  wait_for '[ -s "$work/panel-bus" ]'
  DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/panel-bus")"
  export DBUS_SESSION_BUS_ADDRESS
  mkdir -p "$work/home-panel"
  HOME="$work/home-panel" xfwm4 --compositor=off >/dev/null 2>&1 &
  desktop_pids+=($!)
  HOME="$work/home-panel" GDK_SCALE=2 xfce4-panel >/dev/null 2>&1 &
  desktop_pids+=($!)
  wait_for 'xprop -root _NET_WORKAREA | grep -q "= 0, [1-9]"'  # the panel took its strip
  start tray PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait" QT_SCALE_FACTOR=2
  wait_for 'console_eval document.readyState | grep -q complete'
  sleep 3  # the panel draws the new item
  # The right end of the panel: the tray beside the clock.
  import -window root -crop 420x54+946+0 +repage "$out/tray-2x.png"
  echo "wrote docs/screenshots/tray-2x.png"
  stop
else
  echo "skipped docs/screenshots/tray-2x.png: needs xfce4-panel and xfwm4" >&2
fi

# Without a tray (no session bus here) the console offers the tray menu's
# entries in a menu of its own: opened with a click on its title.
start_display 1600x1000x24
start menu PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait"
wait_for 'console_eval document.readyState | grep -q complete'
wait_for '! page_status index.html'
wait_for '[ "$(xdotool search --onlyvisible --name "^Tarnwick$" | wc -l)" -eq 1 ]'
id="$(xdotool search --onlyvisible --name '^Tarnwick$' | head -1)"
xdotool mousemove --window "$id" 30 10 click 1
sleep 1
eval "$(xdotool getwindowgeometry --shell "$id")"
import -window root -crop "720x420+$((X > 40 ? X - 40 : 0))+$((Y > 40 ? Y - 40 : 0))" +repage "$out/window-menu.png"
echo "wrote docs/screenshots/window-menu.png"
stop

# The console on a 1366 x 768 Wayland output: a headless weston (its panel
# along the top) in a runtime directory of its own, the shell on Qt's Wayland
# platform. weston lets its screenshooter work only with --debug.
if command -v weston >/dev/null && command -v weston-screenshooter >/dev/null; then
  wl="$(mktemp -d /tmp/tarnwick-shot-XXXXXX)"
  mkdir -p "$wl/run" "$wl/shots"
  chmod 700 "$wl/run"
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$wl"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  "${as_user[@]}" env -i HOME="$wl" XDG_RUNTIME_DIR="$wl/run" PATH=/usr/bin:/bin \
    weston --backend=headless-backend.so --use-pixman --width=1366 --height=768 \
    --socket=wayland-0 --idle-time=0 --debug >"$work/weston.log" 2>&1 &
  desktop_pids+=($!)
  wait_for '[ -S "$wl/run/wayland-0" ]'
  start wayland PATH="$server_path" FAKE_TARNWICK_SCRIPT="listen;wait" \
    QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$wl/run/wayland-0" DISPLAY=
  wait_for 'console_eval document.readyState | grep -q complete'
  sleep 2  # the compositor maximizes it, the page paints
  (cd "$wl/shots" && WAYLAND_DISPLAY="$wl/run/wayland-0" weston-screenshooter)
  mv "$wl/shots/"*.png "$out/console-wayland.png"
  echo "wrote docs/screenshots/console-wayland.png"
  stop
else
  echo "skipped docs/screenshots/console-wayland.png: needs weston" >&2
fi
