#!/usr/bin/env bash
# Runs a Windows program of the cross build headless under Wine, on a private Xvfb display
# and in a throw-away Wine prefix, and answers the program's exit code.
#
#   tools/win/run-under-wine.sh [--screenshot FILE [--after SECONDS]] PROGRAM.exe [ARGS...]
#
# --screenshot takes a picture of the whole screen SECONDS (default 2) after the program
# started (needs ImageMagick's `import`). WINE_TIMEOUT (seconds, default 60) bounds the run.
set -euo pipefail

screenshot=
after=2
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--screenshot FILE [--after S]] PROGRAM.exe [ARGS...]" >&2; exit 2; }

wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine64 not found (install wine64)" >&2; exit 2; }
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64

work=$(mktemp -d "${TMPDIR:-/tmp}/send-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"

timeout 120 "$wine" wineboot --init >/dev/null 2>&1 || true
# There is no window manager on the display: Wine draws captions and frames itself.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true

timeout "${WINE_TIMEOUT:-60}" "$wine" "$@" &
program_pid=$!
if [ -n "$screenshot" ]; then
  sleep "$after"
  import -window root "$screenshot" || echo "screenshot failed" >&2
fi
set +e
wait "$program_pid"
rc=$?
set -e
exit $rc
