#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of figures, each
# against a baseline measured side by side in the same run, with its verdict
# against its goal. Takes about a quarter of an hour (a 1 GiB log in /tmp, ten
# starts of each window, a minute of idle, a hundred downloads, floods of
# 256 MiB, two more minutes of idle); not part of the test command. A benchmark that fails leaves its figures MISSED (never 0, never
# held) and the others are measured and printed all the same; the run's
# outputs stay in BUILD/bench-results.
#
#   bench/run.sh [build-dir] [other-build-dir]
# build-dir defaults to build/ (configured with the default preset if
# missing). With another build's directory (holding bin/TarnwickApp), that
# shell's starts alternate with this one's and its start-up, flood, wake-up,
# memory and download rows follow, marked "before". STARTS, HOLD and IDLE
# (default 10, 5 and 60 s) change the start-up benchmark's run, DOWNLOADS
# (100) the download benchmark's, FLOOD_MIB, WAKE_SETTLE and WAKE_IDLE (256,
# 60 and 60 s) speed_bench's; JOBS the build's parallelism.
#
# A row is one call of `row`: to add one, measure its figures in a benchmark
# of its own (run through `measure`), read them with `get`, and add a
# function to the list of rows at the end.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
before_app=""
if [ $# -gt 1 ]; then
  before_app="$2/bin/TarnwickApp"
  [ -x "$before_app" ] || { echo "no $before_app" >&2; exit 1; }
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$build" = "$here/build" ]; then
    (cd "$here" && cmake --preset default >/dev/null) || exit 1
  else
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  fi
fi
# Each benchmark's target depends on every program it runs (bench/CMakeLists.txt).
benchmarks=(reader_bench log_tail_bench console_latency startup_bench download_memory speed_bench)
echo "building ${benchmarks[*]} and what they run..." >&2
if ! cmake --build "$build" ${JOBS:+-j "$JOBS"} --target "${benchmarks[@]}" >"$build/bench-build.log" 2>&1; then
  tail -n 40 "$build/bench-build.log" >&2
  echo "the benchmarks did not build (whole log: $build/bench-build.log)" >&2
  exit 1
fi

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
# The machine may be shared: the load next to each part of the run.
loads=()
note_load() { loads+=("$(printf '%-16s %s' "$1" "$(uptime | sed 's/.*load average/load average/')")"); }
failed=()

# measure NAME WHAT COMMAND...: runs a benchmark, its figures into NAME.txt
# and its details into NAME.err; a failure is noted and the run goes on.
measure() {
  local name=$1 what=$2 status=0
  shift 2
  echo "running $name ($what)..." >&2
  note_load "$name"
  "$@" >"$out/$name.txt" 2>"$out/$name.err" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit status $status; $out/$name.err)")
    tail -n 20 "$out/$name.err" >&2
  fi
}

starts=${STARTS:-10} hold=${HOLD:-5} idle=${IDLE:-60} downloads=${DOWNLOADS:-100}
flood_mib=${FLOOD_MIB:-256} wake_settle=${WAKE_SETTLE:-60} wake_idle=${WAKE_IDLE:-60}
measure reader_bench "256 MiB through the reader and through cat, best of 3" \
  "$build/bin/reader_bench" --megabytes 256 --rounds 3 --dir "$out"
measure log_tail_bench "1 GiB and 1 KiB logs, tail -n 20" "$build/bin/log_tail_bench"
measure console_latency "10 starts of TarnwickApp" "$build/bin/console_latency" 10
measure startup_bench "$starts starts of each in turn, each held $hold s, then $idle s idle side by side" \
  "$build/bin/startup_bench" "$starts" "$idle" "$hold" ${before_app:+"$before_app"}
measure download_memory "$downloads downloads of 1 MiB beside a shell without downloads" \
  "$build/bin/download_memory" "$downloads" ${before_app:+"$before_app"}
measure speed_bench "floods of $flood_mib MiB through the shell and through cat, $wake_settle s settling and $wake_idle s idle side by side" \
  "$build/bin/speed_bench" --mib "$flood_mib" --settle "$wake_settle" --idle "$wake_idle" \
  ${before_app:+"$before_app"}
note_load end

# ---------------------------------------------------------------- figures

# get FILE KEY [FIELD]: field FIELD (default 2) of the "KEY ..." line of
# FILE.txt, when it is a number; nothing otherwise.
get() {
  awk -v k="$2" -v f="${3:-2}" '$1 == k && $f ~ /^[-+]?[0-9.]+$/ { print $f; exit }' "$out/$1.txt" 2>/dev/null
}
# sed_get FILE EXPRESSION: what the sed expression prints of FILE.txt, when it is a number.
sed_get() { sed -n "$2" "$out/$1.txt" 2>/dev/null | grep -E '^[-+]?[0-9.]+$' | head -n 1; }
# A figure as the table shows it: MISSED when it could not be measured.
fig() { if [ -n "$1" ]; then printf '%s' "$1"; else printf 'MISSED'; fi; }
# minus A B: a - b, when both were measured.
minus() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }'; }
# verdict VALUE LOW HIGH: held within [LOW, HIGH], MISSED outside or unmeasured.
verdict() {
  [ -n "$1" ] || { echo MISSED; return; }
  awk -v r="$1" -v lo="$2" -v hi="$3" 'BEGIN { print (r + 0 >= lo && r + 0 <= hi) ? "held" : "MISSED" }'
}
# spread FILE KEY: "median ms (min–max)" of a start-up figure.
spread() {
  local m lo hi
  m=$(get "$1" "$2" 2) lo=$(get "$1" "$2" 3) hi=$(get "$1" "$2" 4)
  if [ -n "$m" ]; then printf '%s ms (%s–%s)' "$m" "$lo" "$hi"; else printf 'MISSED'; fi
}

# row NAME VALUE GOAL VERDICT
rows=()
row() { rows+=("$(printf '%s|%s|%s|%s' "$1" "$(fig "$2")" "$3" "$4")"); }

# ---------------------------------------------------------------- rows

reader_rows() {
  local reader cat_rate r
  reader=$(sed_get reader_bench 's/^reader: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p')
  cat_rate=$(sed_get reader_bench 's/^cat: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p')
  r=$(ratio "$reader" "$cat_rate")
  row "reader copy rate $(fig "$reader") MiB/s vs cat $(fig "$cat_rate") MiB/s" "$r" ">= 0.8" \
    "$(verdict "$r" 0.8 1e9)"
}

log_tail_rows() {
  local small big tail_us r
  small=$(sed_get log_tail_bench 's/^ *1 KiB log *\([0-9.]*\) us/\1/p')
  big=$(sed_get log_tail_bench 's/^ *1 GiB log *\([0-9.]*\) us/\1/p')
  tail_us=$(awk '/^tail -n 20/ { getline; print $1 }' "$out/log_tail_bench.txt" 2>/dev/null |
    grep -E '^[0-9.]+$')
  r=$(ratio "$big" "$small")
  row "log_tail(20) 1 GiB $(fig "$big") us vs 1 KiB $(fig "$small") us" "$r" "~1 (+-25%)" \
    "$(verdict "$r" 0.75 1.25)"
  row "log_tail(20) 1 GiB $(fig "$big") us vs tail -n 20 $(fig "$tail_us") us" \
    "$(ratio "$big" "$tail_us")" "-" "-"
}

# Start-up: the shell's median against the bare window's on the same console
# page at the same size; the value is the difference of the medians.
startup_rows() {  # SIDE LABEL
  local s=$1 label=$2 key what d
  for key in request painted; do
    case $key in
      request) what="exec to the console page's 1st request" ;;
      painted) what="exec to the console page painted" ;;
    esac
    d=$(minus "$(get startup_bench "${s}_${key}_ms")" "$(get startup_bench "bare_${key}_ms")")
    row "$what $(spread startup_bench "${s}_${key}_ms") vs bare $(spread startup_bench "bare_${key}_ms")$label" \
      "${d:+$(printf '%+.0f ms' "$d")}" "<= +100 ms" "$(verdict "$d" -1e9 100)"
  done
}

latency_rows() {
  local median max r
  median=$(sed_get console_latency 's/.*median \([0-9.]*\) ms.*/\1/p')
  max=$(sed_get console_latency 's/.*max \([0-9.]*\) ms.*/\1/p')
  r=$(ratio "$median" 1000)
  row "1st healthy answer to the console's 1st request, median $(fig "$median") ms (max $(fig "$max")) vs 1000 ms" \
    "$r" "<= 1" "$(verdict "$r" 0 1)"
}

idle_rows() {
  local shell bare
  shell=$(get startup_bench shell_idle_cpu_pct) bare=$(get startup_bench bare_idle_cpu_pct)
  row "idle CPU $(fig "$(get startup_bench idle_seconds)") s, console open $(fig "$shell") % vs bare $(fig "$bare") %" \
    "$(ratio "$shell" "$bare")" "-" "-"
}

memory_rows() {  # SIDE LABEL
  local s=$1 label=$2 key what a b r
  for key in largest_hwm largest_rss sum_hwm sum_rss sum_private; do
    case $key in
      largest_hwm) what="largest process, peak (VmHWM)" ;;
      largest_rss) what="largest process, now (VmRSS)" ;;
      sum_hwm) what="sum of the processes' peaks" ;;
      sum_rss) what="sum of the processes, now (VmRSS)" ;;
      sum_private) what="sum of private memory, now" ;;
    esac
    a=$(get startup_bench "${s}_${key}_mib") b=$(get startup_bench "bare_${key}_mib")
    r=$(ratio "$a" "$b")
    row "$what $(fig "$a") vs $(fig "$b") MiB$label" "$r" "<= 1.05" "$(verdict "$r" 0 1.05)"
  done
}

download_rows() {  # SIDE LABEL
  local s=$1 label=$2 grown idle landed d
  grown=$(get download_memory "${s}_download_growth_kib")
  idle=$(get download_memory "${s}_idle_growth_kib")
  landed=$(get download_memory "${s}_landed")
  d=$(minus "$grown" "$idle")
  row "main process RssAnon per download after the 10th: $(fig "$grown") vs no downloads $(fig "$idle") KiB ($(fig "$landed") of $downloads landed)$label" \
    "${d:+$(printf '%+.1f' "$d")}" "<= 16 KiB" "$(verdict "$d" -1e9 16)"
}

# The server's log flooded on the real shell against the same server's
# output through cat: the value is the ratio of the rates (cat's time over
# the shell's).
flood_rows() {  # SIDE LABEL
  local s=$1 label=$2 a b r
  a=$(get speed_bench "${s}_flood_s") b=$(get speed_bench cat_flood_s)
  r=$(ratio "$b" "$a")
  row "server's log, $(fig "$(get speed_bench flood_mib)") MiB flooded on stdout: shell $(fig "$a") s vs cat $(fig "$b") s$label" \
    "$r" ">= 1" "$(verdict "$r" 1 1e9)"
  a=$(get speed_bench "${s}_events_flood_s") b=$(get speed_bench cat_events_flood_s)
  row "the same as lines of an event no one handles: shell $(fig "$a") s vs cat $(fig "$b") s$label" \
    "$(ratio "$b" "$a")" "-" "-"
}

# The main process's wake-ups once idle, apart from the health probe's
# thread, against the bare window's: the goal is the shell's own figure.
wake_rows() {  # SIDE LABEL
  local s=$1 label=$2 a b
  a=$(get speed_bench "${s}_wakeups_per_s") b=$(get speed_bench bare_wakeups_per_s)
  row "idle wake-ups/s of the main process $(fig "$a") (the probe's apart: $(fig "$(get speed_bench "${s}_probe_wakeups_per_s")")) vs bare $(fig "$b")$label" \
    "$(ratio "$a" "$b")" "<= 0.1/s" "$(verdict "$a" 0 0.1)"
}

reader_rows
flood_rows shell ""
log_tail_rows
startup_rows shell ""
latency_rows
idle_rows
wake_rows shell ""
memory_rows shell ""
download_rows shell ""
if [ -n "$before_app" ]; then
  startup_rows before " (before)"
  flood_rows before " (before)"
  wake_rows before " (before)"
  memory_rows before " (before)"
  download_rows before " (before)"
fi

# ---------------------------------------------------------------- table

width=0
for line in "${rows[@]}"; do
  name=${line%%|*}
  [ "${#name}" -gt "$width" ] && width=${#name}
done
printf "%-${width}s %9s %12s %7s\n" "measure (shell vs baseline, same run)" "value" "goal" "verdict"
printf '%*s\n' "$((width + 31))" '' | tr ' ' '-'
for line in "${rows[@]}"; do
  IFS='|' read -r name value goal held <<<"$line"
  printf "%-${width}s %9s %12s %7s\n" "$name" "$value" "$goal" "$held"
done
echo
echo "start-up: median (min–max) of $(fig "$(get startup_bench starts)") starts of each, shell and bare window in turn;"
echo "the bare window shows the same console page at the console's size, from a stand-in running"
echo "throughout; the shell's figures include starting its server and its first healthy answer."
echo "The value is the difference of the medians. \"Painted\" is the page's first contentful paint"
echo "as the engine timed it."
echo "memory: each side's process and its descendants, the stand-in server excluded, $(fig "$(get startup_bench hold_seconds)") s"
echo "after its console page loaded; medians of the starts."
grep '^breakdown' "$out/startup_bench.txt" 2>/dev/null | sed 's/^breakdown \{0,1\}//'
echo
echo "floods: median of 5 rounds in turn, from the flood's first line to its last in the file, the server"
echo "flooding once the shell's console has loaded; its output through cat into a file beside it."
echo "wake-ups: context switches of the main process's threads over $(fig "$(get speed_bench wake_seconds)") s, $wake_settle s after its"
echo "console loaded, the health probe's thread (server-monitor; in a build without thread names, its"
echo "busiest unnamed one) apart; the bare window on the same page over the same seconds."
echo
echo "downloads: $downloads of 1 MiB, one every 300 ms, with the console open; the row's value is the"
echo "difference of the two growths in KiB, each the least of 20 readings over 10 s."
grep 'RssAnon' "$out/download_memory.err" 2>/dev/null
echo
printf '%s\n' "${loads[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo
  echo "failed (their figures read MISSED):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
