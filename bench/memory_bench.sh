#!/usr/bin/env bash
# Peak memory a packet of splicor-cli reading and writing a long movie of many small packets
# (hours of 160x90 H.264 with AAC), side by side with its peers: peak RSS less the same
# command's on a one-second movie of the container, over the movie's packets.
# Usage: bench/memory_bench.sh [BUILD_DIR] [mkv|mp4] [HOURS]   (default: build, mkv, 8 hours)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
ext="${2:-mkv}"
hours="${3:-8}"
data=bench/data
mkdir -p "$data"
movie="$data/long-${hours}h.$ext"
tiny="$data/tiny.$ext"
make_movie() {  # seconds, output
  local clip="$data/clip-60s.mkv"
  [ -f "$clip" ] || ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast \
    -crf 40 -g 250 -c:a aac -b:a 16k "$clip"
  local loops=$(( $1 / 60 ))
  ffmpeg -v error -nostdin -y -stream_loop "$((loops > 0 ? loops - 1 : 0))" -i "$clip" \
    -t "$1" -c copy $mp4_flags "$2"
}
# An MP4 without the edit lists of the AAC's priming, which our reader leaves to libavformat.
mp4_flags=""
[ "$ext" = mp4 ] && mp4_flags="-use_editlist 0"
[ -f "$movie" ] || make_movie $((hours * 3600)) "$movie"
[ -f "$tiny" ] || ffmpeg -v error -nostdin -y -i "$movie" -t 1 -c copy $mp4_flags "$tiny"
packets=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$movie" | paste -sd+ | bc)
out="$(mktemp -d "${TMPDIR:-/tmp}/memory-bench-XXXXXX")"
trap 'rm -rf "$out"' EXIT
cat "$movie" >/dev/null

peak() {  # a command with FILE in place of the movie: its peak RSS in KiB
  rm -rf "$out"/*
  # The one-second movie has one key frame: a write of it plans nothing, which is the base.
  { /usr/bin/time -f %M sh -c "${1//FILE/$2} >/dev/null 2>&1" || true; } 2>&1 | tail -1
}
row() {  # name, command
  local long base
  long=$(peak "$2" "$movie")
  base=$(peak "$2" "$tiny")
  awk -v n="$1" -v l="$long" -v b="$base" -v p="$packets" 'BEGIN {
    printf "%-28s %9d KiB peak %7d KiB base %7.1f bytes a packet\n", n, l, b, (l - b) * 1024 / p }'
}

echo "== $movie: $(stat -c %s "$movie") bytes, $packets packets"
row "splicor-cli --json (read)" "$build/splicor-cli -q --json FILE"
row "splicor-cli --write --parts 2" "$build/splicor-cli -q --parts 2 --write --output-dir $out FILE"
row "ffprobe -show_packets" "ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 FILE"
half=$((hours * 1800))
row "ffmpeg -f segment -c copy" "ffmpeg -v error -nostdin -i FILE -map 0 -c copy -f segment \
-segment_time $half -reset_timestamps 1 $out/segment%d.$ext"
if [ "$ext" = mkv ]; then
  half_bytes=$(( $(stat -c %s "$movie") / 2 / 1048576 + 1 ))
  row "mkvmerge --split" "mkvmerge -q -o $out/split.mkv --split size:${half_bytes}M FILE"
fi
