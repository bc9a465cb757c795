#!/usr/bin/env bash
# Times splicor-cli on a 200,000-frame log against wc -l on the same file, side by side.
# Usage: bench/log_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
data=bench/data
mkdir -p "$data"
log="$data/divx-200000.log"
if [ ! -f "$log" ]; then
  # The in-process benchmark writes the same log; reuse its generator through a tiny run.
  "$build/bench/core_bench" --benchmark_filter=ReadEncoderLog200000 --benchmark_min_time=0.01 >/dev/null
  cp "${TMPDIR:-/tmp}/splicor-bench-200000.log" "$log"
fi
cat "$log" >/dev/null  # into the page cache
echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"
# Two rounds in swapped order, so that a drift of the machine shows.
cli=(-n "splicor-cli --json" "$build/splicor-cli --json $log")
wc=(-n "wc -l" "wc -l $log")
hyperfine -N --warmup 5 --runs 40 --style basic "${cli[@]}" "${wc[@]}"
hyperfine -N --warmup 5 --runs 40 --style basic "${wc[@]}" "${cli[@]}"
echo
echo "In-process:"
"$build/bench/core_bench" --benchmark_min_time=0.5
