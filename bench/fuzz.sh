#!/usr/bin/env bash
# Runs every libFuzzer target for a set time, one after another (one job each, niced, as the
# machine is shared), and prints the executions and coverage of each.
# Usage: bench/fuzz.sh [seconds per target, default 600] [build dir, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source scripts/setup.sh
ensure_packages "${splicor_fuzz_packages[@]}"
seconds="${1:-600}"
build="$(realpath -m "${2:-build-fuzz}")"
targets=(fuzz_number_text fuzz_encoder_log fuzz_xvid_stats fuzz_avi fuzz_ini fuzz_media)

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DSPLICOR_FUZZ=ON -DSPLICOR_GUI=OFF \
  -DSPLICOR_TESTS=OFF -DSPLICOR_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  mkdir -p "$work/corpus" "$work/findings"
  echo "== $target: ${seconds}s"
  # New inputs go to the working corpus; the committed seeds are only read.
  (cd "$work" && nice -n 10 "$build/fuzz/$target" -jobs=1 -max_total_time="$seconds" \
     -timeout=30 -print_final_stats=1 -artifact_prefix="$work/findings/" \
     corpus "$root/fuzz/corpus/$target" >/dev/null 2>&1) || status=1
  log="$work/fuzz-0.log"
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  if ls "$work/findings"/* >/dev/null 2>&1; then
    echo "   findings in $work/findings:"; ls "$work/findings"; status=1
  fi
done
exit $status
