#!/usr/bin/env bash
# Runs a command inside a throw-away Wine session: a private Xvfb display, a fresh Wine prefix,
# and a Wine server started first and always killed at the end (also on failure or time-out).
# The command sees WINEPREFIX, DISPLAY, WINEDEBUG and SEND_WINE (the wine launcher), so it
# can start any number of Windows programs that share the one server, e.g.
#
#   tools/win/run-under-wine.sh ctest --output-on-failure
#   tools/win/run-under-wine.sh sh -c '"$SEND_WINE" build/win/tools/win/dialog_demo.exe'
#
# SEND_WINE_TIMEOUT (seconds, default 900) bounds the whole command; a fresh prefix takes
# SEND_WINE_INIT_TIMEOUT (default 180) at most to set up. The exit code is the command's.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

wine=$(command -v wine || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine not found (install wine and wine64)" >&2; exit 2; }
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
command -v Xvfb >/dev/null || { echo "Xvfb not found (install xvfb)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/send-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEARCH=win64 SEND_WINE="$wine"
# Module load failures stay visible; everything else Wine would say is noise here.
export WINEDEBUG=${WINEDEBUG:--all,err+module}
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The same locale and zone on every machine, so dates and texts do not depend on the host.
export LC_ALL=C.UTF-8 TZ=UTC

xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  # Wait for the server to go so the prefix is not in use while it is removed.
  timeout 30 "$wineserver" -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"

# The server first, kept alive between programs; then the prefix is made by a trivial run.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
init_timeout=${SEND_WINE_INIT_TIMEOUT:-180}
if ! timeout "$init_timeout" "$wine" cmd /c exit >"$work/init.log" 2>&1; then
  echo "Wine prefix set-up failed or took longer than ${init_timeout}s:" >&2
  tail -n 40 "$work/init.log" >&2
  exit 2
fi
# There is no window manager on the display: Wine draws captions and frames itself.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true

set +e
timeout "${SEND_WINE_TIMEOUT:-900}" "$@"
rc=$?
set -e
exit $rc
