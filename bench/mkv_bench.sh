#!/usr/bin/env bash
# Times splicor-cli on a page-cached Matroska movie (H.264 + AAC) side by side with its peers:
# writing two parts against cp of the same bytes (with and without the flush splicor-cli does)
# and mkvmerge --split; reading every block's
# size against cat. Two rounds in swapped order, so that a drift of the machine shows.
# Usage: bench/mkv_bench.sh [BUILD_DIR] [LOOPS]   (default: build, 40 loops of a 15 s clip)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
loops="${2:-40}"
data=bench/data
mkdir -p "$data"
movie="$data/movie-$loops-loops.mkv"
if [ ! -f "$movie" ]; then
  # A noisy clip (frames of realistic, varied sizes) repeated by stream copy.
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=640x360:rate=25,noise=alls=30:allf=t" \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 15 -c:v libx264 -preset ultrafast \
    -g 50 -bf 2 -c:a aac -b:a 128k "$data/clip.mkv"
  ffmpeg -v error -nostdin -y -stream_loop "$((loops - 1))" -i "$data/clip.mkv" -c copy "$movie"
  rm "$data/clip.mkv"
fi
# Every write starts from an empty folder (its removal is not timed): on tmpfs, copies left by
# the commands before would fill the memory the page cache needs.
out="$(mktemp -d "${TMPDIR:-/tmp}/mkv-bench-XXXXXX")"
trap 'rm -rf "$out"' EXIT
bytes=$(stat -c %s "$movie")
half=$((bytes / 2 / 1048576 + 1))

echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $movie ($bytes bytes)"
cat "$movie" >/dev/null
"$build/splicor-cli" --parts 2 --write --force --output-dir "$out" --json "$movie" |
  grep -oE '"writer": *"[^"]*"' | sort | uniq -c
write="$build/splicor-cli -q --parts 2 --write --force --output-dir $out $movie"
copy="cp $movie $out/copy.mkv"
# splicor-cli flushes its parts before naming them: the same bytes made as durable.
flushed="sh -c 'cp $movie $out/copy.mkv && sync -d $out/copy.mkv'"
split="mkvmerge -q -o $out/split.mkv --split size:${half}M $movie"
read="$build/splicor-cli -q --json $movie > /dev/null"
for round in 1 2; do
  if [ "$round" = 1 ]; then
    hyperfine --warmup 1 --runs 5 --style basic --prepare "rm -rf $out/*" \
      -n "splicor-cli --write" "$write" -n cp "$copy" -n "cp + fdatasync" "$flushed" \
      -n "mkvmerge --split" "$split"
    hyperfine --warmup 1 --runs 10 --style basic -n "splicor-cli (read)" "$read" -n cat \
      "cat $movie > /dev/null"
  else
    hyperfine --warmup 1 --runs 5 --style basic --prepare "rm -rf $out/*" \
      -n "mkvmerge --split" "$split" -n "cp + fdatasync" "$flushed" -n cp "$copy" \
      -n "splicor-cli --write" "$write"
    hyperfine --warmup 1 --runs 10 --style basic -n cat "cat $movie > /dev/null" \
      -n "splicor-cli (read)" "$read"
  fi
done
echo "Peak memory:"
/usr/bin/time -v sh -c "$read" 2>&1 | grep -E 'Maximum resident'
# Bytes a packet, reading and writing, on a long movie of many packets.
bench/memory_bench.sh "$build" mkv
