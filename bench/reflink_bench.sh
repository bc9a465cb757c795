#!/usr/bin/env bash
# Times splicor-cli writing three parts of a page-cached movie above 2 GB, in each container
# (AVI, Matroska, MP4), on XFS (reflink), btrfs, ext4 and tmpfs, beside cp of the same file on
# the same file system (coreutils 9 shares blocks where the file system can), in two swapped
# rounds; then the flush of each part (fdatasync under strace -T) and how much of the parts the
# file systems share. XFS, btrfs and ext4 are images on loop devices (root), unmounted and
# detached at the end. Usage: sudo bench/reflink_bench.sh [BUILD_DIR [BASELINE_CLI]]
# BASELINE_CLI: an older splicor-cli to time beside this one (before/after on ext4 and tmpfs).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
baseline="${2:-}"
cli="$(realpath "$build/splicor-cli")"
[ -n "$baseline" ] && baseline="$(realpath "$baseline")"
data="$(realpath -m bench/data)"
work="$data/reflink"
mkdir -p "$work"

# One minute of MPEG-4 with MP3, in each container (AAC in MP4), repeated by stream copy to
# about 2.2 GB.
clip="$data/clip-720x400.avi"
make_movie() {  # extension, audio options
  local file="$data/movie-2GB.$1"
  [ -f "$file" ] && return
  [ -f "$clip" ] || ffmpeg -v error -nostdin -y -f lavfi \
    -i 'testsrc=size=720x400:rate=25,noise=alls=30:allf=t' \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v mpeg4 -vtag XVID -g 250 \
    -flags +cgop -sc_threshold 1000000000 -q:v 2 -c:a libmp3lame -b:a 128k "$clip"
  ffmpeg -v error -nostdin -y -i "$clip" -c:v copy $2 "$data/clip.$1"
  local loops=$(( 2200000000 / $(stat -c %s "$data/clip.$1") ))
  ffmpeg -v error -nostdin -y -stream_loop "$loops" -i "$data/clip.$1" -c copy "$file"
  rm -f "$data/clip.$1"
}
make_movie avi "-c:a copy"
make_movie mkv "-c:a copy"
make_movie mp4 "-c:a aac -b:a 128k"
rm -f "$clip"

mounts=()
devices=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  for d in "${devices[@]}"; do losetup -d "$d" 2>/dev/null || true; done
  rm -f "$work"/*.img
}
trap cleanup EXIT

mount_fs() {  # type, mkfs options → prints the mount point
  local type=$1 folder="$work/$1"
  mkdir -p "$folder"
  if [ "$type" = tmpfs ]; then
    mount -t tmpfs -o size=8G tmpfs "$folder"
  else
    truncate -s 12G "$work/$type.img"
    "mkfs.$type" -q $2 "$work/$type.img" >/dev/null
    local device
    device=$(losetup --find --show "$work/$type.img")
    devices+=("$device")
    mount "$device" "$folder"
  fi
  mounts+=("$folder")
}

echo "Load: $(cut -d' ' -f1-3 /proc/loadavg)"
for fs in "xfs:-m reflink=1" "btrfs:" "ext4:" "tmpfs:"; do
  type=${fs%%:*}
  mount_fs "$type" "${fs#*:}"
  folder="$work/$type"
  for ext in avi mkv mp4; do
    source="$folder/movie.$ext"
    cp "$data/movie-2GB.$ext" "$source"
    sync -f "$folder"
    cat "$source" >/dev/null  # into the page cache
    out="$folder/out"
    mkdir -p "$out"
    echo "== $type, $ext: $(stat -c %s "$source") bytes"
    write="$cli -q --parts 3 --write --output-dir $out $source"
    copy="cp $source $out/copy.$ext"
    names=("write parts" "cp")
    commands=("$write" "$copy")
    if [ -n "$baseline" ]; then
      names+=("write parts (baseline)")
      commands+=("$baseline -q --parts 3 --write --output-dir $out $source")
    fi
    for round in 1 2; do
      args=()
      for i in "${!names[@]}"; do
        [ "$round" = 2 ] && i=$(( ${#names[@]} - 1 - i ))
        args+=(-n "${names[$i]}" "${commands[$i]}")
      done
      hyperfine --warmup 1 --runs 5 --style basic --prepare "rm -f $out/*; sync -f $folder" \
        --export-json "$work/$type-$ext-round$round.json" "${args[@]}"
    done
    rm -f "$out"/*
    sync -f "$folder"
    before=$(df -B1 --output=avail "$folder" | tail -1)
    strace -f -T -e trace=fdatasync -o "$work/fdatasync.txt" \
      "$cli" --parts 3 --write --json --output-dir "$out" "$source" >"$work/parts.json"
    sync -f "$folder"
    after=$(df -B1 --output=avail "$folder" | tail -1)
    echo "fdatasync of each part (s): $(grep -o '<[0-9.]*>' "$work/fdatasync.txt" | tr -d '<>' | head -3 | tr '\n' ' ')"
    python3 - "$work/parts.json" "$before" "$after" <<'PY'
import json, sys
parts = json.load(open(sys.argv[1]))["parts"]
for p in parts:
    shared = p["shared_bytes"]
    share = "unknown" if shared is None else "%.2f %%" % (100 * shared / p["bytes"])
    print("  %s: %d bytes, shared %s" % (p["file"].rsplit("/", 1)[-1], p["bytes"], share))
print("  free space fell by %d bytes" % (int(sys.argv[2]) - int(sys.argv[3])))
PY
    rm -rf "$out" "$source"
  done
done
