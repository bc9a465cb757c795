#!/usr/bin/env bash
# An installed window on a real X display: it starts, its "html documentation" link opens the
# installed help document, and "Save Settings" writes the settings file into
# $XDG_CONFIG_HOME/splicor/ since the program's folder takes no new files. The window is used
# as a user does (Alt+A for About, a click on the link, Alt+S), with a stand-in xdg-open that
# notes the address it is given.
# Usage: window_help.sh SPLICOR EXPECTED_HELP_DOCUMENT
set -euo pipefail
splicor="$1" expected="$2"
for tool in Xvfb xdotool setpriv; do
  command -v "$tool" >/dev/null || { echo "missing $tool (packages xvfb, xdotool, util-linux)"; exit 1; }
done
[ -f "$expected" ] || { echo "no help document at $expected"; exit 1; }

work=$(mktemp -d)
xvfb_pid="" app_pid=""
bin=$(dirname "$splicor")
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  chmod u+w "$bin"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home/config" "$work/home/runtime" "$work/out"
chmod 700 "$work/home/runtime"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/out/opened"\n' "$work" >"$work/bin/xdg-open"
chmod 755 "$work" "$work/bin" "$work/bin/xdg-open"
# An installed program's folder takes no new files; root writes everywhere, so the window
# runs as nobody then.
chmod a-w "$bin"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chown -R nobody:nogroup "$work/home" "$work/out"
  "${as_user[@]}" test -x "$splicor" || { echo "nobody cannot run $splicor"; exit 1; }
fi

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# No desktop session: Qt hands documents to the first xdg-open on PATH.
"${as_user[@]}" env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u BROWSER PATH="$work/bin:$PATH" \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
  QT_QPA_PLATFORM=xcb "$splicor" &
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
for _ in $(seq 50); do [ -s "$work/out/opened" ] && break; sleep 0.1; done
[ -s "$work/out/opened" ] || { echo "the help link opened nothing"; exit 1; }
opened=$(head -n 1 "$work/out/opened")
want="file://$(realpath "$expected")"
[ "$opened" = "$want" ] || { echo "the help link opened '$opened', expected '$want'"; exit 1; }
echo "help document found: $opened"

xdotool key alt+a  # the panel hides again, and Save Settings is reachable
xdotool key alt+s
ini="$work/home/config/splicor/Splicor.ini"
for _ in $(seq 50); do [ -s "$ini" ] && break; sleep 0.1; done
[ -s "$ini" ] || { echo "no settings file in $work/home/config/splicor after Save Settings"; exit 1; }
[ ! -e "$bin/Splicor.ini" ] || { echo "Save Settings wrote beside the installed program"; exit 1; }
echo "settings saved to \$XDG_CONFIG_HOME/splicor/Splicor.ini"
