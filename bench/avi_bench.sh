#!/usr/bin/env bash
# Times splicor-cli on a page-cached 1.5 GB AVI against cat on the same file, side by side:
# once without an index (the chunk scan reads it all), once with "idx1" at the end; then the
# scan of a real XviD movie (bench/write_bench.sh's, its idx1 renamed to JUNK), where every
# chunk's VOP start code is found near its start.
# Usage: bench/avi_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
data=bench/data
mkdir -p "$data"
size=1500000000
for kind in noindex index; do
  file="$data/movie-1500MB-$kind.avi"
  [ -f "$file" ] || "$build/bench/make_bench_avi" "$file" "$size" "$kind"
done

files=("$data/movie-1500MB-noindex.avi" "$data/movie-1500MB-index.avi")
xvid="$data/movie-1GB-xvid.avi"
if [ -f "$xvid" ]; then
  unindexed="$data/movie-1GB-xvid-noindex.avi"
  if [ ! -f "$unindexed" ]; then
    # The last "idx1" is the index's own tag: its entries hold only chunk identifiers.
    at=$(grep -obUa idx1 "$xvid" | tail -1 | cut -d: -f1)
    cp "$xvid" "$unindexed.tmp"
    printf JUNK | dd of="$unindexed.tmp" bs=1 seek="$at" conv=notrunc status=none
    mv "$unindexed.tmp" "$unindexed"
  fi
  files+=("$unindexed")
else
  echo "(no $xvid: run bench/write_bench.sh first for the real XviD movie)"
fi

echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"
for file in "${files[@]}"; do
  echo "== $file"
  cat "$file" >/dev/null  # into the page cache
  "$build/splicor-cli" --json "$file" | grep -E '"(mode|frame_count|movie_bytes)"'
  # Two rounds in swapped order, so that a drift of the machine shows.
  for round in 1 2; do
    if [ "$round" = 1 ]; then first=cli; else first=cat; fi
    args=(-n "splicor-cli --json" "$build/splicor-cli --json $file" -n "cat" "cat $file > /dev/null")
    if [ "$first" = cat ]; then
      args=(-n "cat" "cat $file > /dev/null" -n "splicor-cli --json" "$build/splicor-cli --json $file")
    fi
    hyperfine --warmup 2 --runs 10 --style basic "${args[@]}"
  done
  echo "Peak memory:"
  /usr/bin/time -v "$build/splicor-cli" --json "$file" 2>&1 >/dev/null | grep -E 'Maximum resident|Elapsed'
  /usr/bin/time -v sh -c "cat $file > /dev/null" 2>&1 | grep -E 'Maximum resident|Elapsed'
done

echo
echo "In-process (the scan's reading alone: copied, searched in turn, searched while reading ahead):"
cat "$data/movie-1500MB-noindex.avi" >/dev/null
SPLICOR_BENCH_AVI="$data/movie-1500MB-noindex.avi" "$build/bench/scan_bench" --benchmark_repetitions=3
