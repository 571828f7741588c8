#!/usr/bin/env bash
# Runs one demo job end to end on the embedded default: a demo data directory, members in a
# SQLite database reached through ODBC, and a local SMTP sink (aiosmtpd) storing to a Maildir.
#
#   bash scripts/demo.sh [DEMO_DIR]      (default: ./demo, made anew)
#
# DEMO_TLS=1 runs it encrypted: a demo certificate authority (DEMO_DIR/tls), a sink that
# requires STARTTLS and AUTH LOGIN, and a list with TLS=1 and that authority as TLSCAFILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$(realpath -m "${1:-$root/demo}")
cd "$root"

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSEND_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target send parlendo

rm -rf "$demo"
mkdir -p "$demo"
python=/usr/bin/python3

sink_tls=()
list_tls=()
if [ "${DEMO_TLS:-0}" = 1 ]; then
  bash tools/make-test-ca.sh "$demo/tls"
  sink_tls=(--starttls --tls-cert "$demo/tls/server.pem" --tls-key "$demo/tls/server.key"
    --user demo --password demo-secret)
  list_tls=("$demo/tls/ca.pem")
fi

# The local SMTP sink prints its port on its first line.
"$python" tools/smtp-sink.py --port 0 --maildir "$demo/maildir" "${sink_tls[@]}" \
  >"$demo/sink.out" 2>"$demo/sink.err" &
sink=$!
trap 'kill $sink 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$demo/sink.out" ] && break
  sleep 0.1
done
port=$(head -n 1 "$demo/sink.out")
[ -n "$port" ] || { echo "demo: the SMTP sink did not start" >&2; cat "$demo/sink.err" >&2; exit 1; }

dblink="DRIVER=SQLite3;Database=$demo/data/members.db;JournalMode=WAL;SyncPragma=NORMAL"
"$python" tools/demo_data.py "$demo" "$port" "$dblink" "${list_tls[@]}"
# The demo list's member table, filled from the demo CSV as a list keeper would fill it.
parlendo=("$build/src/parlendo" --ini "$demo/Parlendo.ini")
"${parlendo[@]}" members create "$demo/data/lists/demo.list"
"${parlendo[@]}" members import "$demo/data/lists/demo.list" "$demo/members.csv"

status=0
"$build/src/send" --ini "$demo/Parlendo.ini" "$demo/data/outbox/1.job" || status=$?
kill "$sink" 2>/dev/null || true
wait "$sink" 2>/dev/null || true
trap - EXIT

received=$(find "$demo/maildir/new" -type f 2>/dev/null | wc -l)
echo
echo "send ended with exit code $status"
echo "Run log:           $(ls "$demo"/data/logs/*.txt 2>/dev/null | head -n 1)"
echo "Sent folder:       $demo/data/sent ($(ls "$demo/data/sent" | tr '\n' ' '))"
echo "Received messages: $demo/maildir/new ($received messages)"
grep -h "^Total:" "$demo"/data/logs/*.txt 2>/dev/null | tail -n 1 || true
exit "$status"
