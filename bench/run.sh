#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of ratios, each against
# a baseline measured side by side in the same run. Takes about a quarter of
# an hour (a 1 GiB log in /tmp, ten starts of each window, two minutes of
# idle, a hundred downloads, floods of 256 MiB); not part of the test command.
#
#   bench/run.sh [build-dir] [other-build-dir]
# build-dir defaults to build/ (configured if missing). With another build's
# directory (holding bin/TarnwickApp), that shell's starts alternate with this
# one's and its start-up, memory and download rows follow, marked "before". STARTS,
# HOLD and IDLE (default 10, 5 and 60 s) change the start-up benchmark's run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
before_app=""
if [ $# -gt 1 ]; then
  before_app="$2/bin/TarnwickApp"
  [ -x "$before_app" ] || { echo "no $before_app" >&2; exit 1; }
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target reader_bench log_tail_bench console_latency startup_bench \
  bare_webview download_memory speed_bench TarnwickApp fake_tarnwick >/dev/null

out="$(mktemp -d /tmp/tarnwick-bench-XXXXXX)"
trap 'rm -rf "$out"' EXIT
# The machine may be shared: the load next to each part of the run.
loads=()
note_load() { loads+=("$(printf '%-16s %s' "$1" "$(uptime | sed 's/.*load average/load average/')")"); }

echo "running reader_bench (256 MiB through the reader and through cat, best of 3)..." >&2
note_load reader_bench
"$build/bin/reader_bench" --megabytes 256 --rounds 3 --dir "$out" >"$out/reader.txt"
echo "running log_tail_bench (1 GiB and 1 KiB logs, tail -n 20)..." >&2
note_load log_tail_bench
"$build/bin/log_tail_bench" >"$out/log_tail.txt"
echo "running console_latency (10 starts of TarnwickApp)..." >&2
note_load console_latency
"$build/bin/console_latency" 10 >"$out/latency.txt"
starts=${STARTS:-10} hold=${HOLD:-5} idle=${IDLE:-60}
echo "running startup_bench ($starts starts of each, each held $hold s, then $idle s idle side by side)..." >&2
note_load startup_bench
"$build/bin/startup_bench" "$starts" "$idle" "$hold" ${before_app:+"$before_app"} >"$out/startup.txt" 2>"$out/startup.err" ||
  { cat "$out/startup.err" >&2; exit 1; }
downloads=${DOWNLOADS:-100}
echo "running download_memory ($downloads downloads of 1 MiB beside a shell without downloads)..." >&2
note_load download_memory
"$build/bin/download_memory" "$downloads" ${before_app:+"$before_app"} >"$out/download.txt" 2>"$out/download.err" ||
  { cat "$out/download.err" >&2; exit 1; }
echo "running speed_bench (start-up on the console page, the log flood against cat, idle wake-ups)..." >&2
note_load speed_bench
"$build/bin/speed_bench" ${before_app:+"$before_app"} >"$out/speed.txt" 2>"$out/speed.err" ||
  cat "$out/speed.err" >&2
note_load end

# "name value" from startup_bench.
get() { awk -v k="$1" '$1 == k { print $2 }' "$out/startup.txt"; }

reader_rate=$(sed -n 's/^reader: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p' "$out/reader.txt")
cat_rate=$(sed -n 's/^cat: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p' "$out/reader.txt")
small_us=$(sed -n 's/^ *1 KiB log *\([0-9.]*\) us/\1/p' "$out/log_tail.txt")
big_us=$(sed -n 's/^ *1 GiB log *\([0-9.]*\) us/\1/p' "$out/log_tail.txt")
tail_us=$(awk '/^tail -n 20/ { getline; print $1 }' "$out/log_tail.txt")
latency_ms=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' "$out/latency.txt")
latency_max=$(sed -n 's/.*max \([0-9.]*\) ms.*/\1/p' "$out/latency.txt")

# row NAME RATIO GOAL VERDICT
rows=()
row() { rows+=("$(printf '%s|%s|%s|%s' "$1" "$2" "$3" "$4")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
verdict() { awk -v r="$1" -v lo="$2" -v hi="$3" 'BEGIN { print (r >= lo && r <= hi) ? "held" : "MISSED" }'; }

r=$(ratio "$reader_rate" "$cat_rate")
row "reader copy rate ${reader_rate} MiB/s vs cat ${cat_rate} MiB/s" "$r" ">= 0.8" "$(verdict "$r" 0.8 1e9)"
r=$(ratio "$big_us" "$small_us")
row "log_tail(20) 1 GiB ${big_us} us vs 1 KiB ${small_us} us" "$r" "~1 (+-25%)" "$(verdict "$r" 0.75 1.25)"
r=$(ratio "$big_us" "$tail_us")
row "log_tail(20) 1 GiB ${big_us} us vs tail -n 20 ${tail_us} us" "$r" "-" "-"
at_most_plus() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { print (a <= b + d) ? "held" : "MISSED" }'; }

bare_ms=$(get bare_load_ms)
startup_rows() {  # SIDE LABEL
  local s=$1 label=$2 r
  local splash
  splash=$(get "${s}_splash_ms")
  if awk -v v="$splash" 'BEGIN { exit !(v < 0) }'; then
    # The console now usually opens before the splash page has finished loading.
    row "exec to splash loaded: never, the console came first; bare window $bare_ms ms$label" \
      "-" "-" "-"
  else
    r=$(ratio "$splash" "$bare_ms")
    row "exec to splash loaded $splash ms vs bare window $bare_ms ms$label" "$r" "-" "-"
  fi
  r=$(ratio "$(get "${s}_console_ms")" "$bare_ms")
  row "exec to console's 1st request $(get "${s}_console_ms") ms vs bare window $bare_ms ms$label" \
    "$r" "<= +250 ms" "$(at_most_plus "$(get "${s}_console_ms")" "$bare_ms" 250)"
}
memory_rows() {  # SIDE LABEL
  local s=$1 label=$2 r key what
  for key in largest_hwm largest_rss sum_hwm sum_rss sum_private; do
    case $key in
      largest_hwm) what="largest process, peak (VmHWM)" ;;
      largest_rss) what="largest process, now (VmRSS)" ;;
      sum_hwm) what="sum of the processes' peaks" ;;
      sum_rss) what="sum of the processes, now (VmRSS)" ;;
      sum_private) what="sum of private memory, now" ;;
    esac
    r=$(ratio "$(get "${s}_${key}_mib")" "$(get "bare_${key}_mib")")
    row "$what $(get "${s}_${key}_mib") vs $(get "bare_${key}_mib") MiB$label" "$r" "<= 1.05" \
      "$(verdict "$r" 0 1.05)"
  done
}

startup_rows shell ""
r=$(ratio "$latency_ms" 1000)
row "1st healthy answer to console request ${latency_ms} ms (max ${latency_max}) vs 1000 ms" "$r" "<= 1" \
  "$(verdict "$(ratio "$latency_max" 1000)" 0 1)"
r=$(ratio "$(get shell_idle_cpu_pct)" "$(get bare_idle_cpu_pct)")
row "idle CPU $(get idle_seconds) s, console open $(get shell_idle_cpu_pct) % vs bare $(get bare_idle_cpu_pct) %" "$r" "-" "-"
download_row() {  # SIDE LABEL
  local s=$1 label=$2 grown idle d
  grown=$(awk -v k="${s}_download_growth_kib" '$1 == k { print $2 }' "$out/download.txt")
  idle=$(awk -v k="${s}_idle_growth_kib" '$1 == k { print $2 }' "$out/download.txt")
  d=$(awk -v a="$grown" -v b="$idle" 'BEGIN { printf "%+.1f", a - b }')
  row "main process RssAnon per download after the 10th: $grown vs no downloads $idle KiB$label" \
    "$d" "<= 16 KiB" "$(awk -v d="$d" 'BEGIN { print (d <= 16) ? "held" : "MISSED" }')"
}

memory_rows shell ""
download_row shell ""
if [ -n "$before_app" ]; then
  startup_rows before " (before)"
  memory_rows before " (before)"
  download_row before " (before)"
fi

# speed_bench's rows: a figure it could not measure reads MISSED.
speed() { awk -v k="$1" '$1 == k { print $2 }' "$out/speed.txt"; }
ms() { [ -n "$1" ] && printf '%.0f' "$1" || printf 'MISSED'; }
speed_rows() {  # SIDE LABEL
  local s=$1 label=$2 a b r v what
  for what in request painted; do
    a=$(speed "${s}_${what}_ms") b=$(speed "bare_${what}_ms")
    r=MISSED v=MISSED
    if [ -n "$a" ] && [ -n "$b" ]; then r=$(ratio "$a" "$b") v=$(at_most_plus "$a" "$b" 100); fi
    case $what in
      request) row "exec to console's 1st request $(ms "$a") ms vs bare window, console page $(ms "$b") ms$label" "$r" "<= +100 ms" "$v" ;;
      painted) row "exec to console painted $(ms "$a") ms vs bare window's page painted $(ms "$b") ms$label" "$r" "<= +100 ms" "$v" ;;
    esac
  done
  for what in flood events_flood; do
    a=$(speed "${s}_${what}_s") b=$(speed "cat_${what}_s")
    r=MISSED v=MISSED
    # The rate's ratio: cat's time over the shell's.
    if [ -n "$a" ] && [ -n "$b" ]; then r=$(ratio "$b" "$a") v=$(verdict "$r" 1 1e9); fi
    case $what in
      flood) row "server's log, $(speed flood_mib) MiB on stdout: shell ${a:-MISSED} s vs cat ${b:-MISSED} s (rate)$label" "$r" ">= 1" "$v" ;;
      events_flood) row "the same as unhandled event lines: shell ${a:-MISSED} s vs cat ${b:-MISSED} s$label" "$r" "-" "-" ;;
    esac
  done
  a=$(speed "${s}_wakeups_per_s") b=$(speed bare_wakeups_per_s)
  r=MISSED v=MISSED
  if [ -n "$a" ] && [ -n "$b" ]; then
    r=$(ratio "$a" "$b") v=$(awk -v a="$a" 'BEGIN { print (a <= 0.1) ? "held" : "MISSED" }')
  fi
  row "idle wake-ups/s of the main process apart from the probe's ($(speed "${s}_probe_wakeups_per_s")) ${a:-MISSED} vs bare ${b:-MISSED}$label" "$r" "<= 0.1/s" "$v"
}
speed_rows shell ""
if [ -n "$before_app" ]; then speed_rows before " (before)"; fi

printf '%-84s %7s %12s %7s\n' "measure (shell vs baseline, same run)" "ratio" "goal" "verdict"
printf '%s\n' "$(printf '%.0s-' {1..113})"
for line in "${rows[@]}"; do
  IFS='|' read -r name value goal held <<<"$line"
  printf '%-84s %7s %12s %7s\n' "$name" "$value" "$goal" "$held"
done
echo
echo "memory: each side's process and its descendants, the stand-in server excluded, $(get hold_seconds) s"
echo "after its console page loaded (the bare window at the console's size); medians of $(get starts) starts."
grep '^breakdown' "$out/startup.txt" | sed 's/^breakdown \{0,1\}//'
echo
echo "downloads: $(awk '$1 == "downloads" { print $2 }' "$out/download.txt") of 1 MiB, one every 300 ms, with the console open; the"
echo "row's value is the difference of the two growths in KiB, each the least of 20 readings over 10 s."
grep 'RssAnon' "$out/download.err"
echo
echo "speed_bench: start-up medians of $(speed starts) starts in turn, the bare window on a running stand-in's console"
echo "page at the console's size; the floods from the server's start to its last line, median of 5 rounds; wake-ups"
echo "over $(speed wake_seconds) s after a minute's settling, the probe's thread (server-monitor) apart."
echo
printf '%s\n' "${loads[@]}"
