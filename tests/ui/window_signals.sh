#!/usr/bin/env bash
# The window ends on SIGINT, SIGTERM, SIGHUP and SIGQUIT by closing itself (as its close button
# does, which stops a write and leaves nothing of it) and exiting with 128 + the signal's
# number, not by being killed. strace tells an exit from a death by the signal.
# Usage: window_signals.sh SPLICOR LOG
set -u
window="$1"
log="$2"
command -v strace >/dev/null || { echo "strace is needed; skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# LeakSanitizer cannot run under ptrace: a sanitized window checks for leaks without strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for signal in INT TERM HUP QUIT; do
  QT_QPA_PLATFORM=offscreen strace -o "$work/trace" -e trace=none "$window" "$log" \
    </dev/null >/dev/null 2>&1 &
  tracer=$!
  # Sent once the window catches all four (SIGHUP, SIGINT, SIGQUIT, SIGTERM: mask 0x4007);
  # what the handler passes on waits in a pipe until the event loop reads it.
  pid=
  for _ in $(seq 1000); do
    pid=$(cut -d' ' -f1 "/proc/$tracer/task/$tracer/children" 2>/dev/null)
    caught=$(awk '/^SigCgt/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    [ -n "$caught" ] && (( (0x$caught & 0x4007) == 0x4007 )) && break
    sleep 0.02
  done
  kill "-$signal" "$pid"
  wait "$tracer"
  expected=$((128 + $(kill -l "$signal")))
  if ! tail -1 "$work/trace" | grep -q "exited with $expected"; then
    echo "SIG$signal: $(tail -1 "$work/trace"), not an exit with $expected"
    failed=1
  fi
done
exit "$failed"
