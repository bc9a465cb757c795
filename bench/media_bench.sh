#!/usr/bin/env bash
# Times splicor-cli reading page-cached movies through libavformat, side by side with ffprobe
# and cat in two swapped rounds: a ~600 MB Matroska file (H.264 + AAC, no index of sizes: every
# packet header is read) against `ffprobe -show_packets`, and the same movie as MP4 (read from
# its index). Usage: bench/media_bench.sh [BUILD_DIR] [RUNS]   (default: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-10}"
data=bench/data
mkdir -p "$data"
mkv="$data/movie-70min.mkv"
mp4="$data/movie-70min.mp4"
if [ ! -f "$mkv" ] || [ ! -f "$mp4" ]; then
  # A minute at about 1.1 Mbit/s of video and 128 kbit/s of AAC, repeated by stream copy to 70
  # minutes: the packets per byte of a 2-hour movie in 1 GB (25 video and 47 audio packets a
  # second).
  ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc=size=640x360:rate=25,noise=alls=20:allf=t' \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset veryfast \
    -b:v 1100k -g 250 -c:a aac -b:a 128k "$data/clip.mkv"
  ffmpeg -v error -nostdin -y -stream_loop 69 -i "$data/clip.mkv" -c copy "$mkv"
  ffmpeg -v error -nostdin -y -i "$mkv" -c copy -movflags +faststart "$mp4"
  rm -f "$data/clip.mkv"
fi
cli="$build/splicor-cli"

compare() {  # FILE NAME COMMAND ...: splicor-cli --json FILE beside the named commands
  local file="$1"
  shift
  local args=(-n "splicor-cli --json" "$cli --json $file")
  while [ $# -gt 0 ]; do
    args+=(-n "$1" "$2")
    shift 2
  done
  local reversed=() i
  for ((i = ${#args[@]} - 3; i >= 0; i -= 3)); do reversed+=("${args[@]:i:3}"); done
  cat "$file" >/dev/null  # into the page cache
  echo "== $file: $(stat -c %s "$file") bytes"
  "$cli" --json "$file" | grep -E '"(mode|frame_count|movie_bytes)"'
  echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  hyperfine --warmup 2 --runs "$runs" --style basic "${args[@]}"
  # The same commands in reverse order, so that a drift of the machine shows.
  hyperfine --warmup 2 --runs "$runs" --style basic "${reversed[@]}"
  echo "Load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

compare "$mkv" \
  "ffprobe -show_packets" "ffprobe -v error -show_packets $mkv >/dev/null" \
  "splicor-cli --key-frames" "$cli --json --key-frames $mkv >/dev/null" \
  "cat" "cat $mkv >/dev/null"
compare "$mp4" \
  "ffprobe -show_packets" "ffprobe -v error -show_packets $mp4 >/dev/null" \
  "cat" "cat $mp4 >/dev/null"

echo "CPU time per run (user + system, one run each):"
for file in "$mkv" "$mp4"; do
  /usr/bin/time -f "splicor-cli --json $(basename "$file"): %U s user %S s system %M KB" \
    "$cli" --json "$file" >/dev/null
  /usr/bin/time -f "ffprobe -show_packets $(basename "$file"): %U s user %S s system %M KB" \
    ffprobe -v error -show_packets "$file" >/dev/null
done
