"""WINDOW=n: up to n transactions in flight on one connection (MAIL, RCPT, BDAT n LAST and the
message, RFC 2920 with RFC 3030), against tools/chunk-sink.py and a private Postfix. Whatever
the server does to a window, the status file ends equal to the set the server accepted, each
member once, and a member fails only for its own refusal."""

import collections
import json
import os
import pathlib
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from harness import DataDir, SqliteMembers, wait_until  # noqa: E402
from test_mta import PostfixTestBase  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[3]
CHUNK_SINK = ROOT / "tools" / "chunk-sink.py"
BROKEN_SINK = ROOT / "tests" / "support" / "broken_chunk_sink.py"
WINDOW = ["PIPELINING=1", "WINDOW=16"]
NO_CHUNKING = "The server does not offer CHUNKING: messages go one at a time (WINDOW=1)"


def members(n):
    return [(f"m{i:04d}@example.org", f"Member {i}") for i in range(n)]


class ChunkSink:
    """tools/chunk-sink.py on a free port, storing into a Maildir and recording transactions in
    a folder of the test's."""

    def __init__(self, folder, *cues, script=CHUNK_SINK):
        self.maildir = pathlib.Path(folder) / "sink-maildir"
        self.record = pathlib.Path(folder) / "sink-record.jsonl"
        self.proc = subprocess.Popen(
            [sys.executable, str(script), "--maildir", str(self.maildir),
             "--record", str(self.record), *cues], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=30)

    def stored(self):
        """The Maildir's messages, each as (recipients, message text)."""
        folder = self.maildir / "new"
        result = []
        for path in sorted(folder.iterdir()) if folder.exists() else []:
            # The sink's own lines come first: Return-Path, then an X-Envelope-To for each
            # recipient.
            text = path.read_bytes().split(b"\r\n", 1)[1]
            rcpts = []
            while text.startswith(b"X-Envelope-To: <"):
                line, text = text.split(b"\r\n", 1)
                rcpts.append(line[len(b"X-Envelope-To: <"):-1].decode())
            result.append((rcpts, text))
        return result

    def stored_count(self):
        folder = self.maildir / "new"
        return len(os.listdir(folder)) if folder.exists() else 0

    def count_by_recipient(self):
        return collections.Counter(r for rcpts, _ in self.stored() for r in rcpts)

    def records(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]


class ChunkSinkTest(unittest.TestCase):
    """The sink itself: chunks cut anywhere by TCP, commands behind a chunk in the same
    segment, refused chunks read to their last octet, a failed transaction kept open."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="send_chunks_")
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name

    def converse(self, cues, segments):
        """Sends the segments, a moment apart, and answers the codes of the replies up to the
        connection's end, and what the sink stored."""
        sink = ChunkSink(tempfile.mkdtemp(dir=self.folder), *cues)
        self.addCleanup(sink.stop)
        with socket.create_connection(("127.0.0.1", sink.port), timeout=10) as conn:
            for segment in segments:
                conn.sendall(segment)
                time.sleep(0.05)
            received = b""
            while chunk := conn.recv(65536):
                received += chunk
        # A reply's last line has a blank after its code (RFC 5321 section 4.2.1).
        codes = [int(line[:3]) for line in received.split(b"\r\n") if line[3:4] == b" "]
        return codes, sink.stored(), sink.records()

    def test_conversations(self):
        hello = (b"EHLO client.example\r\n"
                 b"MAIL FROM:<list@example.org>\r\nRCPT TO:<a@example.org>\r\n")
        cases = [
            # (name, cues, segments sent, reply codes, messages stored)
            ("a chunk cut across segments", [],
             [hello + b"BDAT 12 LAST\r\nHel", b"lo\r\nwo", b"rldQUIT\r\n"],
             [220, 250, 250, 250, 250, 221], [b"Hello\r\nworld"]),
            ("the next command in the chunk's segment", [],
             [hello + b"BDAT 3\r\nabcBDAT 2 LAST\r\nde"
              b"MAIL FROM:<list@example.org>\r\nRCPT TO:<b@example.org>\r\n"
              b"BDAT 0 LAST\r\nQUIT\r\n"],
             [220, 250, 250, 250, 250, 250, 250, 250, 250, 221], [b"abcde", b""]),
            ("a refused recipient's chunk is read to its last octet",
             ["--refuse-rcpt", "a@example.org"],
             [hello + b"BDAT 12 LAST\r\nQUIT\r\nNOOP\r\n", b"NOOP\r\nQUIT\r\n"],
             [220, 250, 250, 550, 554, 250, 221], []),
            ("a chunk without MAIL", [],
             [b"EHLO client.example\r\nBDAT 6 LAST\r\nQUIT\r\nQUIT\r\n"],
             [220, 250, 503, 221], []),
            ("a refused transaction ends by itself",
             ["--refuse-data", "a@example.org"],
             [hello + b"BDAT 1 LAST\r\nx" + hello[21:] + b"BDAT 1 LAST\r\ny",
              b"QUIT\r\n"],
             [220, 250, 250, 250, 554, 250, 250, 554, 221], []),
            ("a failed transaction kept open until RSET",
             ["--refuse-data", "a@example.org", "--keep-failed-transaction"],
             [hello + b"BDAT 1 LAST\r\nx" + hello[21:] + b"BDAT 1 LAST\r\ny"
              b"RSET\r\nMAIL FROM:<list@example.org>\r\nRCPT TO:<c@example.org>\r\n"
              b"BDAT 1 LAST\r\nz", b"QUIT\r\n"],
             [220, 250, 250, 250, 554, 503, 250, 503, 250, 250, 250, 250, 221], [b"z"]),
            ("DATA with dot-stuffing, its end mark cut across segments", [],
             [hello + b"DATA\r\n", b"..one\r\n..\r\ntwo\r\n.\r", b"\nQUIT\r\n"],
             [220, 250, 250, 250, 354, 250, 221], [b".one\r\n.\r\ntwo\r\n"]),
            ("a drop at the second MAIL, after the replies before it",
             ["--drop-at-mail", "2"],
             [hello + b"BDAT 1 LAST\r\nx" + hello[21:] + b"BDAT 1 LAST\r\ny"],
             [220, 250, 250, 250, 250], [b"x"]),
            ("a lost reply: stored, then the connection closed",
             ["--drop-after-accept", "1"],
             [hello + b"BDAT 1 LAST\r\nxNOOP\r\n"],
             [220, 250, 250, 250], [b"x"]),
            ("421 at the first MAIL", ["--reply-421-at-mail", "1"],
             [hello], [220, 250, 421], []),
        ]
        for name, cues, segments, codes, messages in cases:
            with self.subTest(name):
                got_codes, stored, records = self.converse(cues, segments)
                self.assertEqual(got_codes, codes)
                self.assertEqual([text for _, text in stored], messages)
                accepted = [r for r in records if r["outcome"] == "accepted"]
                self.assertEqual([r["octets"] for r in accepted], [len(m) for m in messages])

    def test_ehlo_leaves_out_what_it_is_told_to(self):
        cases = [([], {"PIPELINING", "CHUNKING"}), (["--no-chunking"], {"PIPELINING"}),
                 (["--no-pipelining"], {"CHUNKING"})]
        for cues, offered in cases:
            with self.subTest(cues=cues):
                sink = ChunkSink(tempfile.mkdtemp(dir=self.folder), *cues)
                self.addCleanup(sink.stop)
                with socket.create_connection(("127.0.0.1", sink.port), timeout=10) as conn:
                    conn.sendall(b"EHLO client.example\r\nBDAT 1 LAST\r\nxQUIT\r\nQUIT\r\n")
                    received = b""
                    while chunk := conn.recv(65536):
                        received += chunk
                lines = received.decode().split("\r\n")
                keywords = {line[4:] for line in lines if line.startswith("250")}
                self.assertEqual(keywords & {"PIPELINING", "CHUNKING"}, offered)
                self.assertIn("SMTPUTF8", keywords)
                self.assertIn("502" if "--no-chunking" in cues else "503",
                              [line[:3] for line in lines])


class WindowBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_window_")
        self.addCleanup(self.tmp.cleanup)

    def sink(self, *cues, folder=None, script=CHUNK_SINK):
        sink = ChunkSink(folder or self.tmp.name, *cues, script=script)
        self.addCleanup(sink.stop)
        return sink

    def job(self, port, members_list, smtp_extra=WINDOW, folder=None):
        root = folder or self.tmp.name
        self.db = SqliteMembers(root)
        self.db.add(members_list)
        self.dir = DataDir(root, self.db.dblink, port, smtp_extra=list(smtp_extra))
        return self.dir

    def status(self):
        d = self.dir
        lines = d.status_lines("sent" if d.sent(".db").exists() else "outbox")
        return {line[2:]: line[0] for line in lines}

    def assertSentIsWhatTheSinkAccepted(self, sink, status):
        """Sent in the status file exactly when the sink stored a message for the member, once;
        the member table's count agrees, and so do the job's counters."""
        counts = sink.count_by_recipient()
        self.assertEqual({a: n for a, n in counts.items() if n != 1}, {})
        self.assertEqual(set(counts), {a for a, mark in status.items() if mark == "1"})
        received = self.db.received()
        self.assertEqual({a: n for a, n in received.items() if n != counts.get(a, 0)}, {})
        job = self.dir.job()
        self.assertEqual(int(job["RECIPIENTS"]), len(status))
        self.assertEqual(int(job["SENT"]) - int(job["ERRORS"]), len(counts), job)


class WindowTest(WindowBase):
    def test_what_the_server_does_to_a_window(self):
        """200 members, WINDOW=16: refusals of recipients and of messages fail their members
        alone; a connection that ends in the middle of a window fails the member whose reply
        was awaited (it goes out again in the next pass) and sends the rest again at once."""
        refused_rcpt = ["m0005@example.org", "m0050@example.org", "m0123@example.org"]
        refused_data = ["m0006@example.org", "m0077@example.org", "m0199@example.org"]
        tempfailed = ["m0031@example.org"]
        refusals = ([c for a in refused_rcpt for c in ("--refuse-rcpt", a)]
                    + [c for a in refused_data for c in ("--refuse-data", a)]
                    + [c for a in tempfailed for c in ("--tempfail-rcpt", a)])
        failing = set(refused_rcpt + refused_data + tempfailed)
        cases = [
            # (name, cues, members failed in the end, members retried after the first pass
            # or None where the server's behaviour leaves it open)
            ("refusals", refusals, failing, len(failing)),
            ("refusals, failed transactions kept open until RSET",
             refusals + ["--keep-failed-transaction"], failing, None),
            ("connection dropped at the 37th MAIL", ["--drop-at-mail", "37"], set(), 1),
            ("421 at the 60th MAIL", ["--reply-421-at-mail", "60"], set(), 1),
        ]
        for name, cues, failed, retried in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                # A few milliseconds per message let the client's next transactions arrive
                # while one is answered, however slowly the client runs (sanitizers), so that
                # the replies show the window.
                sink = self.sink(*cues, "--delay", "0.005", folder=folder)
                d = self.job(sink.port, members(200), folder=folder)
                result = d.run("--plain", timeout=300)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                status = self.status()
                self.assertEqual(sorted(status), [a for a, _ in members(200)])
                self.assertEqual({a for a, mark in status.items() if mark == "0"}, failed)
                self.assertSentIsWhatTheSinkAccepted(sink, status)
                records = sink.records()
                self.assertEqual({r["via"] for r in records}, {"BDAT"})
                self.assertGreater(max(r["in_flight"] for r in records), 1)
                log = d.log_text()
                if retried is not None:
                    self.assertIn(f"Retry Errors... ({retried})", log)
                if "--drop-at-mail" in cues or "--reply-421-at-mail" in cues:
                    self.assertGreater(len({r["connection"] for r in records}), 1)

    def test_a_server_without_chunking_gets_one_message_at_a_time(self):
        sink = self.sink("--no-chunking")
        d = self.job(sink.port, members(40))
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertSentIsWhatTheSinkAccepted(sink, status)
        records = sink.records()
        self.assertEqual({r["via"] for r in records}, {"DATA"})
        self.assertEqual({r["in_flight"] for r in records}, {1})
        self.assertEqual(d.log_text().count(NO_CHUNKING), 1)

    def test_kills_cost_at_most_a_window_of_second_copies_each(self):
        """A slow server holds a whole window of messages stored but not yet answered; the run
        killed with SIGKILL a few times and restarted on the same job sends each of them again
        at most once."""
        seed = int(os.environ.get("SEND_TEST_SEED", random.randrange(1 << 30)))
        print(f"window kills seed {seed} (SEND_TEST_SEED={seed} repeats it)", file=sys.stderr)
        rng = random.Random(seed)
        sink = self.sink("--delay", "0.02")
        d = self.job(sink.port, members(300))
        kills = 0
        while kills < 3 and d.job_path.exists():
            proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            more = sink.stored_count() + rng.randrange(20, 60)
            wait_until(lambda: sink.stored_count() >= more or proc.poll() is not None,
                       timeout=120, step=0.005)
            if proc.poll() is not None:
                self.assertEqual(proc.returncode, 0, proc.stderr.read()[-3000:])
                break
            proc.send_signal(signal.SIGKILL)
            proc.communicate()
            kills += 1
        self.assertGreater(kills, 0)
        if d.job_path.exists():
            result = d.run("--plain", timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        counts = sink.count_by_recipient()
        self.assertEqual(set(counts), {a for a, _ in members(300)})
        duplicates = sum(n - 1 for n in counts.values())
        print(f"window kills: {kills} kills, {duplicates} second copies", file=sys.stderr)
        self.assertLessEqual(duplicates, 16 * kills)
        self.assertEqual(set(self.status().values()), {"1"})
        self.assertGreater(max(r["in_flight"] for r in sink.records()), 1)

    def test_parallel_sessions_each_keep_a_window(self):
        """SESSIONS=3 with WINDOW=8: every connection keeps its own window, a refusal still
        fails its member alone, and a dropped connection costs nobody a second copy."""
        refused = ["m0010@example.org", "m0111@example.org"]
        sink = self.sink("--refuse-rcpt", refused[0], "--refuse-data", refused[1],
                         "--drop-at-mail", "90")
        d = self.job(sink.port, members(300),
                     smtp_extra=["PIPELINING=1", "WINDOW=8", "SESSIONS=3"])
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual({a for a, mark in status.items() if mark == "0"}, set(refused))
        self.assertSentIsWhatTheSinkAccepted(sink, status)
        self.assertGreater(len({r["connection"] for r in sink.records()}), 3)

    def test_a_stop_waits_for_the_verdicts_in_flight(self):
        """SIGTERM in the middle of a full window: the messages already on their way get their
        verdicts recorded before the run stops (exit 14), so the status file marks exactly what
        the server took, and the restarted job sends nobody twice."""
        sink = self.sink("--delay", "0.05")
        d = self.job(sink.port, members(120))
        proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertTrue(wait_until(lambda: sink.stored_count() >= 30, timeout=60, step=0.005))
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 14, err[-3000:])
        status = self.status()
        counts = sink.count_by_recipient()
        self.assertEqual({a for a, mark in status.items() if mark == "1"}, set(counts))
        self.assertLess(len(counts), 120)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(sink.count_by_recipient(), {a: 1 for a, _ in members(120)})

    def test_window_values_are_strict(self):
        cases = [
            # ([SMTP] keys, exit code)
            (["PIPELINING=1", "WINDOW=0"], 2),
            (["PIPELINING=1", "WINDOW=65"], 2),
            (["PIPELINING=1", "WINDOW=x"], 2),
            (["PIPELINING=1", "WINDOW=4x"], 2),
            (["WINDOW=2"], 2),  # a window needs pipelining
            (["PIPELINING=1", "WINDOW=64"], 0),
            (["WINDOW=1"], 0),
        ]
        for keys, code in cases:
            with self.subTest(keys=keys):
                folder = tempfile.mkdtemp(dir=self.tmp.name)
                sink = self.sink(folder=folder)
                d = self.job(sink.port, members(3), smtp_extra=keys, folder=folder)
                result = d.run("--plain", timeout=120)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                if code == 2:
                    self.assertIn("WINDOW", result.stderr)
                    self.assertTrue(d.job_path.exists())
                    self.assertEqual(sink.stored(), [])
                else:
                    self.assertEqual(len(sink.stored()), 3)


class BrokenServerWindowTest(WindowBase):
    """Servers that break what a window relies on (tests/support/broken_chunk_sink.py): one reply
    too many, a failed transaction kept open that takes the next one's recipients and text, and
    CHUNKING announced but BDAT unknown. No refused member is ever marked sent, a fault costs at
    most a window of second copies, and the log says what happened."""

    def run_job(self, cues, count=200, smtp_extra=WINDOW):
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        sink = self.sink(*cues, folder=folder, script=BROKEN_SINK)
        d = self.job(sink.port, members(count), smtp_extra=smtp_extra, folder=folder)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return sink, d

    def assertNoOneGotAnothersMessage(self, sink):
        shared = [rcpts for rcpts, _ in sink.stored() if len(rcpts) != 1]
        self.assertEqual(shared, [])

    def test_one_reply_too_many(self):
        refused = ["m0030@example.org", "m0041@example.org", "m0150@example.org"]
        refusals = ["--refuse-rcpt", refused[0], "--refuse-data", refused[1],
                    "--refuse-data", refused[2], "--delay", "0.002"]
        cases = [
            # (name, cues, what the log says)
            ("seen by its enhanced code", ["--enhanced", "--extra-reply-after", "20"],
             "Protocol fault: the server's reply does not answer MAIL FROM (250 2.0.0 Ok)"),
            ("waiting once every reply owed was read",
             ["--extra-reply-after", str(200 - len(refused))],
             "Protocol fault: the server sent a reply that answers no command (250 2.0.0 Ok)"),
        ]
        for name, cues, text in cases:
            with self.subTest(name):
                sink, d = self.run_job(refusals + cues)
                status = self.status()
                self.assertEqual({a for a, mark in status.items() if mark == "0"}, set(refused))
                counts = sink.count_by_recipient()
                self.assertEqual(set(counts), {a for a, mark in status.items() if mark == "1"})
                self.assertLessEqual(sum(n - 1 for n in counts.values()), 16)
                self.assertIn(text, d.log_text())
                self.assertNoOneGotAnothersMessage(sink)

    def test_a_transaction_kept_open_takes_nobody_elses_message(self):
        """A transaction written behind another starts with RSET: the refused one that the server
        keeps open ends there, and no member's message goes into another's transaction."""
        refused = ["m0010@example.org", "m0090@example.org", "m0170@example.org"]
        cues = ["--join-open-transaction", "--delay", "0.002"]
        for address in refused:
            cues += ["--refuse-data", address]
        sink, d = self.run_job(cues)
        self.assertEqual(set(self.status().values()), {"1"})
        self.assertNoOneGotAnothersMessage(sink)
        own = collections.Counter(rcpts[0] for rcpts, _ in sink.stored() if len(rcpts) == 1)
        self.assertEqual(set(own), {a for a, _ in members(200)})

    def test_bdat_unknown_falls_back_to_data(self):
        sink, d = self.run_job(["--bdat-unknown"], count=60)
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertSentIsWhatTheSinkAccepted(sink, status)
        self.assertEqual({r["via"] for r in sink.records()}, {"DATA"})
        log = d.log_text()
        self.assertEqual(log.count("The server refused BDAT although it announced CHUNKING"), 1)
        self.assertNotIn("Retry Errors", log)


class WindowPostfixTest(PostfixTestBase):
    """WINDOW=16 against a real Postfix, which announces CHUNKING: every member gets one
    message, through BDAT, and Postfix has nothing to say about the pipelining."""

    def test_every_member_once_through_bdat(self):
        people = members(40)
        db = SqliteMembers(self.tmp.name)
        db.add(people)
        d = DataDir(self.tmp.name, db.dblink, self.mta.port, smtp_extra=WINDOW)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(self.mta.wait_for_queue(), self.mta_log())
        self.assertNoComplaints()
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in people], d.log_text())
        self.assertEqual(sorted(r for r, _ in self.mta.inbox()), [a for a, _ in people])
        self.assertEqual(self.accepted_commands("bdat"), len(people), self.mta_log())
        self.assertEqual(self.accepted_commands("data"), 0, self.mta_log())
        self.assertNotIn(NO_CHUNKING, d.log_text())


if __name__ == "__main__":
    unittest.main()
