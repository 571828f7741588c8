#!/usr/bin/env bash
# Messages per second over one SMTP connection: SEND's transport against Postfix's own
# smtp-source, both sending to Postfix's smtp-sink on loopback in the same run.
# Usage: bench/smtp.sh [COUNT] (default 5000). Installs the postfix package for its two test
# programs only; the mail system itself is neither configured nor started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-5000}
body=200

if [ ! -x /usr/sbin/smtp-sink ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "postfix postfix/main_mailer_type select No configuration" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends postfix >/dev/null
fi

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEND_BENCH=ON -DSEND_TESTS=OFF >/dev/null
cmake --build "$build" --target send_bench_smtp -j 2 >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sink_user=()
if [ "$(id -u)" -eq 0 ]; then sink_user=(-u nobody); fi
/usr/sbin/smtp-sink "${sink_user[@]}" -p "127.0.0.1:$port" 64 &
sink=$!
trap 'kill $sink 2>/dev/null; wait $sink 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

read -r _ ours_s ours_rate < <("$build/bench/send_bench_smtp" "$port" "$count" "$body")
calc() { /usr/bin/python3 -c "print($1)"; }
start=$(date +%s.%N)
/usr/sbin/smtp-source -d -s 1 -m "$count" -l "$body" -f bench@example.org -t sink@example.org "127.0.0.1:$port"
end=$(date +%s.%N)
peer_s=$(calc "$end - $start")
peer_rate=$(calc "$count / $peer_s")

printf 'messages: %d, body %d bytes, one connection each, no pipelining\n' "$count" "$body"
printf 'SEND transport : %8.0f msg/s (%.3f s)\n' "$ours_rate" "$ours_s"
printf 'smtp-source    : %8.0f msg/s (%.3f s)\n' "$peer_rate" "$peer_s"
printf 'ratio          : %8.2f\n' "$(calc "$ours_rate / $peer_rate")"
