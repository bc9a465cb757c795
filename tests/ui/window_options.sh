#!/bin/sh
# splicor --help and --version print on standard output and exit 0, with no display to open a
# window on; the window program is not started for them.
# Usage: window_options.sh SPLICOR VERSION
set -u
splicor=$1 version=$2
fail() { echo "FAIL: $*"; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 10 "$splicor" "$@"; }

out=$(run --help) || fail "--help exited $?"
printf '%s\n' "$out" | head -n 1 | grep -qx 'Usage: splicor \[FILE \[AUDIO_KBPS\]\]' ||
  fail "--help printed: $out"
for option in --help --version; do
  printf '%s\n' "$out" | grep -q -- "$option" || fail "--help does not name $option"
done
out=$(run --version) || fail "--version exited $?"
[ "$out" = "splicor $version" ] || fail "--version printed: $out"
# Anything else is still a file name: the window would open, which needs a display.
run --no-such-option >/dev/null 2>&1 && fail "an unknown option did not go to the window"
echo "ok"
