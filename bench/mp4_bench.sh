#!/usr/bin/env bash
# Times splicor-cli on a page-cached ~300 MB H.264+AAC MP4 against its peers, side by side in
# two swapped rounds: writing two parts (the MP4 copy) against cp of the same file (with and
# without the flush splicor-cli does) and ffmpeg's segment muxer with stream copy; reading every
# packet's size (splicor-cli's plan without writing) against ffprobe's packet list.
# Usage: bench/mp4_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
data=bench/data
out="$data/mp4-out"
mkdir -p "$data" "$out"
file="$data/movie-300MB-h264.mp4"
if [ ! -f "$file" ]; then
  # Half a minute of H.264 with B-frames and AAC, repeated by stream copy to about 300 MB.
  ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc=size=640x360:rate=25,noise=alls=30:allf=t' \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -c:v libx264 -preset ultrafast \
    -bf 2 -g 250 -crf 18 -c:a aac -b:a 128k "$data/clip.mp4"
  clip_bytes=$(stat -c %s "$data/clip.mp4")
  loops=$(( 300000000 / clip_bytes ))
  ffmpeg -v error -nostdin -y -stream_loop "$loops" -i "$data/clip.mp4" -c copy "$file"
  rm -f "$data/clip.mp4"
fi
echo "== $file: $(stat -c %s "$file") bytes"
cat "$file" >/dev/null  # into the page cache
echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"
half=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" | awk '{print $1 / 2}')

write="$build/splicor-cli --parts 2 --write --output-dir $out $file"
copy="cp $file $out/copy.mp4"
flushed="sh -c 'cp $file $out/copy.mp4 && sync -d $out/copy.mp4'"
segment="ffmpeg -v error -nostdin -i $file -map 0 -c copy -f segment -segment_time $half \
-reset_timestamps 1 $out/segment%d.mp4"
for round in 1 2; do
  args=(-n "write parts" "$write" -n "cp" "$copy" -n "cp + fdatasync" "$flushed"
    -n "ffmpeg -f segment -c copy" "$segment")
  [ "$round" = 2 ] && args=(-n "ffmpeg -f segment -c copy" "$segment" -n "cp + fdatasync"
    "$flushed" -n "cp" "$copy" -n "write parts" "$write")
  hyperfine --warmup 1 --runs 5 --style basic --prepare "rm -f $out/*; sync" \
    --export-json "$data/mp4-write-round$round.json" "${args[@]}"
done
rm -f "$out"/*

plan="$build/splicor-cli --parts 2 $file"
probe="ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 $file"
for round in 1 2; do
  args=(-n "read (splicor-cli plan)" "$plan" -n "ffprobe -show_packets" "$probe")
  [ "$round" = 2 ] && args=(-n "ffprobe -show_packets" "$probe" -n "read (splicor-cli plan)"
    "$plan")
  hyperfine --warmup 1 --runs 10 --style basic --output=null \
    --export-json "$data/mp4-read-round$round.json" "${args[@]}"
done
echo "Peak memory:"
/usr/bin/time -v $write 2>&1 >/dev/null | grep -E 'Maximum resident|Elapsed'
rm -rf "$out"

# Reading a two-hour movie's packets (25 fps video, 48 kHz AAC: about 520,000 samples), process
# start included: the plan without writing is meant to take at most 30 ms, page-cached.
long="$data/movie-2h-small.mp4"
if [ ! -f "$long" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=160x90:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 15 -c:v libx264 -preset ultrafast -g 50 \
    -bf 2 -c:a aac -b:a 64k "$data/clip-small.mp4"
  ffmpeg -v error -nostdin -y -stream_loop 479 -i "$data/clip-small.mp4" -c copy "$long"
  rm -f "$data/clip-small.mp4"
fi
cat "$long" >/dev/null
# Beside the plan: the program's start alone (--version) and the read of the moov box alone (what
# any reader of the sample tables reads, by dd); then ffprobe's packet list.
boxes=$(ffprobe -v trace "$long" 2>&1 >/dev/null)  # whole: an early-closed pipe fails the script
moov=$(grep -m1 "type:'moov' parent:'root'" <<<"$boxes" |
  sed -E "s/.* sz: ([0-9]+) ([0-9]+) .*/\1 \2/")
moov_size=${moov% *}
moov_at=$(( ${moov#* } - 8 ))
echo "== $long: $(stat -c %s "$long") bytes, moov $moov_size bytes"
for round in 1 2; do
  args=(-n "read two hours (splicor-cli --parts 2, the plan)" "$build/splicor-cli --parts 2 $long"
    -n "read two hours (splicor-cli --json)" "$build/splicor-cli -q --json $long"
    -n "start only (splicor-cli --version)" "$build/splicor-cli --version"
    -n "dd of the moov box" "dd if=$long of=/dev/null bs=$moov_size count=1 \
iflag=skip_bytes,count_bytes skip=$moov_at status=none")
  [ "$round" = 2 ] && args=("${args[@]:9:3}" "${args[@]:6:3}" "${args[@]:3:3}" "${args[@]:0:3}")
  hyperfine -N --warmup 3 --runs 30 --style basic --output=null \
    --export-json "$data/mp4-long-round$round.json" "${args[@]}"
done
# Seconds a run: a few runs tell.
hyperfine -N --runs 3 --style basic --output=null -n "ffprobe -show_packets (two hours)" \
  "ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 $long"
# Bytes a packet, reading and writing, on a long movie of many packets.
bench/memory_bench.sh "$build" mp4
