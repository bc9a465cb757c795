#!/usr/bin/env bash
# An installed window on a real X display: it starts, and its "html documentation" link opens
# the installed help document. The link is followed the way a user does it (About, then a
# click on the link), with a stand-in xdg-open that notes the address it is given.
# Usage: window_help.sh SPLICOR EXPECTED_HELP_DOCUMENT
set -euo pipefail
splicor="$1" expected="$2"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb, xdotool)"; exit 1; }
done
[ -f "$expected" ] || { echo "no help document at $expected"; exit 1; }

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# No desktop session: Qt hands documents to the first xdg-open on PATH.
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u BROWSER PATH="$work/bin:$PATH" \
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" HOME="$work" QT_QPA_PLATFORM=xcb "$splicor" &
app_pid=$!

window=$(timeout 20 xdotool search --sync --name '^Splicor 2.0$' | head -n 1)
[ -n "$window" ] || { echo "window not found"; exit 1; }
echo "window started: $splicor"
eval "$(xdotool getwindowgeometry --shell "$window")"

# Alt+A shows the About panel (at 8, 0), whose link lies at 8, 173 within it.
xdotool windowfocus --sync "$window"
xdotool key alt+a
sleep 0.5
xdotool mousemove --sync $((X + 8 + 8 + 30)) $((Y + 173 + 6)) click 1
for _ in $(seq 50); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ -s "$work/opened" ] || { echo "the help link opened nothing"; exit 1; }
opened=$(head -n 1 "$work/opened")
want="file://$(realpath "$expected")"
[ "$opened" = "$want" ] || { echo "the help link opened '$opened', expected '$want'"; exit 1; }
echo "help document found: $opened"
