#!/usr/bin/env bash
# The send program beside its peers, in one run: messages per second on SQLite and PostgreSQL
# against Postfix's smtp-source and a Python mail merge, the same across a wide-area round trip
# (bench/latency_proxy.py in front of smtp-sink) lock-step, pipelined and with four sessions
# against smtp-source with one and four sessions and the round-trip floor and ceiling, MB/s
# with a 1 MB attachment, peak memory, time to the first message, the count of a 100,000-row
# selection, the preview of the job beside sending it, and where one recipient's time goes.
# The window rows: one pipelined connection keeping 1, 4, 16 and 32 transactions in flight
# (MAIL, RCPT, BDAT LAST) into tools/chunk-sink.py across the round trip, beside
# bench/window_client.py with the same window and smtp-source lock-step; the same over loopback
# beside the Python mail merge; and the messages received twice after kill -9 of such a run.
# The session rows: one and four sessions, pipelined and with a window of 16, over loopback and
# with the member table 1 ms and the sink a round trip away.
# Prints a table of medians with ratios.
#
#   bash bench/run.sh [--reps N] [--members N] [--big N] [--rtt MS] [--wan-members N]
#                     [--window-members N] [--kills N] [--before BUILD_DIR]
#                     [--huge N] [--skip sqlite,preview,dkim,postgres,wan,window,attach,size,memory,huge,steps,sessions]
#
# Installs what it needs (the project's dependencies, and the postfix package for its test
# programs smtp-sink and smtp-source only: the mail system is neither configured nor started),
# then builds a release build in build/bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
bash scripts/install-deps.sh
if [ ! -x /usr/sbin/smtp-sink ] || [ ! -x /usr/sbin/smtp-source ]; then
  echo "postfix postfix/main_mailer_type select No configuration" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends postfix >/dev/null
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSEND_BENCH=ON -DSEND_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target send bench_send_steps bench_dkim_steps bench_size_steps

exec /usr/bin/python3 bench/send_bench.py "$build" "$@"
