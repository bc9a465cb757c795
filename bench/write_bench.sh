#!/usr/bin/env bash
# Times splicor-cli writing the two parts of a page-cached ~1 GB AVI (reading it, planning on
# key frames and writing, as a user runs it) against cp of the same file, side by side in two
# swapped rounds, and the peak memory of both. Usage: bench/write_bench.sh [BUILD_DIR [OUT_DIR]]
# An OUT_DIR on tmpfs, where a flush costs nothing, shows the copy's own cost beside cp's.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
data=bench/data
out="${2:-$data/write-out}"
mkdir -p "$data" "$out"
file="$data/movie-1GB-xvid.avi"
if [ ! -f "$file" ]; then
  # One minute of MPEG-4 (XVID) with MP3, repeated by stream copy to about 1 GB.
  ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc=size=720x400:rate=25,noise=alls=30:allf=t' \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v mpeg4 -vtag XVID -g 250 \
    -flags +cgop -sc_threshold 1000000000 -q:v 2 -c:a libmp3lame -b:a 128k "$data/clip.avi"
  clip_bytes=$(stat -c %s "$data/clip.avi")
  loops=$(( 1000000000 / clip_bytes ))
  ffmpeg -v error -nostdin -y -stream_loop "$loops" -i "$data/clip.avi" -c copy "$file"
  rm -f "$data/clip.avi"
fi
echo "== $file: $(stat -c %s "$file") bytes"
cat "$file" >/dev/null  # into the page cache
echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every command writes into an empty folder (the removal is not timed); ffmpeg's own stream
# copy of the whole file is the third reference. The parts are on disk when splicor-cli ends
# (fdatasync), so cp followed by the same flush is the fair peer; plain cp shows the page cache.
write="$build/splicor-cli --parts 2 --write --output-dir $out $file"
copy="cp $file $out/copy.avi"
flushed="sh -c 'cp $file $out/copy.avi && sync -d $out/copy.avi'"
remux="ffmpeg -v error -nostdin -i $file -map 0 -c copy $out/remux.avi"
for round in 1 2; do
  args=(-n "write parts" "$write" -n "cp" "$copy" -n "cp + fdatasync" "$flushed"
    -n "ffmpeg -c copy" "$remux")
  [ "$round" = 2 ] && args=(-n "ffmpeg -c copy" "$remux" -n "cp + fdatasync" "$flushed"
    -n "cp" "$copy" -n "write parts" "$write")
  # sync: the runs before have their dirty pages written, so no run pays for another's.
  hyperfine --warmup 1 --runs 10 --style basic --prepare "rm -f $out/*; sync" \
    --export-json "$data/write-round$round.json" "${args[@]}"
done
rm -f "$out"/*
$write | tail -2
rm -f "$out"/*
echo "Peak memory:"
/usr/bin/time -v $write 2>&1 >/dev/null | grep -E 'Maximum resident|Elapsed'
rm -f "$out"/*
/usr/bin/time -v $copy 2>&1 | grep -E 'Maximum resident|Elapsed'
rm -rf "$out"
