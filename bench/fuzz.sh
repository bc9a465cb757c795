#!/usr/bin/env bash
# Runs every libFuzzer target for a set time, one after another (one job each, niced, as the
# machine is shared), and prints the executions and coverage of each.
# Usage: bench/fuzz.sh [seconds per target, default 600] [build dir, default build-fuzz] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source scripts/setup.sh
ensure_packages "${splicor_fuzz_packages[@]}"
seconds="${1:-600}"
build="$(realpath -m "${2:-build-fuzz}")"
targets=(fuzz_number_text fuzz_encoder_log fuzz_xvid_stats fuzz_avi fuzz_ini fuzz_media fuzz_avi_copy fuzz_matroska fuzz_mp4)
[ $# -gt 2 ] && targets=("${@:3}")

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DSPLICOR_FUZZ=ON -DSPLICOR_GUI=OFF \
  -DSPLICOR_TESTS=OFF -DSPLICOR_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# fuzz_media starts from one small movie per container that ffmpeg writes here (its first byte
# picks the container: 0 AVI, 1 Matroska, 2 MP4), kept in the working corpus, not in the tree.
seeds="$build/fuzz-run/fuzz_media/corpus"
mkdir -p "$seeds"
if [[ " ${targets[*]} " == *" fuzz_media "* ]] && [ -z "$(ls -A "$seeds")" ]; then
  selector=0
  for kind in "avi mpeg4 libmp3lame" "mkv libx264 aac" "mp4 libx264 aac"; do
    read -r extension video audio <<<"$kind"
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi \
      -i sine=sample_rate=22050 -t 1 -g 5 -c:v "$video" -c:a "$audio" "$seeds/clip.$extension"
    { printf "\\$(printf %03o "$selector")"; cat "$seeds/clip.$extension"; } >"$seeds/seed-$extension"
    rm "$seeds/clip.$extension"
    selector=$((selector + 1))
  done
fi

# fuzz_avi_copy starts from a small AVI that ffmpeg writes here.
copy_seeds="$build/fuzz-run/fuzz_avi_copy/corpus"
mkdir -p "$copy_seeds"
if [[ " ${targets[*]} " == *" fuzz_avi_copy "* ]] && [ -z "$(ls -A "$copy_seeds")" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi \
    -i sine=sample_rate=22050 -t 1 -g 5 -c:v mpeg4 -c:a libmp3lame "$copy_seeds/seed.avi"
fi

# fuzz_matroska starts from a small laced file of mkvmerge's and a live one of GStreamer's.
mkv_seeds="$build/fuzz-run/fuzz_matroska/corpus"
mkdir -p "$mkv_seeds"
if [[ " ${targets[*]} " == *" fuzz_matroska "* ]] && [ -z "$(ls -A "$mkv_seeds")" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi \
    -i sine=sample_rate=22050 -t 1 -g 5 -c:v libx264 -bf 2 -c:a aac "$mkv_seeds/in.mkv"
  mkvmerge -q -o "$mkv_seeds/seed-mkvmerge.mkv" "$mkv_seeds/in.mkv" && rm "$mkv_seeds/in.mkv"
  gst-launch-1.0 -q videotestsrc num-buffers=25 ! video/x-raw,width=64,height=36,framerate=25/1 \
    ! x264enc key-int-max=5 ! matroskamux streamable=true name=mux \
    ! filesink location="$mkv_seeds/seed-live.mkv" audiotestsrc num-buffers=20 ! audioconvert \
    ! opusenc ! mux.
fi

# fuzz_mp4 starts from small MP4s that ffmpeg writes here: B-frames and AAC priming, and a mov.
mp4_seeds="$build/fuzz-run/fuzz_mp4/corpus"
mkdir -p "$mp4_seeds"
if [[ " ${targets[*]} " == *" fuzz_mp4 "* ]] && [ -z "$(ls -A "$mp4_seeds")" ]; then
  for extension in mp4 mov; do
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=25 -f lavfi \
      -i sine=sample_rate=22050 -t 1 -g 5 -bf 2 -c:v libx264 -c:a aac "$mp4_seeds/seed.$extension"
  done
fi

status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  mkdir -p "$work/corpus" "$work/findings"
  echo "== $target: ${seconds}s"
  # New inputs go to the working corpus; the committed seeds, where there are any, are only read.
  seeds=()
  [ -d "$root/fuzz/corpus/$target" ] && seeds=("$root/fuzz/corpus/$target")
  (cd "$work" && nice -n 10 "$build/fuzz/$target" -jobs=1 -max_total_time="$seconds" \
     -timeout=30 -print_final_stats=1 -artifact_prefix="$work/findings/" \
     corpus "${seeds[@]}" >/dev/null 2>&1) || status=1
  log="$work/fuzz-0.log"
  grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
  if ls "$work/findings"/* >/dev/null 2>&1; then
    echo "   findings in $work/findings:"; ls "$work/findings"; status=1
  fi
done
exit $status
