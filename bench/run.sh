#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of ratios, each against
# a baseline measured side by side in the same run. Takes a few minutes (a
# 1 GiB log in /tmp, a minute of idle); not part of the test command.
#
#   bench/run.sh [build-dir]      (default: build/, configured if missing)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target reader_bench log_tail_bench console_latency startup_bench \
  bare_webview TarnwickApp fake_tarnwick >/dev/null

out="$(mktemp -d /tmp/tarnwick-bench-XXXXXX)"
trap 'rm -rf "$out"' EXIT

echo "running reader_bench (256 MiB through the reader and through cat, best of 3)..." >&2
"$build/bin/reader_bench" --megabytes 256 --rounds 3 --dir "$out" >"$out/reader.txt"
echo "running log_tail_bench (1 GiB and 1 KiB logs, tail -n 20)..." >&2
"$build/bin/log_tail_bench" >"$out/log_tail.txt"
echo "running console_latency (10 starts of TarnwickApp)..." >&2
"$build/bin/console_latency" 10 >"$out/latency.txt"
echo "running startup_bench (5 starts of each, then 60 s idle side by side)..." >&2
"$build/bin/startup_bench" 5 60 >"$out/startup.txt"

# "name value" from startup_bench.
get() { awk -v k="$1" '$1 == k { print $2 }' "$out/startup.txt"; }

reader_rate=$(sed -n 's/^reader: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p' "$out/reader.txt")
cat_rate=$(sed -n 's/^cat: *[0-9.]* s *\([0-9.]*\) MiB\/s/\1/p' "$out/reader.txt")
small_us=$(sed -n 's/^ *1 KiB log *\([0-9.]*\) us/\1/p' "$out/log_tail.txt")
big_us=$(sed -n 's/^ *1 GiB log *\([0-9.]*\) us/\1/p' "$out/log_tail.txt")
tail_us=$(awk '/^tail -n 20/ { getline; print $1 }' "$out/log_tail.txt")
latency_ms=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' "$out/latency.txt")
latency_max=$(sed -n 's/.*max \([0-9.]*\) ms.*/\1/p' "$out/latency.txt")

# row NAME SHELL BASELINE UNIT BASELINE-NAME GOAL VERDICT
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
r=$(ratio "$(get shell_splash_ms)" "$(get bare_load_ms)")
row "exec to splash loaded $(get shell_splash_ms) ms vs bare window $(get bare_load_ms) ms" "$r" "-" "-"
r=$(ratio "$(get shell_console_ms)" "$(get bare_load_ms)")
row "exec to console's 1st request $(get shell_console_ms) ms vs bare window $(get bare_load_ms) ms" "$r" "-" "-"
r=$(ratio "$latency_ms" 1000)
row "1st healthy answer to console request ${latency_ms} ms (max ${latency_max}) vs 1000 ms" "$r" "<= 1" \
  "$(verdict "$(ratio "$latency_max" 1000)" 0 1)"
r=$(ratio "$(get shell_idle_cpu_pct)" "$(get bare_idle_cpu_pct)")
row "idle CPU $(get idle_seconds) s, console open $(get shell_idle_cpu_pct) % vs bare $(get bare_idle_cpu_pct) %" "$r" "-" "-"
r=$(ratio "$(get shell_vmhwm_mib)" "$(get bare_vmhwm_mib)")
row "peak RSS (VmHWM) TarnwickApp $(get shell_vmhwm_mib) MiB vs bare $(get bare_vmhwm_mib) MiB" "$r" "-" "-"

printf '%-84s %7s %12s %7s\n' "measure (shell vs baseline, same run)" "ratio" "goal" "verdict"
printf '%s\n' "$(printf '%.0s-' {1..113})"
for line in "${rows[@]}"; do
  IFS='|' read -r name value goal held <<<"$line"
  printf '%-84s %7s %12s %7s\n' "$name" "$value" "$goal" "$held"
done
