#!/usr/bin/env bash
# The real window under Xvfb: start splicor on a log, find the window by its caption, check
# its client size and that a file-size limit does not kill it, take a screenshot, close it
# with Escape and check the process ends.
# Usage: xvfb_check.sh SPLICOR LOG SCREENSHOT
set -euo pipefail
splicor="$1" log="$2" shot="$3"
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb, xdotool, imagemagick)"; exit 1; }
done

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

unset QT_QPA_PLATFORM
"$splicor" "$log" &
app_pid=$!

window=$(timeout 20 xdotool search --sync --name 'Splicor 2.0' | head -n 1)
[ -n "$window" ] || { echo "window not found"; exit 1; }
title=$(xdotool getwindowname "$window")
[ "$title" = "Splicor 2.0" ] || { echo "window title is \"$title\", not \"Splicor 2.0\""; exit 1; }
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
echo "$geometry" | grep -q "Geometry: 368x396" || { echo "client size is not 368x396"; exit 1; }
# A part written past a file-size limit fails (EFBIG) instead of killing the window.
sigign=$(awk '/^SigIgn:/ {print $2}' "/proc/$app_pid/status")
(( (16#$sigign >> ($(kill -l XFSZ) - 1)) & 1 )) || { echo "splicor is killed by SIGXFSZ"; exit 1; }

sleep 1.5  # the sample log is read and the plan shown
import -window root "$shot"
echo "screenshot: $shot"

xdotool windowfocus --sync "$window"
xdotool key Escape
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then echo "splicor did not end after Escape"; exit 1; fi
wait "$app_pid" && status=0 || status=$?
app_pid=""
[ "$status" -eq 0 ] || { echo "splicor ended with status $status"; exit 1; }
echo "window closed by Escape"
