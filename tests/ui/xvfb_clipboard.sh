#!/usr/bin/env bash
# The clipboard on a real X display: splicor started on a log with a settings file that ticks
# the automatic copy puts the first cut on the X clipboard, a click on the cut field does it
# again, and a screenshot of the plan is left for a look.
# Usage: xvfb_clipboard.sh SPLICOR SPLICOR_CLI DOC_DIR LOG SCREENSHOT
set -euo pipefail
splicor="$1" cli="$2" doc="$3" log="$4" shot="$5"
for tool in Xvfb xdotool xclip import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb, xdotool, xclip, imagemagick)"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program beside its help folder and a settings file, as it would be installed.
cp "$splicor" "$work/splicor"
cp -r "$doc" "$work/Doc"
printf '[Window]\nLeft=0\nTop=0\n\n[Settings]\n1st Value to Clipboard=yes\n' >"$work/Splicor.ini"

# The plan of the command-line program for the same log and the window's defaults.
json=$("$cli" --json --cd-size 700 --audio 128 --fps 25 "$log" | tr -d ' \n')
cut=$(sed -n 's/.*"cuts":\[\([0-9]*\).*/\1/p' <<<"$json")
frames=$(sed -n 's/.*"frame_count":\([0-9]*\).*/\1/p' <<<"$json")
[ -n "$frames" ] || { echo "no plan from $cli: $json"; exit 1; }
[ -n "$cut" ] || { echo "the sample log gives no cut: $json"; exit 1; }

# Xvfb picks a free display and names it when it is ready.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null || true; }
wait_for_clipboard() {
  for _ in $(seq 100); do
    [ "$(clipboard)" = "$1" ] && return 0
    sleep 0.2
  done
  echo "clipboard holds '$(clipboard)', expected '$1'"
  return 1
}

QT_QPA_PLATFORM=xcb "$work/splicor" "$log" &
app_pid=$!

wait_for_clipboard "$cut"
echo "automatic copy: $cut"

window=$(timeout 20 xdotool search --sync --name '^Splicor 2.0$' | head -n 1)
[ -n "$window" ] || { echo "window not found"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"

# Where the display puts the first marker and its field (results group at 8, 204).
marker=$(awk -v c="$cut" -v f="$frames" 'BEGIN { printf "%.0f", c / f * 323 }')
marker=$((marker + 14))
field=$((marker + 1 - 49 / 2))

printf 'none' | xclip -selection clipboard
wait_for_clipboard none
xdotool mousemove --sync $((X + 8 + field + 24)) $((Y + 204 + 152 + 10)) click 1
wait_for_clipboard "$cut"
echo "click on the cut field: $cut"

import -window root -crop "368x396+$X+$Y" +repage "$shot"
echo "screenshot: $shot"
# The marker's middle column is yellow on the film strip.
pixel=$(convert "$shot" -format "%[pixel:p{$((8 + marker + 1)),$((204 + 116 + 13))}]" info:)
case "$pixel" in
  "srgb(255,255,0)" | "yellow") echo "marker at $marker" ;;
  *) echo "no marker at $marker: $pixel"; exit 1 ;;
esac
