#!/usr/bin/python3
"""Measures the send program beside its peers in one run and prints a table with ratios.

Usage: send_bench.py BUILD_DIR [--reps N] [--members N] [--big N] [--rtt MS] [--wan-members N]
                     [--window-members N] [--kills N] [--huge N] [--skip SECTIONS]
                     [--before BUILD_DIR]
BUILD_DIR holds src/send, bench/bench_send_steps and bench/bench_dkim_steps (a release build). Run
through bench/run.sh,
which installs what this needs and builds them."""

import argparse
import collections
import json
import os
import pathlib
import random
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "app" / "e2e"))
import harness  # noqa: E402  (DataDir, PostgresMembers, free_port)

SMTP_SINK = "/usr/sbin/smtp-sink"
SMTP_SOURCE = "/usr/sbin/smtp-source"
PYTHON = "/usr/bin/python3"
LATENCY_PROXY = ROOT / "bench" / "latency_proxy.py"
CHUNK_SINK = ROOT / "tools" / "chunk-sink.py"
WINDOW_CLIENT = ROOT / "bench" / "window_client.py"
WAL = ";JournalMode=WAL;SyncPragma=NORMAL"
MB = 1024 * 1024

SUBJECT = "News of the month for [NAME]"
SENDER = '"Parlendo News" <news@example.org>'
PARAGRAPH = ("The quick brown fox jumps over the lazy dog while the list keeps its members "
             "informed about everything that happened this month.")
TEXT = "\n".join(["Dear [NAME],", "", "this is the monthly letter, sent to [EMAIL]."] +
                 [PARAGRAPH] * 4 + ["", "Kind regards,", "the editors"])
HTML = "\n".join(["<html><body>", "<p>Dear <b>[NAME]</b>,</p>",
                  "<p>this is the monthly letter, sent to <a href=\"mailto:[EMAIL]\">[EMAIL]</a>.</p>"] +
                 [f"<p>{PARAGRAPH}</p>"] * 4 + ["<p>Kind regards,<br>the editors</p>", "</body></html>"])


def median(values):
    return statistics.median(values)


# ------------------------------------------------------------------------------------------------
# Peers and fixtures

class SmtpSink:
    """Postfix's smtp-sink on a free loopback port: accepts and discards every message."""

    def __enter__(self):
        user = ["-u", "nobody"] if os.geteuid() == 0 else []
        for _ in range(5):  # a free port can be taken by someone else before the sink binds it
            self.port = harness.free_port()
            self.proc = subprocess.Popen([SMTP_SINK, *user, f"127.0.0.1:{self.port}", "64"],
                                         stderr=subprocess.DEVNULL)
            for _ in range(100):
                if self.proc.poll() is not None:
                    break
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return self
                except OSError:
                    time.sleep(0.05)
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("smtp-sink did not start")

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


class ChunkSink:
    """tools/chunk-sink.py on a free loopback port (PIPELINING and CHUNKING, DATA as well), with
    its options; `accepted` is the count it tells when it stops."""

    def __init__(self, *options):
        self.options = [str(o) for o in options]
        self.accepted = None

    def __enter__(self):
        self.proc = subprocess.Popen([PYTHON, str(CHUNK_SINK), "--port", "0", *self.options],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            raise RuntimeError("chunk-sink did not start")
        self.port = int(line)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        out, _ = self.proc.communicate()
        words = out.split()
        self.accepted = int(words[0]) if words and words[0].isdigit() else None


class FirstMessageSink(threading.Thread):
    """A minimal SMTP server that notes when the end of the first message's data arrives."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.first = threading.Event()
        self.first_at = None
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            conn.sendall(b"220 bench\r\n")
            data, in_data = b"", False
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
                while True:
                    if in_data:
                        end = data.find(b"\r\n.\r\n")
                        if end < 0:
                            data = data[-4:]
                            break
                        data, in_data = data[end + 5:], False
                        if self.first_at is None:
                            self.first_at = time.monotonic()
                            self.first.set()
                        conn.sendall(b"250 ok\r\n")
                        continue
                    line_end = data.find(b"\r\n")
                    if line_end < 0:
                        break
                    line, data = data[:line_end].upper(), data[line_end + 2:]
                    if line.startswith(b"DATA"):
                        in_data = True
                        conn.sendall(b"354 go on\r\n")
                    elif line.startswith(b"QUIT"):
                        conn.sendall(b"221 bye\r\n")
                        return
                    else:
                        conn.sendall(b"250 ok\r\n")

    def close(self):
        self.listener.close()


class LatencyProxy:
    """bench/latency_proxy.py in front of a loopback port, adding `rtt` ms to every round trip."""

    def __init__(self, target_port, rtt):
        self.target_port, self.rtt = target_port, rtt

    def __enter__(self):
        self.proc = subprocess.Popen([PYTHON, str(LATENCY_PROXY), "--rtt", str(self.rtt),
                                      "--to", f"127.0.0.1:{self.target_port}"],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if line[:2] != ["listening", "on"]:
            self.proc.kill()
            raise RuntimeError("the latency proxy did not start")
        self.port = int(line[2])
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


class LoopbackPeer(threading.Thread):
    """A loopback server for checking the proxy: echoes every piece back, or counts the bytes
    of each connection and answers their number once the client has closed its side."""

    def __init__(self, echo):
        super().__init__(daemon=True)
        self.echo = echo
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            total = 0
            while chunk := conn.recv(MB):
                total += len(chunk)
                if self.echo:
                    conn.sendall(chunk)
            if not self.echo:
                conn.sendall(str(total).encode())

    def close(self):
        self.listener.close()


def ping_pong_ms(port, count=40):
    """Median time, in ms, for a short line to go out and come back through `port`."""
    times = []
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(count):
            start = time.monotonic()
            conn.sendall(b"NOOP\r\n")
            if conn.recv(64) != b"NOOP\r\n":
                raise RuntimeError("the echo came back wrong")
            times.append((time.monotonic() - start) * 1000)
    return median(times)


def transfer_mb_s(port, size, rtt=0.0):
    """MB/s of `size` bytes written through `port` as fast as they go, until the far end has
    counted them all; the one round trip of that answer (`rtt` ms) is not part of the figure."""
    block = os.urandom(MB)
    with socket.create_connection(("127.0.0.1", port)) as conn:
        start = time.monotonic()
        for _ in range(size // MB):
            conn.sendall(block)
        conn.shutdown(socket.SHUT_WR)
        answer = conn.recv(64)
        seconds = time.monotonic() - start - rtt / 1000
    if int(answer) != size // MB * MB:
        raise RuntimeError(f"the far end counted {answer!r} bytes")
    return size / MB / seconds


def sqlite_members(path, count, table="members"):
    path.unlink(missing_ok=True)
    db = sqlite3.connect(path)
    db.execute(harness.MEMBER_TABLE_SQL.format(t=f'"{table}"'))
    db.executemany(f'INSERT INTO "{table}" VALUES (?, 0, ?, \'2026-01-01\', 0)',
                   ((f"member{i:06d}@example.org", f"Member Nummer {i}") for i in range(count)))
    db.execute(f'CREATE INDEX ix_email ON "{table}"(VESK_EMAIL)')
    db.commit()
    db.close()


def postgres_fill(pg, count):
    pg._psql("lists", f'TRUNCATE "{pg.table}"')
    pg._psql("lists", f"INSERT INTO \"{pg.table}\" SELECT 'member' || lpad(i::text, 6, '0') || "
                      f"'@example.org', 0, 'Member Nummer ' || i, '2026-01-01', 0 "
                      f"FROM generate_series(0, {count - 1}) i")
    pg._psql("lists", f'ANALYZE "{pg.table}"')


class PeakResidentSet(threading.Thread):
    """The peak resident set of a running process, from its VmHWM, read until it ends. (The
    rusage of a child that wait4 gives counts the resident set of this Python process at the
    fork as the child's own: some 30 MB that send never had.)"""

    def __init__(self, pid, interval=0.01):
        super().__init__(daemon=True)
        self.path = f"/proc/{pid}/status"
        self.interval = interval
        self.kb = 0
        self.done = threading.Event()

    def read(self):
        try:
            with open(self.path) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.kb = max(self.kb, int(line.split()[1]))
        except OSError:
            pass  # ended, or not yet started

    def run(self):
        while not self.done.wait(self.interval):
            self.read()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.join()

    @property
    def mb(self):
        return self.kb / 1024.0


class Job:
    """A data directory with one list and one job, reset before every run."""

    def __init__(self, root, dblink, port, attachments=(), html=HTML, env=None, smtp_keys=(),
                 list_keys=()):
        self.dir = harness.DataDir(root, dblink, port, smtp_extra=smtp_keys, list_extra=list_keys)
        self.attachments = [str(a) for a in attachments]
        self.html = html
        self.env = env or {}
        self.reset()

    def reset(self):
        for folder in ("outbox", "sent", "logs"):
            for f in (self.dir.data / folder).glob("*"):
                f.unlink()
        self.dir.write_job()
        self.dir.write_message(subject=SUBJECT, text=TEXT, html=self.html,
                               attachments=self.attachments)

    def run(self, send):
        """Runs send on the job: (seconds, peak resident set in MB, exit code)."""
        self.reset()
        env = dict(os.environ, **self.env)
        start = time.monotonic()
        proc = subprocess.Popen([send, "--ini", str(self.dir.ini), "--plain", str(self.dir.job_path)],
                                stdout=subprocess.DEVNULL, env=env)
        with PeakResidentSet(proc.pid) as peak:
            _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.cpu = usage.ru_utime + usage.ru_stime
        self.usage = usage
        return seconds, peak.mb, proc.returncode

    def first_message(self, send, prepare=None):
        """Seconds from the start of send to the end of its first message's data, on the job
        as reset() leaves it or as `prepare` does."""
        (prepare or self.reset)()
        sink = FirstMessageSink()
        text = (self.dir.data / "lists" / "news.list").read_bytes().decode()
        port_line = [l for l in text.split("\r\n") if l.startswith("PORT=")][0]
        (self.dir.data / "lists" / "news.list").write_bytes(
            text.replace(port_line, f"PORT={sink.port}").encode())
        try:
            start = time.monotonic()
            proc = subprocess.Popen([send, "--ini", str(self.dir.ini), "--plain",
                                     str(self.dir.job_path)], stdout=subprocess.DEVNULL,
                                    env=dict(os.environ, **self.env))
            if not sink.first.wait(60):
                raise RuntimeError("no message arrived")
            elapsed = sink.first_at - start
            proc.send_signal(signal.SIGTERM)
            proc.wait(120)
            return elapsed
        finally:
            sink.close()
            (self.dir.data / "lists" / "news.list").write_bytes(text.encode())


def smtp_source(port, count, size, sessions=1):
    start = time.monotonic()
    subprocess.run([SMTP_SOURCE, "-d", "-s", str(sessions), "-m", str(count), "-l", str(size), "-f",
                    "bench@example.org", "-t", "sink@example.org", f"127.0.0.1:{port}"],
                   check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def window_client(port, count, size, window):
    """Seconds of bench/window_client.py sending `count` messages of `size` octets."""
    start = time.monotonic()
    out = subprocess.run([PYTHON, str(WINDOW_CLIENT), "--port", str(port), "--count", str(count),
                          "--size", str(size), "--window", str(window)],
                         check=True, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if int(out.stdout.strip()) != count:
        raise RuntimeError(f"window_client.py delivered {out.stdout.strip()} of {count}")
    return seconds


def mail_merge(db_path, port, message_json):
    start = time.monotonic()
    out = subprocess.run([PYTHON, str(ROOT / "bench" / "mailmerge.py"), str(db_path), "members",
                          str(port), str(message_json)], check=True, capture_output=True, text=True)
    return time.monotonic() - start, int(out.stdout.strip())


def wire_size_of_attachment(size):
    """Bytes of a base64 body of `size` bytes in lines of 76 characters with CR LF."""
    encoded = (size + 2) // 3 * 4
    return encoded + (encoded + 75) // 76 * 2


# ------------------------------------------------------------------------------------------------

# The same job as over loopback, with the list keys of each WAN row.
WAN_RUNS = [("defaults (lock-step)", ()),
            ("PIPELINING=1", ("PIPELINING=1",)),
            ("SESSIONS=4 + PIPELINING=1", ("SESSIONS=4", "PIPELINING=1"))]
PROXY_CHECK_SIZE = 50 * MB


def wan_rows(table, send, work, sink_port, rtt, members, reps):
    """2b. Across a wide-area round trip: the latency proxy in front of smtp-sink, first checked
    for its delay and its throughput, then send with each WAN_RUNS setting beside smtp-source
    with one and four sessions, the lock-step floor and the one-round-trip ceiling."""
    echo, counter = LoopbackPeer(echo=True), LoopbackPeer(echo=False)
    try:
        with LatencyProxy(echo.port, rtt) as delayed_echo, \
                LatencyProxy(counter.port, rtt) as delayed_counter:
            ping = [ping_pong_ms(delayed_echo.port) for _ in range(reps)]
            through, direct = [], []
            for _ in range(reps):
                through.append(transfer_mb_s(delayed_counter.port, PROXY_CHECK_SIZE, rtt))
                direct.append(transfer_mb_s(counter.port, PROXY_CHECK_SIZE))
        table.add(f"latency proxy at {rtt:g} ms: ping-pong, ms", f"{median(ping):.1f}",
                  f"set: {rtt:g}", f"{median(ping) / rtt:.2f}")
        table.add(f"latency proxy: {PROXY_CHECK_SIZE // MB} MB through it, MB/s",
                  f"{median(through):.0f}", f"loopback without it: {median(direct):.0f}",
                  f"{median(through) / median(direct):.2f}")
    finally:
        echo.close()
        counter.close()

    sqlite_members(work / "wan.db", members)
    with LatencyProxy(sink_port, rtt) as proxy:
        dblink = f"DRIVER=SQLite3;Database={work / 'wan.db'}{WAL}"
        jobs = [Job(work / f"wan-{i}", dblink, proxy.port, smtp_keys=keys)
                for i, (_, keys) in enumerate(WAN_RUNS)]
        ours = [[] for _ in WAN_RUNS]
        one, four = [], []
        for _ in range(reps):  # interleaved, so that every row sees the same load
            for job, rates in zip(jobs, ours):
                seconds, _, code = job.run(send)
                values = job.dir.job()
                delivered = int(values.get("SENT", 0)) - int(values.get("ERRORS", 0))
                if code != 0 or delivered != members:
                    raise RuntimeError(f"send through the proxy ended with {code} and {delivered} "
                                       f"of {members} delivered; see {job.dir.data / 'logs'}")
                rates.append(members / seconds)
            one.append(members / smtp_source(proxy.port, members, 2048, sessions=1))
            four.append(members / smtp_source(proxy.port, members, 2048, sessions=4))
    lock_step, pipelined, sessions = (median(r) for r in ours)
    floor, ceiling = 1000 / (4 * rtt), 1000 / rtt
    label = f"{rtt:g} ms RTT, {members} members"
    table.add(f"{label}, {WAN_RUNS[0][0]}, msg/s", f"{lock_step:.1f}",
              f"lock-step floor 1000/(4 x RTT): {floor:.1f}", f"{lock_step / floor:.2f}")
    table.add(f"{label}, {WAN_RUNS[0][0]}, msg/s", f"{lock_step:.1f}",
              f"smtp-source -s 1: {median(one):.1f}", f"{lock_step / median(one):.2f}")
    table.add(f"{label}, {WAN_RUNS[1][0]}, msg/s", f"{pipelined:.1f}",
              f"one-round-trip ceiling 1000/RTT: {ceiling:.1f}", f"{pipelined / ceiling:.2f}")
    table.add(f"{label}, {WAN_RUNS[2][0]}, msg/s", f"{sessions:.1f}",
              f"smtp-source -s 4: {median(four):.1f}", f"{sessions / median(four):.2f}")
    table.add(f"{label}, {WAN_RUNS[2][0]}, msg/s", f"{sessions:.1f}",
              f"4 x ceiling: {4 * ceiling:.1f}", f"{sessions / (4 * ceiling):.2f}")


# The windows of the window rows, and the one the goals are set for.
WINDOWS = (1, 4, 16, 32)
GOAL_WINDOW = 16
GOAL_WAN_RATE = 500          # msg/s at 20 ms with the goal window
GOAL_REFERENCE_RATIO = 0.6   # of window_client.py with the same window
GOAL_MERGE_RATIO = 10        # of the Python mail merge over loopback
# The kill rows: chunk-sink takes this long over each end of data, so that a kill finds
# transactions in flight, and the sink is taken to have stored all it got from a killed run
# once no message has come in for KILL_SETTLE seconds (the window's worth of delays and more).
KILL_DELAY = 0.01
KILL_SETTLE = 0.5


def delivered_rate(job, send, members, where):
    """Messages per second of one run of send on the job, checked to have delivered them all."""
    seconds, _, code = job.run(send)
    if code != 0:
        raise RuntimeError(f"send {where} ended with {code}; see {job.dir.data / 'logs'}")
    values = job.dir.job()
    delivered = int(values.get("SENT", 0)) - int(values.get("ERRORS", 0))
    if delivered != members:
        raise RuntimeError(f"send {where} delivered {delivered} of {members}; "
                           f"see {job.dir.data / 'logs'}")
    return members / seconds


# The session rows: one and four sessions, pipelined and with the goal window, over loopback.
SESSION_RUNS = (("PIPELINING=1", ("PIPELINING=1",)),
                (f"PIPELINING=1 WINDOW={GOAL_WINDOW}", ("PIPELINING=1", f"WINDOW={GOAL_WINDOW}")))
GOAL_SESSIONS_RATIO = 3.0


def sessions_rows(table, send, work, sink_port, members, reps, before):
    """2e. One and four sessions over loopback against sinks that never limit: pipelined into
    smtp-sink beside smtp-source with as many sessions, and with the goal window into chunk-sink
    (smtp-sink has no CHUNKING); four sessions beside one, and with --before that build too."""
    db = work / "sessions.db"
    sqlite_members(db, members)
    dblink = f"DRIVER=SQLite3;Database={db}{WAL}"
    builds = [("", send)]
    if before:
        builds.append((f", build {before}", str(pathlib.Path(before) / "src" / "send")))
    with ChunkSink("--count-only") as chunk_sink:
        for label, keys in SESSION_RUNS:
            port = chunk_sink.port if "WINDOW" in label else sink_port
            jobs = {s: Job(work / f"sessions-{s}-{len(keys)}", dblink, port,
                           smtp_keys=(f"SESSIONS={s}", *keys)) for s in (1, 4)}
            size = message_octets(send, jobs[1], work)
            rates = {(b, s): [] for b, _ in builds for s in jobs}
            source = {s: [] for s in jobs}
            for _ in range(reps):  # interleaved, so that every row sees the same load
                for b, program in builds:
                    for s, job in jobs.items():
                        rates[(b, s)].append(delivered_rate(job, program, members, f"with {label}"))
                if port == sink_port:
                    for s in jobs:
                        source[s].append(members / smtp_source(port, members, size, sessions=s))
            for b, _ in reversed(builds):
                one, four = median(rates[(b, 1)]), median(rates[(b, 4)])
                row = f"loopback, {members} members, {label}, SESSIONS=4, msg/s{b}"
                table.add(row, f"{four:.0f}", f"SESSIONS=1: {one:.0f}",
                          f"{four / one:.2f}" + ("" if b else f" (goal {GOAL_SESSIONS_RATIO:g})"
                                                 if port == sink_port else " (goal > 1)"))
                if port == sink_port and not b:
                    for s in jobs:
                        ours, peer = median(rates[(b, s)]), median(source[s])
                        table.add(f"loopback, {members} members, {label}, SESSIONS={s}, msg/s",
                                  f"{ours:.0f}", f"smtp-source -s {s} {size} B: {peer:.0f}",
                                  f"{ours / peer:.2f}")


def sessions_far_rows(table, send, work, rtt, members, reps, before):
    """2f. One and four sessions with the member table 1 ms away (the latency proxy in front of
    PostgreSQL) and the sink `rtt` ms away: pipelined into smtp-sink, with the goal window into
    chunk-sink; with --before that build too."""
    builds = [("", send)]
    if before:
        builds.append((f", build {before}", str(pathlib.Path(before) / "src" / "send")))
    pg = harness.PostgresMembers(str(work / "sessions-far-pg"))
    try:
        postgres_fill(pg, members)
        with SmtpSink() as sink, ChunkSink("--count-only") as chunk_sink, \
                LatencyProxy(pg.port, 1.0) as near_db:
            dblink = pg.dblink.replace(f"Port={pg.port};", f"Port={near_db.port};")
            for label, keys in SESSION_RUNS:
                target = chunk_sink.port if "WINDOW" in label else sink.port
                with LatencyProxy(target, rtt) as far:
                    jobs = {s: Job(work / f"sessions-far-{s}-{len(keys)}", dblink, far.port,
                                   env=pg.env(), smtp_keys=(f"SESSIONS={s}", *keys))
                            for s in (1, 4)}
                    rates = {(b, s): [] for b, _ in builds for s in jobs}
                    for _ in range(reps):
                        for b, program in builds:
                            for s, job in jobs.items():
                                rates[(b, s)].append(
                                    delivered_rate(job, program, members, f"with {label}"))
                for b, _ in reversed(builds):
                    one, four = median(rates[(b, 1)]), median(rates[(b, 4)])
                    table.add(f"PostgreSQL 1 ms, sink {rtt:g} ms, {members} members, {label}, "
                              f"SESSIONS=4, msg/s{b}", f"{four:.0f}", f"SESSIONS=1: {one:.0f}",
                              f"{four / one:.2f}")
    finally:
        pg.close()


def message_octets(send, job, work):
    """Mean size of the job's messages as the server receives them, from its preview."""
    job.reset()
    folder = work / "octets-preview"
    subprocess.run([send, "--ini", str(job.dir.ini), "--preview", str(folder),
                    str(job.dir.job_path)], stdout=subprocess.DEVNULL, check=True)
    sizes = [f.stat().st_size for f in folder.glob("*.eml")]
    shutil.rmtree(folder)
    return round(statistics.mean(sizes))


def window_rows(table, send, work, rtt, members, lock_step_count, reps):
    """2c. One connection with PIPELINING=1 and each of WINDOWS across the round trip (the
    latency proxy in front of chunk-sink, which announces PIPELINING and CHUNKING), beside
    bench/window_client.py holding the same conversation with the same window and messages of
    the same size, smtp-source lock-step through the same proxy, and the one-round-trip
    ceiling."""
    sqlite_members(work / "window.db", members)
    dblink = f"DRIVER=SQLite3;Database={work / 'window.db'}{WAL}"
    with ChunkSink("--count-only") as sink, LatencyProxy(sink.port, rtt) as proxy:
        jobs = {w: Job(work / f"window-{w}", dblink, proxy.port,
                       smtp_keys=("PIPELINING=1", f"WINDOW={w}")) for w in WINDOWS}
        size = message_octets(send, jobs[GOAL_WINDOW], work)
        ours = {w: [] for w in WINDOWS}
        reference = {w: [] for w in WINDOWS}
        lock_step = []
        for _ in range(reps):  # interleaved, so that every row sees the same load
            for w, job in jobs.items():
                ours[w].append(delivered_rate(job, send, members, f"with WINDOW={w}"))
                reference[w].append(members / window_client(proxy.port, members, size, w))
            lock_step.append(lock_step_count / smtp_source(proxy.port, lock_step_count, size))
    expected = reps * (2 * members * len(WINDOWS) + lock_step_count)
    if sink.accepted != expected:
        raise RuntimeError(f"chunk-sink accepted {sink.accepted} messages of {expected}")
    ceiling = 1000 / rtt
    source = median(lock_step)
    table.add("window rows: message size, octets", f"{size}", "", "")
    for w in WINDOWS:
        rate, peer = median(ours[w]), median(reference[w])
        goal = w == GOAL_WINDOW
        label = f"{rtt:g} ms RTT, {members} members, PIPELINING=1 WINDOW={w}, msg/s"
        table.add(label, f"{rate:.1f}", f"window_client.py, window {w}: {peer:.1f}",
                  f"{rate / peer:.2f}" + (f" (goal {GOAL_REFERENCE_RATIO})" if goal else ""))
        table.add(label, f"{rate:.1f}", f"smtp-source -s 1 (lock-step): {source:.1f}",
                  f"{rate / source:.2f}")
        table.add(label, f"{rate:.1f}", f"one-round-trip ceiling 1000/RTT: {ceiling:.1f}",
                  f"{rate / ceiling:.2f}")
        if goal:
            table.add(label, f"{rate:.1f}", f"goal: {GOAL_WAN_RATE}",
                      f"{rate / GOAL_WAN_RATE:.2f}")


def window_loopback_rows(table, send, work, members, reps, message_json):
    """2d. The goal window over loopback into chunk-sink, beside the Python mail merge."""
    db = work / "window-loopback.db"
    sqlite_members(db, members)
    with ChunkSink("--count-only") as sink:
        job = Job(work / "window-loopback", f"DRIVER=SQLite3;Database={db}{WAL}", sink.port,
                  smtp_keys=("PIPELINING=1", f"WINDOW={GOAL_WINDOW}"))
        ours, merge = [], []
        for _ in range(reps):
            ours.append(delivered_rate(job, send, members, "into chunk-sink"))
            seconds, count = mail_merge(db, sink.port, message_json)
            merge.append(count / seconds)
    table.add(f"loopback chunk-sink, {members} members, PIPELINING=1 WINDOW={GOAL_WINDOW}, msg/s",
              f"{median(ours):.0f}", f"Python mail merge: {median(merge):.0f}",
              f"{median(ours) / median(merge):.1f} (goal {GOAL_MERGE_RATIO})")


def stored_recipients(folder, names):
    """The envelope recipients of the messages chunk-sink stored under these names."""
    recipients = []
    for name in names:
        with open(folder / name, "rb") as f:
            for line in f:
                if line.startswith(b"X-Envelope-To:"):
                    recipients.append(line.split(b"<", 1)[1].split(b">", 1)[0].decode())
                elif not line.startswith(b"Return-Path:"):
                    break
    return recipients


def settle(folder):
    """Waits until no file has come into the folder for KILL_SETTLE seconds."""
    count, since = -1, time.monotonic()
    while time.monotonic() - since < KILL_SETTLE:
        now = len(os.listdir(folder))
        if now != count:
            count, since = now, time.monotonic()
        time.sleep(0.02)


def kill_rows(table, send, work, rtt, members, kills):
    """2e. A run with the goal window through the proxy into chunk-sink, which stores every
    message, killed with SIGKILL `kills` times, each once a random number of further messages
    has been stored and a random part of a round trip later, and started again until it is
    done: the messages each kill made the server receive a second time, against the window,
    which bounds the transactions whose replies a run has not taken when it dies."""
    sqlite_members(work / "kill.db", members)
    maildir = work / "kill-maildir"
    shutil.rmtree(maildir, ignore_errors=True)
    rng = random.Random()
    with ChunkSink("--maildir", maildir, "--delay", KILL_DELAY) as sink, \
            LatencyProxy(sink.port, rtt) as proxy:
        job = Job(work / "kill", f"DRIVER=SQLite3;Database={work / 'kill.db'}{WAL}", proxy.port,
                  smtp_keys=("PIPELINING=1", f"WINDOW={GOAL_WINDOW}"))
        new = maildir / "new"
        received = collections.Counter()
        seen = set()
        per_kill = []
        made, after_kill = 0, False
        command = [send, "--ini", str(job.dir.ini), "--plain", str(job.dir.job_path)]
        for _ in range(kills + 3):  # a run that ends before its kill is not killed again
            proc = subprocess.Popen(command, stdout=subprocess.DEVNULL)
            killed = False
            if made < kills:
                target = len(seen) + rng.randint(1, max(1, (members - len(received)) // 2))
                while proc.poll() is None and len(os.listdir(new)) < target:
                    time.sleep(0.002)
                time.sleep(rng.uniform(0, rtt / 1000))
                if proc.poll() is None:
                    proc.kill()
                    killed = True
                    made += 1
            code = proc.wait()
            settle(new)
            names = set(os.listdir(new)) - seen
            seen |= names
            recipients = stored_recipients(new, names)
            if after_kill:
                per_kill.append(sum(1 for r in recipients if received[r] > 0))
            received.update(recipients)
            after_kill = killed
            if not killed:
                if code != 0:
                    raise RuntimeError(f"send after {len(per_kill)} kills ended with {code}; "
                                       f"see {job.dir.data / 'logs'}")
                break
    if len(received) != members:
        raise RuntimeError(f"after {len(per_kill)} kills {len(received)} of {members} members "
                           f"have a message; see {maildir}")
    extra = sum(received.values()) - members
    label = f"kill -9 of a WINDOW={GOAL_WINDOW} run, {len(per_kill)} kills, duplicates per kill"
    if per_kill:
        table.add(f"{label}, max", f"{max(per_kill)}", f"bound: {GOAL_WINDOW}",
                  f"{max(per_kill) / GOAL_WINDOW:.2f}")
        table.add(f"{label}, mean", f"{statistics.mean(per_kill):.1f}", f"bound: {GOAL_WINDOW}",
                  f"{statistics.mean(per_kill) / GOAL_WINDOW:.2f}")
    table.add(f"kill -9 rows: {members} members, messages stored, each kill's duplicates",
              f"{members + extra}", " ".join(str(d) for d in per_kill), "")


def dkim_steps(program, job):
    """bench_dkim_steps (or bench_size_steps) on the job: its figures by name."""
    out = subprocess.run([program, str(job.dir.ini), str(job.dir.job_path)], check=True,
                         capture_output=True, text=True).stdout
    return {name: float(value) for name, value in
            (line.rsplit("\t", 1) for line in out.splitlines())}


# The DKIM window rows: the goals of a signed run with WINDOW=16 over loopback, beside the
# unsigned run (Ed25519) and beside the build before (RSA-2048, whose signature is the cost).
DKIM_WINDOW_GOALS = {"ed25519": ("Ed25519", "unsigned", 0.8), "rsa": ("RSA-2048", "before", 3.0)}


def dkim_window_rows(table, send, work, members, reps, before):
    """2a. The signed runs with WINDOW=16 over loopback into chunk-sink, which never limits:
    unsigned, Ed25519 and RSA-2048 (the keys of the rows above), interleaved, and with
    `before` that build's runs of the same jobs beside them."""
    db = work / "dkim-window.db"
    sqlite_members(db, members)
    dblink = f"DRIVER=SQLite3;Database={db}{WAL}"
    window = ("PIPELINING=1", f"WINDOW={GOAL_WINDOW}")
    builds = [("", send)]
    if before:
        builds.append(("before", str(pathlib.Path(before) / "src" / "send")))
    with ChunkSink("--count-only") as sink:
        jobs = {"unsigned": Job(work / "dkim-window-none", dblink, sink.port, smtp_keys=window)}
        for kind in DKIM_WINDOW_GOALS:
            jobs[kind] = Job(work / f"dkim-window-{kind}", dblink, sink.port, smtp_keys=window,
                             list_keys=["[DKIM]", "DOMAIN=example.org", f"SELECTOR={kind}",
                                        f"KEYFILE={work / 'dkim-keys' / (kind + '.private.pem')}"])
        rates = {(build, name): [] for build, _ in builds for name in jobs}
        for _ in range(reps):
            for name, job in jobs.items():
                for build, program in builds:
                    where = f"on the {name} window job" + (f" ({build})" if build else "")
                    rates[(build, name)].append(delivered_rate(job, program, members, where))
    rate = {key: median(values) for key, values in rates.items()}
    label = f"WINDOW={GOAL_WINDOW} loopback chunk-sink, {members} members"
    for build, _ in builds:
        suffix = f", build {before}" if build else ""
        table.add(f"{label}, unsigned, msg/s{suffix}", f"{rate[(build, 'unsigned')]:.0f}", "", "")
        for kind, (name, _, _) in DKIM_WINDOW_GOALS.items():
            signed, unsigned = rate[(build, kind)], rate[(build, "unsigned")]
            table.add(f"{label}, DKIM {name}, msg/s{suffix}", f"{signed:.0f}",
                      f"unsigned: {unsigned:.0f}", f"{signed / unsigned:.2f}")
    for kind, (name, beside, goal) in DKIM_WINDOW_GOALS.items():
        if beside == "before" and not before:
            continue
        other = rate[("before", kind)] if beside == "before" else rate[("", "unsigned")]
        table.add(f"{label}, DKIM {name}, msg/s", f"{rate[('', kind)]:.0f}",
                  f"{'the build before' if beside == 'before' else 'unsigned'}: {other:.0f}",
                  f"{rate[('', kind)] / other:.2f} (goal {goal})")


# ------------------------------------------------------------------------------------------------
# A million members (section "huge")

def sectors_written(path):
    """Sectors the block device holding `path` has written (/sys/dev/block/M:m/stat, field 7),
    or None where the file system has no block device of its own."""
    st = os.stat(path)
    stat = pathlib.Path(f"/sys/dev/block/{os.major(st.st_dev)}:{os.minor(st.st_dev)}/stat")
    return int(stat.read_text().split()[6]) if stat.exists() else None


def measured_run(job, send):
    """Runs the job: (seconds, peak resident set in MB, device bytes written, the process's own
    written bytes). The device's count takes everything written from a sync before the start
    to a sync after the end (the page cache's deferred writes included, and whatever else the
    machine wrote meanwhile); the process's count (ru_oublock) is what it gave the page cache
    to write, not what the disk took."""
    os.sync()
    before = sectors_written(job.dir.data)
    seconds, rss, code = job.run(send)
    os.sync()
    after = sectors_written(job.dir.data)
    if code != 0:
        raise RuntimeError(f"send ended with {code}; see {job.dir.data / 'logs'}")
    device = (after - before) * 512 if before is not None else None
    return seconds, rss, device, job.usage.ru_oublock * 512


def resumed_at(job, members, done):
    """Prepares the job as a run that reached `done` of its `members` and was stopped leaves
    it: counted, its first `done` lines delivered, the rest pending."""
    def prepare():
        job.reset()
        with open(job.dir.outbox(".db"), "wb") as f:
            for i in range(members):
                f.write(b"%c member%06d@example.org\r\n" % (b"1" if i < done else b"0", i))
        job.dir.write_job(send_keys={"START_DATE": "2026-12-16", "START_TIME": "10:00",
                                     "RECIPIENTS": members, "SENT": done, "ERRORS": 0})
    return prepare


def huge_rows(table, send, work, members, before):
    """7. A million members, WINDOW=16 over loopback into chunk-sink, on SQLite (WAL) and on
    PostgreSQL, beside the build before: the time to the first message of a new job, the whole
    job, its peak resident set, the bytes written per message, and the time to the next message
    of a job resumed with 90 % of it done."""
    builds = [("", send)]
    if before:
        builds.append((f", build {before}", str(pathlib.Path(before) / "src" / "send")))
    window = ("PIPELINING=1", f"WINDOW={GOAL_WINDOW}")
    db = work / "huge.db"
    sqlite_members(db, members)
    pg = harness.PostgresMembers(str(work))
    try:
        postgres_fill(pg, members)
        with ChunkSink("--count-only") as sink:
            jobs = {"SQLite WAL": Job(work / "huge-sqlite", f"DRIVER=SQLite3;Database={db}{WAL}",
                                      sink.port, smtp_keys=window),
                    "PostgreSQL": Job(work / "huge-postgres", pg.dblink, sink.port,
                                      env=pg.env(), smtp_keys=window)}
            figures = {}
            for name, job in jobs.items():
                for label, program in builds:
                    first = job.first_message(program)
                    seconds, rss, device, own = measured_run(job, program)
                    resume = job.first_message(program, resumed_at(job, members, members * 9 // 10))
                    figures[(name, label)] = (first, seconds, rss, device, own, resume)
    finally:
        pg.close()
    for name in jobs:
        for label, _ in builds:
            first, seconds, rss, device, own, resume = figures[(name, label)]
            rate = members / (seconds - first)
            where = f"{name}, {members} members{label}"
            table.add(f"{where}: start to first message, s", f"{first:.2f}", "", "")
            table.add(f"{where}: whole job, s", f"{seconds:.1f}",
                      f"sending rate after the first message: {rate:.0f} msg/s", "")
            table.add(f"{where}: peak RSS, MB", f"{rss:.1f}", "goal: 64", f"{rss / 64:.2f}")
            written = f"{device / members:.0f}" if device is not None else "n/a"
            table.add(f"{where}: bytes the device wrote per message", written,
                      f"the process's own count: {own / members:.0f}",
                      "(goal: 2048)" if name == "SQLite WAL" else "")
            table.add(f"{where}: 90 % done, start to next message, s", f"{resume:.2f}",
                      "goal: 0.2", f"{resume / 0.2:.2f}")
    rate = {key: members / (f[1] - f[0]) for key, f in figures.items()}
    table.add(f"PostgreSQL, {members} members, msg/s", f"{rate[('PostgreSQL', '')]:.0f}",
              f"SQLite WAL: {rate[('SQLite WAL', '')]:.0f}",
              f"{rate[('PostgreSQL', '')] / rate[('SQLite WAL', '')]:.2f} (goal 0.6)")
    if before:
        for name in jobs:
            ours, old = rate[(name, "")], rate[(name, builds[1][0])]
            table.add(f"{name}, {members} members, msg/s", f"{ours:.0f}",
                      f"build {before}: {old:.0f}",
                      f"{ours / old:.2f}" + (" (goal 1.25)" if name == "SQLite WAL" else ""))


class Table:
    def __init__(self):
        self.rows = []

    def add(self, *row):
        self.rows.append(row)
        print("  " + " | ".join(str(c) for c in row), flush=True)

    def show(self):
        widths = [max(len(str(r[i])) for r in self.rows if i < len(r)) for i in range(4)]
        print()
        for r in self.rows:
            print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--members", type=int, default=10000)
    parser.add_argument("--big", type=int, default=100000)
    parser.add_argument("--rtt", type=float, default=20.0,
                        help="round trip in ms that the latency proxy adds for the WAN rows")
    parser.add_argument("--wan-members", type=int, default=200)
    parser.add_argument("--window-members", type=int, default=1000,
                        help="members of the window rows across the round trip")
    parser.add_argument("--kills", type=int, default=5,
                        help="SIGKILLs of the run of the kill rows")
    parser.add_argument("--skip", default="", help="comma-separated sections to skip")
    parser.add_argument("--before", help="another build's directory, measured beside this one")
    parser.add_argument("--huge", type=int, default=1000000,
                        help="members of the huge rows (a million by default)")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    send = str(build / "src" / "send")
    steps = str(build / "bench" / "bench_send_steps")
    dkim = str(build / "bench" / "bench_dkim_steps")
    size_steps = str(build / "bench" / "bench_size_steps")
    reps, n = args.reps, args.members
    skip = set(args.skip.split(","))
    table = Table()
    table.add("figure", "SEND", "peer", "ratio")

    work = pathlib.Path(tempfile.mkdtemp(prefix="send_bench_"))
    os.chmod(work, 0o755)
    message_json = work / "message.json"
    message_json.write_text(json.dumps({"from": SENDER, "subject": SUBJECT, "text": TEXT, "html": HTML}))

    with SmtpSink() as sink:
        db = work / "members.db"
        sqlite_members(db, n)
        wal_job = Job(work / "sqlite-wal", f"DRIVER=SQLite3;Database={db}{WAL}", sink.port)

        if "sqlite" not in skip:
            # 1. SQLite, WAL, beside smtp-source and the Python mail merge.
            ours, source, before = [], [], []
            for _ in range(reps):  # interleaved, so that both see the same load
                ours.append(n / wal_job.run(send)[0])
                source.append(n / smtp_source(sink.port, n, 2048))
                if args.before:
                    before.append(n / wal_job.run(str(pathlib.Path(args.before) / "src" / "send"))[0])
            if before:
                table.add(f"SQLite WAL, {n} members, msg/s, build {args.before}", f"{median(before):.0f}",
                          f"smtp-source 2 KB: {median(source):.0f}",
                          f"{median(before) / median(source):.2f}")
            merge = []
            for _ in range(reps):
                seconds, count = mail_merge(db, sink.port, message_json)
                merge.append(count / seconds)
            table.add(f"SQLite WAL, {n} members, msg/s", f"{median(ours):.0f}",
                      f"smtp-source 2 KB: {median(source):.0f}", f"{median(ours) / median(source):.2f}")
            table.add(f"SQLite WAL, {n} members, msg/s", f"{median(ours):.0f}",
                      f"Python mail merge: {median(merge):.0f}", f"{median(ours) / median(merge):.1f}")
            few = min(n, 1000)
            sqlite_members(work / "few.db", few)
            default_job = Job(work / "sqlite-default", f"DRIVER=SQLite3;Database={work / 'few.db'}",
                              sink.port)
            default = [few / default_job.run(send)[0] for _ in range(reps)]
            table.add(f"SQLite default journal, {few} members, msg/s", f"{median(default):.0f}",
                      f"SQLite WAL: {median(ours):.0f}", f"{median(default) / median(ours):.2f}")

        if "preview" not in skip:
            # The preview of the same job (every message written to a folder, nothing sent)
            # beside the run that sends it.
            previews, runs = [], []
            for rep in range(reps):
                wal_job.reset()
                folder = work / f"preview-{rep}"
                start = time.monotonic()
                subprocess.run([send, "--ini", str(wal_job.dir.ini), "--preview", str(folder),
                                str(wal_job.dir.job_path)], stdout=subprocess.DEVNULL, check=True)
                previews.append(time.monotonic() - start)
                shutil.rmtree(folder)
                runs.append(wal_job.run(send)[0])
            table.add(f"Preview, {n} members, s", f"{median(previews):.2f}",
                      f"sending them: {median(runs):.2f}", f"{median(previews) / median(runs):.2f}")

        if "dkim" not in skip:
            # 2. Signed with DKIM (Ed25519 and RSA-2048 keys made now) beside unsigned, same
            # members and sink, interleaved.
            few = min(n, 2000)
            sqlite_members(work / "dkim.db", few)
            dblink = f"DRIVER=SQLite3;Database={work / 'dkim.db'}{WAL}"
            jobs = {"unsigned": Job(work / "dkim-none", dblink, sink.port)}
            for kind in ("ed25519", "rsa"):
                subprocess.run(["bash", str(ROOT / "tools" / "dkim-keygen.sh"), "--type", kind,
                                "example.org", kind, str(work / "dkim-keys")], check=True,
                               stdout=subprocess.DEVNULL)
                jobs[kind] = Job(work / f"dkim-{kind}", dblink, sink.port, list_keys=[
                    "[DKIM]", "DOMAIN=example.org", f"SELECTOR={kind}",
                    f"KEYFILE={work / 'dkim-keys' / (kind + '.private.pem')}"])
            rates = {name: [] for name in jobs}
            for _ in range(reps):
                for name, job in jobs.items():
                    seconds, _, code = job.run(send)
                    if code != 0:
                        raise RuntimeError(f"send ended with {code} on the {name} DKIM job")
                    rates[name].append(few / seconds)
            unsigned = median(rates["unsigned"])
            for name, label, goal in (("ed25519", "Ed25519", 0.9), ("rsa", "RSA-2048", 0.5)):
                signed = median(rates[name])
                table.add(f"DKIM {label} signed, {few} members, msg/s", f"{signed:.0f}",
                          f"unsigned: {unsigned:.0f}", f"{signed / unsigned:.2f} (goal {goal})")
            dkim_window_rows(table, send, work, min(n, 5000), reps, args.before)
            # Where a signature's time goes, per message, without a server.
            for name, label in (("ed25519", "Ed25519"), ("rsa", "RSA-2048")):
                jobs[name].reset()
                # Not `steps`: that names the program of the count and the step rows below.
                signing = dkim_steps(dkim, jobs[name])
                table.add(f"DKIM {label}: time a signature adds, us/msg",
                          f"{signing['signature added, us']:.1f}",
                          f"its signing step: {signing['of which the signature step (700 bytes), us']:.1f}",
                          f"{signing['signature added, us'] / signing['of which the signature step (700 bytes), us']:.2f}")

        if "postgres" not in skip:
            # 2. The same job on PostgreSQL.
            pg = harness.PostgresMembers(str(work))
            try:
                postgres_fill(pg, n)
                pg_job = Job(work / "postgres", pg.dblink, sink.port, env=pg.env())
                # Beside the SQLite WAL job, and with --before that build on both as well,
                # interleaved, so that the ratios compare runs under the same load.
                builds = [("", send)]
                if args.before:
                    builds.append((f", build {args.before}",
                                   str(pathlib.Path(args.before) / "src" / "send")))
                ours_pg = {label: [] for label, _ in builds}
                ours_wal = {label: [] for label, _ in builds}
                for _ in range(reps):
                    for label, program in builds:
                        ours_pg[label].append(n / pg_job.run(program)[0])
                        ours_wal[label].append(n / wal_job.run(program)[0])
                source = [n / smtp_source(sink.port, n, 2048) for _ in range(reps)]
                for label, _ in reversed(builds):
                    rate, wal = median(ours_pg[label]), median(ours_wal[label])
                    table.add(f"PostgreSQL, {n} members, msg/s{label}", f"{rate:.0f}",
                              f"SQLite WAL: {wal:.0f}", f"{rate / wal:.2f}")
                table.add(f"PostgreSQL, {n} members, msg/s", f"{median(ours_pg['']):.0f}",
                          f"smtp-source 2 KB: {median(source):.0f}",
                          f"{median(ours_pg['']) / median(source):.2f}")
            finally:
                pg.close()

        if "wan" not in skip:
            wan_rows(table, send, work, sink.port, args.rtt, args.wan_members, reps)

        if "window" not in skip:
            window_rows(table, send, work, args.rtt, args.window_members, args.wan_members, reps)
            window_loopback_rows(table, send, work, min(n, 5000), reps, message_json)
            kill_rows(table, send, work, args.rtt, min(n, 400), args.kills)

        if "sessions" not in skip:
            sessions_rows(table, send, work, sink.port, n, reps, args.before)
            sessions_far_rows(table, send, work, args.rtt, args.wan_members, reps, args.before)

        if "attach" not in skip:
            # 3. 1 MB attachment, 200 members: MB/s on the wire.
            attachment = work / "one-mb.bin"
            attachment.write_bytes(os.urandom(MB))
            sqlite_members(work / "two-hundred.db", 200)
            attach_job = Job(work / "attach", f"DRIVER=SQLite3;Database={work / 'two-hundred.db'}{WAL}",
                             sink.port, attachments=[attachment])
            wire = wire_size_of_attachment(MB) + 3000  # the texts and header lines besides
            ours_mb, cpu_share = [], []
            for _ in range(reps):
                seconds = attach_job.run(send)[0]
                ours_mb.append(200 * wire / MB / seconds)
                cpu_share.append(attach_job.cpu / seconds)
            source_mb = [200 * MB / MB / smtp_source(sink.port, 200, MB) for _ in range(reps)]
            table.add("1 MB attachment, 200 members, MB/s", f"{median(ours_mb):.0f}",
                      f"smtp-source 1 MB: {median(source_mb):.0f}",
                      f"{median(ours_mb) / median(source_mb):.2f}")
            table.add("1 MB attachment: SEND's CPU time / wall time", f"{median(cpu_share):.2f}", "", "")

        if "size" not in skip:
            # 3b. What measuring a message for SIZE (RFC 1870) adds to each member, when the
            # server announces it, beside building and rendering the message: the 2 KB job,
            # and with the 1 MB attachment (its encoded body comes from the run's cache).
            size_jobs = [("2 KB text and HTML", wal_job)]
            if "attach" not in skip:
                size_jobs.append(("1 MB attachment", attach_job))
            for label, job in size_jobs:
                measure, render = [], []
                for _ in range(reps):
                    job.reset()
                    figures = dkim_steps(size_steps, job)
                    measure.append(figures["size measured, us"])
                    render.append(figures["build and render, us"])
                table.add(f"SIZE measured, {label}, us/msg", f"{median(measure):.1f}",
                          f"build and render: {median(render):.1f}",
                          f"{median(measure) / median(render):.2f}")

        if "memory" not in skip:
            # 4. Peak resident set: 100,000 members; a 50 MB attachment.
            big_db = work / "big.db"
            sqlite_members(big_db, args.big)
            big_job = Job(work / "big", f"DRIVER=SQLite3;Database={big_db}{WAL}", sink.port)
            runs = [big_job.run(send) for _ in range(reps)]
            table.add(f"peak RSS, {args.big} members, MB", f"{median(r[1] for r in runs):.1f}",
                      f"({median(args.big / r[0] for r in runs):.0f} msg/s)", "")
            fifty = work / "fifty-mb.bin"
            fifty.write_bytes(os.urandom(50 * MB))
            sqlite_members(work / "two.db", 2)
            fifty_job = Job(work / "fifty", f"DRIVER=SQLite3;Database={work / 'two.db'}{WAL}",
                            sink.port, attachments=[fifty])
            runs = [fifty_job.run(send) for _ in range(reps)]
            table.add("peak RSS, 50 MB attachment, MB", f"{median(r[1] for r in runs):.1f}",
                      "goal: <= 64 + 1.5 x 50 = 139", f"{median(r[1] for r in runs) / 139:.2f}")

            # 5. Start to first message, and the count of the 100,000-row selection.
            first = [big_job.first_message(send) * 1000 for _ in range(reps)]
            table.add(f"start to first message, {args.big} members, ms", f"{median(first):.1f}",
                      "goal: 100", f"{median(first) / 100:.2f}")
            counts = []
            for _ in range(reps):
                out = subprocess.run([steps, "--count", str(big_job.dir.ini), "members"],
                                     check=True, capture_output=True, text=True).stdout.split()
                counts.append(float(out[1]))
            table.add(f"count of the {out[0]}-row selection, ms", f"{median(counts):.1f}", "", "")

        if "huge" not in skip:
            huge_rows(table, send, work, args.huge, args.before)

        if "steps" not in skip:
            # 6. Where one recipient's time goes.
            few = min(n, 2000)
            sqlite_members(work / "steps.db", few)
            steps_job = Job(work / "steps", f"DRIVER=SQLite3;Database={work / 'steps.db'}{WAL}",
                            sink.port)
            samples = {}
            for _ in range(reps):
                steps_job.reset()
                out = subprocess.run([steps, str(steps_job.dir.ini), str(steps_job.dir.job_path)],
                                     check=True, capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name, value = line.split("\t")
                    samples.setdefault(name, []).append(float(value))
            for name, values in samples.items():
                table.add(f"per recipient: {name}, us", f"{median(values):.1f}", "", "")

    table.show()
    print(f"\nmedians of {reps} runs; work files in {work}")


if __name__ == "__main__":
    main()
