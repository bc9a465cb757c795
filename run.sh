#!/usr/bin/env bash
# ./run.sh [FILE] [AUDIO_KBPS]: the window on FILE (the bundled sample log by default), or
# splicor-cli on it where there is no display.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages
build_project
file="${1:-build/samples/divx.log}"
audio="${2:-}"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/splicor ]; then
  exec build/splicor "$file" "$audio"
fi
echo "No display: running splicor-cli on $file" >&2
if [ -n "$audio" ]; then exec build/splicor-cli --audio "$audio" "$file"; fi
exec build/splicor-cli "$file"
