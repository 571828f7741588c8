"""End-to-end runs of the send program against real peers: aiosmtpd on loopback and the
member table through unixODBC (SQLite3 driver; one run on PostgreSQL)."""

import base64
import email
import email.policy
import hashlib
import hmac
import os
import pathlib
import pty
import random
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import types
import unittest
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import dkim_peers  # noqa: E402
from harness import (CorruptTlsServer, DataDir, Links, PostgresMembers, Sink,  # noqa: E402
                     SmtpServer, SqliteMembers, free_port, make_test_ca, server_tls_context,
                     wait_until)

THREE = [("anna@example.org", "Anna Zoë"), ("bert@example.org", "Bert"),
         ("carl@example.org", "")]


def members(n, start=0):
    return [(f"m{i:04d}@example.org", f"Member {i}") for i in range(start, start + n)]


def left_seconds(text):
    """Seconds in a time left as the program says it: "45 s", "12 min", "2 h 05 min"."""
    m = re.fullmatch(r"(\d+) s|(?:(\d+) h )?(\d+) min", text)
    if m is None:
        raise ValueError(f"not a time left: {text!r}")
    if m[1] is not None:
        return int(m[1])
    return int(m[2] or 0) * 3600 + int(m[3]) * 60


class E2EBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_e2e_")
        self.addCleanup(self.tmp.cleanup)

    def serve(self, tls_context=None, login=None, **sink_args):
        self.sink = Sink(**sink_args)
        server = SmtpServer(self.sink, tls_context, login=login)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        self.server = server
        return server

    def job(self, members_list, db=None, **kw):
        server = getattr(self, "server", None) or self.serve()
        self.db = db or SqliteMembers(self.tmp.name)
        if members_list:
            self.db.add(members_list)
        self.dir = DataDir(self.tmp.name, self.db.dblink, server.port, **kw)
        return self.dir

    def assertLinesInOrder(self, text, expected):
        pos = 0
        for line in expected:
            found = text.find(line, pos)
            self.assertNotEqual(found, -1, f"{line!r} missing after position {pos}:\n{text}")
            pos = found + len(line)

    # A fresh job from the outbox to the sent folder.
    def check_fresh_three(self, env=None):
        d = self.dir
        result = d.run("--plain", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        for ext in (".job", ".vmsg", ".db"):
            self.assertTrue(d.sent(ext).exists(), ext)
            self.assertFalse(d.outbox(ext).exists(), ext)
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in THREE])
        job = d.job()
        self.assertEqual((job["RECIPIENTS"], job["SENT"], job["ERRORS"]), ("3", "3", "0"))
        for key in ("START_DATE", "END_DATE"):
            self.assertRegex(job[key], r"^\d{4}-\d\d-\d\d$")
        for key in ("START_TIME", "END_TIME"):
            self.assertRegex(job[key], r"^\d\d:\d\d$")
        self.assertEqual(self.db.received(), {a: 1 for a, _ in THREE})

        log = d.log_text()
        self.assertLinesInOrder(log, [
            "/" * 79 + "\r\nSend Message ", "Subject: Hello [NAME]\r\n", "List: Parlendo News\r\n",
            "JobID: 17\r\n", "Query recipients from database\r\n", "Recipients: 3\r\n",
            'Recipient: "Anna Zoë" <anna@example.org>\r\n', 'Recipient: "Bert" <bert@example.org>',
            'Recipient: "carl@example.org" <carl@example.org>', "Total:3 Sent:3 Errors:0\r\n",
            "End: "])
        self.assertTrue(log.endswith("\r\n\r\n"))

        got = {rcpts[0]: msg for rcpts, msg in self.sink.messages()}
        self.assertEqual(sorted(got), sorted(a for a, _ in THREE))
        for address, name in THREE:
            shown = name or address
            msg = got[address]
            self.assertEqual(msg["subject"], f"Hello {shown}")
            self.assertEqual(msg["to"].addresses[0].display_name, shown)
            self.assertEqual(msg.get_content().replace("\r\n", "\n").rstrip("\n"),
                             f"Dear {shown},\nyour address is {address}.")
            # A list without the list-header keys sends none of those headers.
            for header in ("List-Unsubscribe", "List-Unsubscribe-Post", "List-Id"):
                self.assertIsNone(msg[header])


def machine_fqdn():
    """This machine's fully-qualified name as the program finds it, or "" without one."""
    host = socket.gethostname()
    if "." in host:
        return host
    try:
        canonical = socket.getaddrinfo(host, None, flags=socket.AI_CANONNAME)[0][3]
    except OSError:
        return ""
    return canonical if "." in canonical else ""


class RecordingSink(Sink):
    """Keeps the greeting name and the MAIL parameters of every transaction."""

    def __init__(self):
        super().__init__()
        self.mails = []  # (greeting name, MAIL parameters)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.mails.append((session.host_name, list(mail_options)))
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"


class E2ETest(E2EBase):
    def greet_and_check(self, expected, *extra):
        """Three members over EHLO; every MAIL FROM carries the greeting name `expected` and
        declares the size of its message (aiosmtpd announces SIZE): its octets with CR LF,
        the end-of-data mark's dot not counted."""
        self.sink = RecordingSink()
        server = SmtpServer(self.sink)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        self.server = server
        self.job(THREE, smtp_extra=["PIPELINING=1", *extra])
        self.check_fresh_three()
        self.assertEqual([name for name, _ in self.sink.mails], [expected] * 3)
        self.assertEqual(len(self.sink.accepted), 3)
        for (_, options), (_, content) in zip(self.sink.mails, self.sink.accepted):
            self.assertEqual(options, [f"SIZE={len(content)}"])

    def test_greeting_name_of_the_machine_and_declared_size(self):
        """Without HELONAME: the machine's fully-qualified name, or without one (a machine
        called plain "vm") the address literal of the connection, never the bare host name."""
        self.greet_and_check(machine_fqdn() or "[127.0.0.1]")

    def test_greeting_name_of_the_list(self):
        self.greet_and_check("mail.example.org", "HELONAME=mail.example.org")

    def test_fresh_job_sqlite(self):
        self.job(THREE)
        self.check_fresh_three()

    def test_fresh_job_postgresql(self):
        pg = PostgresMembers(self.tmp.name)
        self.addCleanup(pg.close)
        self.job(THREE, db=pg)
        self.check_fresh_three(env=pg.env())

    def test_refused_recipient_is_retried_three_times(self):
        self.serve(refuse={"m0004@example.org"})
        d = self.job(members(10))
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertEqual(log.count("Retry Errors... (1)"), 3)
        self.assertEqual(log.count("Count recipients from database file"), 3)
        self.assertIn("Error: Could not send message to m0004@example.org", log)
        self.assertIn("Total:10 Sent:9 Errors:1", log)
        self.assertIn("0 m0004@example.org", d.status_lines())
        self.assertEqual(len(self.sink.accepted), 9)

    def test_list_headers_per_member(self):
        """Each member's message carries that member's own unsubscribe address and token
        (recomputed here with Python's hmac) and the list's LISTID, in the list headers and
        as the link of the text and the HTML body, with the one-click line and the List-Id (a
        run without the keys sends none of them: check_fresh_three). A --test-to copy carries
        the test address and its token instead, while its texts greet the member."""
        key = "e2e-secret-0123456789abcdefghijklmnopqrstuvwxyz"
        d = self.job(THREE, list_id="Club 7", list_extra=[
            "UNSUBSCRIBE=https://club.example/unsub?list=[LIST]&e=[EMAIL]&t=[TOKEN], "
            "mailto:leave@club.example?subject=unsubscribe%20[EMAIL]",
            f"UNSUBSCRIBEKEY={key}", "LISTIDDOMAIN=lists.club.example"])
        d.write_job(list_id="Club 7")
        d.write_message(text="Dear [NAME],\nyour address is [EMAIL].\nLeave: [UNSUBSCRIBE]",
                        html='<p>Dear [NAME]</p><p><a href="[UNSUBSCRIBE]">Leave</a></p>')

        def check(msg, leaver, shown, address):
            token = hmac.new(key.encode(), leaver.encode(), hashlib.sha256).hexdigest()
            web, mail = [urlsplit(u) for u in re.findall(r"<([^<>]*)>",
                                                        str(msg["List-Unsubscribe"]))]
            self.assertEqual((web.scheme, web.netloc, web.path), ("https", "club.example",
                                                                  "/unsub"))
            self.assertEqual(parse_qs(web.query), {"list": ["Club 7"], "e": [leaver],
                                                   "t": [token]})
            self.assertEqual(mail.scheme, "mailto")
            self.assertEqual(parse_qs(mail.query), {"subject": [f"unsubscribe {leaver}"]})
            self.assertEqual(str(msg["List-Unsubscribe-Post"]), "List-Unsubscribe=One-Click")
            self.assertEqual(str(msg["List-Id"]), "Parlendo News <Club-7.lists.club.example>")
            # The bodies' link is the header's web target; the HTML's href unescaped is too.
            link = web.geturl()
            text = msg.get_body(("plain",)).get_content().replace("\r\n", "\n")
            self.assertEqual(text.rstrip("\n"),
                             f"Dear {shown},\nyour address is {address}.\nLeave: {link}")
            hrefs = Links.of(msg.get_body(("html",)).get_content())
            self.assertEqual(hrefs, [link])

        result = d.run("--test-to", "tester@example.net", "--as", "bert@example.org")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        [(rcpts, msg)] = self.sink.messages()
        self.assertEqual(rcpts, ["tester@example.net"])
        check(msg, "tester@example.net", "Bert", "bert@example.org")
        self.sink.accepted.clear()

        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        got = {rcpts[0]: msg for rcpts, msg in self.sink.messages()}
        self.assertEqual(sorted(got), sorted(a for a, _ in THREE))
        for address, name in THREE:
            check(got[address], address, name or address, address)

    def test_member_gone_from_table_is_reported_in_every_pass(self):
        d = self.job(THREE)
        d.write_job(send_keys={"RECIPIENTS": 3, "SENT": 0, "ERRORS": 0})
        d.outbox(".db").write_bytes(b"0 anna@example.org\r\n0 gone@example.org\r\n"
                                    b"0 bert@example.org\r\n")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertEqual(log.count("Error! Member not in database: gone@example.org"), 4)
        self.assertIn("Total:3 Sent:2 Errors:1", log)
        self.assertNotIn("Query recipients from database", log)

    def test_no_pending_members(self):
        d = self.job([("done@example.org", "Done", 1)])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertLinesInOrder(log, ["Query recipients from database", "Recipients: 0",
                                      "Total:0 Sent:0 Errors:0", "End: "])
        self.assertFalse(d.sent(".db").exists())
        self.assertTrue(d.sent(".job").exists())
        self.assertIn("END_DATE", d.job())

    def test_job_kept_in_the_outbox(self):
        """Runs that cannot end as they should keep the job whole in the outbox, say why and
        how to go on, and end with their own exit code; after the cause is removed the job
        resumes without second copies."""
        sqlite_failures = {
            # A selection that the driver refuses, or that breaks off on its third row.
            "no_vesk_name": "CREATE TABLE no_vesk_name (VESK_EMAIL VARCHAR(255), VESK_STATUS "
                            "INTEGER, VESK_DATE VARCHAR(32), VESK_RCVD INTEGER)",
            "broken": "CREATE VIEW broken AS SELECT VESK_EMAIL, VESK_STATUS, CASE WHEN "
                      "VESK_EMAIL = 'bert@example.org' THEN abs(-9223372036854775808) ELSE "
                      "VESK_NAME END AS VESK_NAME, VESK_DATE, VESK_RCVD FROM members",
        }

        def use_table(d, table):
            if table in sqlite_failures:
                with sqlite3.connect(self.db.path) as db:
                    db.execute(sqlite_failures[table])
            path = d.data / "lists" / "news.list"
            path.write_bytes(path.read_bytes().replace(b"TABLE=members", f"TABLE={table}".encode()))

        def counted_before(d):
            d.write_job(send_keys={"START_DATE": "2026-12-15", "START_TIME": "09:00",
                                   "RECIPIENTS": 3, "SENT": 1, "ERRORS": 0})

        def taken(ext):
            return lambda d: d.sent(ext).write_bytes(b"an older job's file\r\n")

        def list_gone_and_taken(d):
            d.write_job(list_id="99")
            taken(".job")(d)

        cases = [
            # (case, set-up, exit code, texts in the output and the log, members reached)
            ("status file lost", counted_before, 7,
             ["Error: The status file {db} is missing, although the job was counted before "
              "(3 recipients)", "restore the file and start the job again"], 0),
            ("no such table", lambda d: use_table(d, "nosuch"), 3,
             ["Error: Could not read the members of table nosuch:", "no such table"], 0),
            ("missing column", lambda d: use_table(d, "no_vesk_name"), 3,
             ["Error: Could not read the members of table no_vesk_name:", "VESK_NAME"], 0),
            ("row that fails", lambda d: use_table(d, "broken"), 3,
             ["Error: Could not read the members of table broken:", "integer overflow"], 0),
            (".job taken in sent", taken(".job"), 8,
             ["{sent}.job already exists in the sent folder, so {outbox}.job and the job's "
              "other files stay in the outbox", "Move or rename the file in the sent folder"], 3),
            (".vmsg taken in sent", taken(".vmsg"), 8, ["{sent}.vmsg already exists"], 3),
            (".db taken in sent", taken(".db"), 8, ["{sent}.db already exists"], 3),
            ("list gone, .job taken", list_gone_and_taken, 8, ["{sent}.job already exists"], 0),
        ]
        # A job whose list is gone is filed only when the person says so.
        extra = {"list gone, .job taken": ["--file-unsent"]}
        for case, setup, code, texts, reached in cases:
            with self.subTest(case):
                self.tmp = tempfile.TemporaryDirectory(prefix="send_e2e_")
                self.addCleanup(self.tmp.cleanup)
                self.serve()
                d = self.job(THREE)
                setup(d)
                before = {p.name: p.read_bytes() for p in (d.data / "sent").iterdir()}
                result = d.run("--plain", *extra.get(case, []))
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                names = {"db": d.outbox(".db"), "sent": d.data / "sent" / "17",
                         "outbox": d.data / "outbox" / "17"}
                for text in texts:
                    text = text.format(**names)
                    self.assertIn(text, result.stdout + result.stderr)
                    self.assertIn(text, d.log_text())
                # Nothing in sent changed, the job's files are whole in the outbox.
                self.assertEqual({p.name: p.read_bytes() for p in (d.data / "sent").iterdir()},
                                 before)
                self.assertTrue(d.job_path.exists())
                self.assertTrue(d.outbox(".vmsg").exists())
                self.assertEqual(d.outbox(".db").exists(), reached > 0)
                self.assertEqual(len(self.sink.accepted), reached)
                if code == 7:
                    self.assertEqual(d.job("outbox")["RECIPIENTS"], "3")
                if code == 8:
                    # The user moves the older files away and starts the job again.
                    for name in before:
                        (d.data / "sent" / name).rename(d.data / name)
                    result = d.run("--plain", *extra.get(case, []))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertTrue(d.sent(".job").exists())
                    self.assertFalse(d.job_path.exists())
                    self.assertEqual(len(self.sink.accepted), reached)

    def test_sigterm_finishes_the_current_recipient_and_keeps_the_job(self):
        """A termination signal (a service stop, a shutdown) is not the person giving the job
        up: the job stays in the outbox with exit 14, the log says how many are left, and the
        next start sends to those only."""
        self.serve(delay=0.05)
        d = self.job(members(100))
        proc = d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= 5))
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 14, err)
        delivered = [l for l in d.status_lines("outbox") if l.startswith("1 ")]
        self.assertEqual(len(delivered), len(self.sink.accepted))
        self.assertLess(len(delivered), 100)
        stop = (f"Stopped by SIGTERM: {100 - len(delivered)} of 100 members still pending; "
                "start the job again to go on")
        self.assertIn(stop, d.log_text())
        self.assertIn(stop, err)
        self.assertNotIn("Retry Errors", d.log_text())
        self.assertIn(f"SENT={len(delivered)}", d.job_path.read_text())
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(set(self.sink.count_by_recipient().values()), {1})
        self.assertEqual(len(self.sink.count_by_recipient()), 100)

    def test_restart_sends_only_to_the_pending(self):
        d = self.job(members(100))
        d.write_job(send_keys={"START_DATE": "2026-12-15", "START_TIME": "09:00",
                               "RECIPIENTS": 100, "SENT": 40, "ERRORS": 0})
        lines = [("1 " if i < 40 else "0 ") + f"m{i:04d}@example.org" for i in range(100)]
        d.outbox(".db").write_bytes(("\r\n".join(lines) + "\r\n").encode())
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("40 / 100   Sent: 40   Errors: 0   Retry: 0", result.stdout)
        got = sorted(r[0] for r, _ in self.sink.accepted)
        self.assertEqual(got, [f"m{i:04d}@example.org" for i in range(40, 100)])
        job = d.job()
        self.assertEqual((job["START_DATE"], job["START_TIME"]), ("2026-12-15", "09:00"))
        self.assertNotIn("Send Message", d.log_text())

    def test_plain_progress_tells_the_rate_and_a_fair_time_left(self):
        """Past its first messages the Progress lines go on with the recent rate and the time
        the pending members still take; the time left said about half-way through is within a
        quarter of the time the rest of the run took, both taken from the moments the
        program's own lines arrived."""
        self.serve(delay=0.08)
        d = self.job(members(300))
        seen = []  # (moment the line arrived, line)
        with d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     text=True) as proc:
            for line in proc.stdout:
                seen.append((time.monotonic(), line.rstrip("\n")))
            err = proc.stderr.read()
        self.assertEqual(proc.returncode, 0, err)
        counter = re.compile(r"Progress: (\d+) / 300   Sent: \d+   Errors: 0   Retry: 0"
                             r"   [\d.]+ msg/(?:s|min), (.+) left$")
        said = [(moment, int(m[1]), left_seconds(m[2])) for moment, line in seen
                if (m := counter.match(line))]
        self.assertTrue(said, "\n".join(line for _, line in seen if "Progress" in line))
        self.assertTrue(any("msg/s" in line for _, line in seen if line.startswith("Progress")))
        end = next(moment for moment, line in seen if line.startswith("Total:300 Sent:300"))
        # One late line on a busy machine says little: the middle one of those said between
        # 40 % and 60 % of the run counts.
        middle = sorted(((left, end - moment) for moment, done, left in said
                         if 120 <= done <= 180), key=lambda pair: pair[0] / pair[1])
        self.assertTrue(middle, said)
        left, actual = middle[len(middle) // 2]
        # The time left is shown in whole seconds, rounded up.
        self.assertLessEqual(abs(left - actual), 0.25 * actual + 1, middle)

    def test_kill_9_then_restart_delivers_everyone_at_most_one_duplicate(self):
        seed = int(os.environ.get("SEND_TEST_SEED", random.randrange(1 << 30)))
        print(f"kill test seed {seed}", file=sys.stderr)
        rng = random.Random(seed)
        self.serve(delay=0.002)
        d = self.job(members(200))
        proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        target = rng.randrange(1, 150)
        wait_until(lambda: len(self.sink.accepted) >= target)
        proc.kill()
        proc.wait()
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        counts = self.sink.count_by_recipient()
        self.assertEqual(len(counts), 200)
        self.assertLessEqual(max(counts.values()), 2)
        self.assertLessEqual(sum(1 for c in counts.values() if c == 2), 1)
        self.assertTrue(all(l.startswith("1 ") for l in d.status_lines()))

    def test_html_inline_and_attachment_reach_the_server(self):
        d = self.job(THREE)
        image = os.path.join(self.tmp.name, "logo.png")
        with open(image, "wb") as f:
            f.write(bytes(range(256)) * 4)
        # A name with accents, blanks and quotes: RFC 2231 on the wire, read back exactly.
        name = "Übersicht \"2026\" report.pdf"
        attachment = os.path.join(self.tmp.name, name)
        with open(attachment, "wb") as f:
            f.write(b"%PDF-1.4 test\n" * 100)
        # The content id as the manager writes it, without angle brackets.
        d.write_message(html="<p>Dear [NAME]</p><img src=\"cid:logo1\">",
                        attachments=[attachment], inline=[(image, "logo1", "image/png")])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.sink.accepted), 3)
        ids = set()
        for (rcpts, raw), (_, msg) in zip(self.sink.accepted, self.sink.messages()):
            header = raw.split(b"\r\n\r\n", 1)[0]
            self.assertTrue(all(byte < 0x80 for byte in header), header)
            self.assertEqual(msg.get_content_type(), "multipart/mixed")
            related, attached = msg.get_payload()
            self.assertEqual(related.get_content_type(), "multipart/related")
            self.assertEqual(related.get_param("type"), "multipart/alternative")
            alternative, inline = related.get_payload()
            self.assertEqual([p.get_content_type() for p in alternative.get_payload()],
                             ["text/plain", "text/html"])
            html = alternative.get_payload()[1].get_content()
            self.assertIn("cid:logo1", html)
            if rcpts == ["anna@example.org"]:
                self.assertIn("Dear Anna Zoë", html)
            self.assertEqual(inline["Content-ID"], "<logo1>")
            self.assertEqual(inline.get_content_disposition(), "inline")
            self.assertEqual(inline.get_content(), bytes(range(256)) * 4)
            self.assertEqual(attached.get_content_disposition(), "attachment")
            self.assertEqual(attached.get_filename(), name)
            self.assertEqual(attached.get_content(), b"%PDF-1.4 test\n" * 100)
            message_id = msg["Message-ID"]
            self.assertRegex(message_id, r"^<[0-9a-f-]{36}@example\.org>$")
            ids.add(message_id)
        self.assertEqual(len(ids), 3)

    def test_message_file_with_a_utf8_mark_is_read(self):
        d = self.job(THREE)
        d.outbox(".vmsg").write_bytes(b"\xef\xbb\xbf" + d.outbox(".vmsg").read_bytes())
        self.check_fresh_three()

    def test_attachment_paths_with_commas_and_semicolons_are_sent_whole(self):
        d = self.job(THREE[:1])
        files = {}
        for name in ("terms, 2026.pdf", "a;b.txt"):
            files[name] = (name * 40).encode()
            with open(os.path.join(self.tmp.name, name), "wb") as f:
                f.write(files[name])
        d.write_message(attachments=[os.path.join(self.tmp.name, n) for n in files])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        (_, msg), = self.sink.messages()
        text, *attached = msg.get_payload()
        self.assertEqual(text.get_content_type(), "text/plain")
        self.assertEqual({p.get_filename(): p.get_content() for p in attached}, files)

    def test_an_attachment_changed_during_the_run_goes_out_as_it_is_at_each_delivery(self):
        # The run reads and encodes a file once, but a change between two deliveries must reach
        # the next member, and a file removed fails the members after it.
        attachment = os.path.join(self.tmp.name, "prices.bin")
        versions = [bytes(range(256)) * 300, b"second version\n" * 7000]
        with open(attachment, "wb") as f:
            f.write(versions[0])
        self.serve()
        sink = self.sink
        accept = sink.handle_DATA

        async def change_after_each_message(server, session, envelope):
            reply = await accept(server, session, envelope)
            if len(sink.accepted) == 1:
                with open(attachment, "wb") as f:
                    f.write(versions[1])
            else:
                os.remove(attachment)
            return reply

        sink.handle_DATA = change_after_each_message
        d = self.job(THREE)
        d.write_message(attachments=[attachment])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        sent = [msg.get_payload()[1].get_content() for _, msg in sink.messages()]
        self.assertEqual(sent, versions)
        log = d.log_text()
        self.assertIn("Error: File of the message cannot be read: " + attachment, log)
        self.assertIn("Total:3 Sent:2 Errors:1", log)
        self.assertEqual([l[0] for l in d.status_lines()], ["1", "1", "0"])

    def test_message_file_that_cannot_be_read_fails_its_recipients(self):
        d = self.job(THREE)
        present = os.path.join(self.tmp.name, "present.pdf")
        with open(present, "wb") as f:
            f.write(b"%PDF-1.4\n")
        missing = os.path.join(self.tmp.name, "missing.pdf")
        for html, attachments, inline in [("", [present, missing], []),
                                          ("<p>[NAME]</p>", [], [(missing, "<m>", "image/png")])]:
            with self.subTest(html=html):
                d.write_job()
                d.outbox(".db").unlink(missing_ok=True)
                for ext in (".job", ".vmsg", ".db", ".failed.csv"):
                    d.sent(ext).unlink(missing_ok=True)
                d.write_message(html=html, attachments=attachments, inline=inline)
                result = d.run("--plain")
                self.assertEqual(result.returncode, 0, result.stderr)
                log = d.log_text()
                self.assertIn("Error: File of the message cannot be read: " + missing, log)
                self.assertIn("Total:3 Sent:0 Errors:3", log)
                self.assertIn("File of the message cannot be read: 3 members", log)
                self.assertEqual(len(d.sent(".failed.csv").read_text().splitlines()), 4)
                self.assertEqual(d.status_lines(), [f"0 {a}" for a, _ in THREE])
                self.assertEqual(self.sink.accepted, [])


class PostfixSinkTest(E2EBase):
    """PIPELINING=1 against Postfix's smtp-sink, which announces PIPELINING: every member is
    reached exactly once with a whole message of its own, in one connection."""

    SMTP_SINK = "/usr/sbin/smtp-sink"

    def start_sink(self):
        from harness import free_port
        dumps = os.path.join(self.tmp.name, "dumps")
        os.mkdir(dumps)
        # Written by the user smtp-sink runs as, through the private temporary folder.
        os.chmod(self.tmp.name, 0o711)
        os.chmod(dumps, 0o777)
        port = free_port()
        command = [self.SMTP_SINK, "-d", os.path.join(dumps, "%H%M%S."), f"127.0.0.1:{port}",
                   "64"]
        if os.getuid() == 0:
            command[1:1] = ["-u", "nobody"]  # smtp-sink gives up root privileges
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait, 10)
        self.addCleanup(proc.terminate)

        def listening():
            try:
                import socket
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, timeout=10)
        self.sink_process = proc
        return port, dumps

    def test_pipelined_job_reaches_every_member_once(self):
        self.check_every_member_once(["PIPELINING=1"])

    def test_four_pipelined_sessions_reach_every_member_once(self):
        self.check_every_member_once(["PIPELINING=1", "SESSIONS=4"])

    def check_every_member_once(self, smtp_extra):
        port, dumps = self.start_sink()
        self.server = type("Port", (), {"port": port})()
        d = self.job(members(300), smtp_extra=smtp_extra)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(self.sink_process.poll(), "smtp-sink ended during the run")
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in members(300)])
        self.assertEqual(self.db.received(), {a: 1 for a, _ in members(300)})
        wait_until(lambda: len(os.listdir(dumps)) >= 300, timeout=10)
        reached = {}
        for name in os.listdir(dumps):
            with open(os.path.join(dumps, name), "rb") as f:
                text = f.read().decode("utf-8", "replace")
            rcpt = text.split("X-Rcpt-Args: <", 1)[1].split(">", 1)[0]
            reached[rcpt] = reached.get(rcpt, 0) + 1
            # A whole message of the member's own: its greeting and its address.
            number = int(rcpt[1:5])
            self.assertIn(f"Dear Member {number},", text)
            self.assertIn(f"your address is {rcpt}.", text)
        self.assertEqual(reached, {a: 1 for a, _ in members(300)})
        log = d.log_text()
        for address, name in members(300):
            self.assertEqual(log.count(f'Recipient: "{name}" <{address}>'), 1, address)
        self.assertIn("Total:300 Sent:300 Errors:0", log)


class TlsTest(E2EBase):
    """The list asks for STARTTLS; the sink offers and requires it."""

    WARNING = "Warning: TLS certificate checks are off for this list (TLSVERIFY=0)"

    def tls_job(self, cert, *keys):
        certs = make_test_ca(os.path.join(self.tmp.name, "ca"))
        self.serve(tls_context=server_tls_context(certs, cert))
        return self.job(THREE, smtp_extra=["TLS=1", f"TLSCAFILE={certs / 'ca.pem'}", *keys])

    def test_starttls_with_the_list_authority(self):
        self.tls_job("server")
        self.check_fresh_three()
        self.assertNotIn(self.WARNING, self.dir.log_text())

    def test_wrong_host_fails_with_its_cause(self):
        """Every connection fails the same way: the third failure stops the run, and the job
        waits in the outbox for the settings to be put right."""
        d = self.tls_job("wronghost")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 11, result.stderr)
        self.assertIn("Stopped: the TLS handshake failed 3 times: TLS handshake failed: "
                      "certificate verify failed", result.stderr)
        log = d.log_text()
        self.assertEqual(log.count("Response: TLS handshake failed: certificate verify failed"), 3)
        self.assertNotIn("Total:", log)
        self.assertTrue(d.job_path.exists())
        self.assertEqual(self.sink.accepted, [])

    def test_unchecked_certificate_is_warned_once(self):
        d = self.tls_job("untrusted", "TLSVERIFY=0")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertEqual(log.count(self.WARNING), 1)
        self.assertLinesInOrder(log, [self.WARNING, "Recipient: ", "Total:3 Sent:3 Errors:0"])
        self.assertEqual(len(self.sink.accepted), 3)


    def test_reply_lost_in_the_tls_layer_names_the_step(self):
        """A record that cannot be decrypted ends the connection at once, and the log says it
        was the TLS layer, not a silent server."""
        certs = make_test_ca(os.path.join(self.tmp.name, "ca"))
        with CorruptTlsServer(server_tls_context(certs)) as server:
            self.server = server
            d = self.job(THREE, smtp_extra=["TLS=1", f"TLSCAFILE={certs / 'ca.pem'}"])
            result = d.run("--plain", timeout=60)
        self.assertEqual(result.returncode, 11, result.stderr)
        log = d.log_text()
        self.assertEqual(log.count("Response: TLS record could not be read (decryption failed "
                                   "or bad record mac)\r\n"), 3, log)
        self.assertTrue(d.job_path.exists())

    UPGRADE_WARNING = ("Warning: the mail server's TLS certificate could not be verified; "
                       "the login went encrypted all the same. To require a verified "
                       "certificate, set TLS=1 and TLSVERIFY=1")

    def login_job(self, cert, *keys):
        """TLS=0 (the list's default) with AUTH LOGIN; the server offers STARTTLS and takes
        the login only inside it."""
        certs = make_test_ca(os.path.join(self.tmp.name, "ca"))
        self.serve(tls_context=server_tls_context(certs, cert), login=("owner", "s3cret!"))
        password = base64.b64encode(b"s3cret!").decode()
        d = self.job(THREE, smtp_extra=["USER=owner", f"PASS={password}",
                                        *[k.format(ca=certs / "ca.pem") for k in keys]])
        list_file = d.data / "lists" / "news.list"
        list_file.write_bytes(list_file.read_bytes().replace(b"AUTH=0\r\n", b"AUTH=2\r\n"))
        return certs, d

    def test_login_goes_encrypted_over_an_unverified_certificate_and_warns_once(self):
        _, d = self.login_job("untrusted")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertEqual(log.count(self.UPGRADE_WARNING), 1, log)
        self.assertLinesInOrder(log, [self.UPGRADE_WARNING, "Recipient: ",
                                      "Total:3 Sent:3 Errors:0"])
        self.assertEqual(len(self.sink.accepted), 3)

    def test_login_over_a_verified_certificate_says_nothing(self):
        _, d = self.login_job("server", "TLSCAFILE={ca}")
        self.check_fresh_three()
        self.assertNotIn(self.UPGRADE_WARNING, d.log_text())
        self.assertNotIn(self.WARNING, d.log_text())


class AddressFormTest(E2EBase):
    def test_local_parts_that_need_quoting_go_quoted_and_malformed_addresses_never_go(self):
        """An ASCII local part that is no dot-string is quoted in RCPT as in To; an address
        without a local part or a domain fails as an invalid address before anything is sent."""
        d = self.job([("a b@example.org", "Spaced"), ("a@", "No domain"),
                      ("ok@example.org", "Fine")])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(self.sink.count_by_recipient()),
                         ['"a b"@example.org', "ok@example.org"])
        for rcpts, message in self.sink.messages():
            if rcpts == ['"a b"@example.org']:
                self.assertIn('"a b"@example.org', message["To"])
        log = d.log_text()
        self.assertIn("Response: Invalid address: a@ (no domain after \"@\")", log)
        self.assertIn("0 a@", d.status_lines())

    def test_an_address_no_server_could_take_fails_before_any_connection(self):
        """Members whose addresses cannot be sent to fail with the right reason, in every pass,
        without a connection: nothing listens on the list's port, and nothing is tried."""
        self.server = types.SimpleNamespace(port=free_port())  # nothing listens there
        d = self.job([("jose.garcia.example.org", "Jose"), ("a@", "No domain")])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = d.log_text()
        self.assertNotIn("Could not connect", log)
        self.assertEqual(log.count("Response: Invalid address: jose.garcia.example.org "
                                   "(no \"@\")\r\n"), 4, log)
        self.assertEqual(log.count("Response: Invalid address: a@ (no domain after \"@\")"), 4,
                         log)
        self.assertEqual(d.job()["ERRORS"], "2")


class UnsubscribedDuringPauseTest(E2EBase):
    def test_a_member_unsubscribed_while_the_job_waits_is_not_sent(self):
        """A job paused by its daily cap resumes later; a member whose status changed from 0
        in the meantime gets nothing, is no failure, and keeps its pending line."""
        members = [(f"m{i}@example.org", f"M {i}") for i in range(4)]
        d = self.job(members, smtp_extra=["MAXPERDAY=2"])
        self.assertEqual(d.run("--plain").returncode, 9)
        with sqlite3.connect(self.db.path) as db:
            db.execute('UPDATE "members" SET VESK_STATUS = 1 WHERE VESK_EMAIL = ?',
                       ("m2@example.org",))
        ledger = d.data / "ledger" / "news.list.sent"
        ledger.write_text("".join(f"{int(t) - 86400}\n" for t in ledger.read_text().split()))
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(self.sink.count_by_recipient()),
                         ["m0@example.org", "m1@example.org", "m3@example.org"])
        self.assertIn("Skipped: m2@example.org is no longer subscribed (status 1)", d.log_text())
        self.assertNotIn("Retry Errors", d.log_text())
        self.assertEqual(d.job()["ERRORS"], "0")
        self.assertIn("0 m2@example.org", d.status_lines())


class StartupFailureTest(E2EBase):
    def test_settings_and_list_saved_with_a_byte_order_mark_are_read(self):
        """Editors that save UTF-8 with a byte-order mark: the settings and the list still read
        as written, and the job is sent as without it."""
        d = self.job(THREE)
        for path in (d.ini, d.data / "lists" / "news.list"):
            path.write_bytes(b"\xef\xbb\xbf" + path.read_bytes())
        self.check_fresh_three()

    def test_malformed_helo_name_stops_the_job(self):
        """A HELONAME that is neither a domain name nor an address literal stops start-up with
        exit 2 naming the file and the key; nothing is sent and the job waits in the outbox."""
        d = self.job(THREE, smtp_extra=["HELONAME=mail_1.example.org"])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(f'Invalid setting in {d.data / "lists" / "news.list"}: [SMTP] '
                      'HELONAME="mail_1.example.org" (accepted: a domain name', result.stderr)
        self.assertTrue(d.job_path.exists())
        self.assertEqual(self.sink.accepted, [])

    def test_malformed_list_header_keys_stop_the_job(self):
        """A mistyped unsubscribe target, a [TOKEN] without its key or a list domain that is not
        one stops start-up with exit 2 naming the file and the key; nothing is sent and the
        job waits in the outbox. The secret key is never shown."""
        cases = [
            (["UNSUBSCRIBE=https://club.example/un sub?e=[EMAIL]"], "[LIST] UNSUBSCRIBE="),
            (["UNSUBSCRIBE=https://club.example/u?t=[TOKEN]"],
             "[TOKEN] needs [LIST] UNSUBSCRIBEKEY"),
            (["UNSUBSCRIBE=https://club.example/u?t=[TOKEN]", "UNSUBSCRIBEKEY=tooshort"],
             "[LIST] UNSUBSCRIBEKEY (hidden, 8 characters"),
            (["LISTIDDOMAIN=lists..example"], '[LIST] LISTIDDOMAIN="lists..example"'),
        ]
        d = self.job(THREE)
        list_file = d.data / "lists" / "news.list"
        plain = list_file.read_bytes()
        for extra, reason in cases:
            with self.subTest(extra=extra):
                list_file.write_bytes(plain.replace(b"LISTID=7\r\n", b"LISTID=7\r\n" + "".join(
                    line + "\r\n" for line in extra).encode()))
                result = d.run("--plain")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"Invalid setting in {list_file}: ", result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn("tooshort", result.stderr)
                self.assertTrue(d.job_path.exists())
                self.assertEqual(self.sink.accepted, [])

    def test_a_second_start_of_a_running_job_changes_nothing(self):
        """One run per job: a second start, by another path to the same job file, ends at once
        with exit 13 naming the first run's process, and every member gets one message."""
        self.serve(delay=0.05)
        members = [(f"m{i:02}@example.org", f"M {i}") for i in range(30)]
        d = self.job(members)
        first = d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= 3))
        other_path = d.data / "outbox" / ".." / "outbox" / f"{d.job_id}.job"
        second = subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(d.ini), "--plain",
                                 str(other_path)], capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 13, second.stderr)
        self.assertIn(f"is being sent by another run (process {first.pid})", second.stderr)
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(set(self.sink.count_by_recipient().values()), {1})
        self.assertEqual(len(self.sink.count_by_recipient()), len(members))
        self.assertFalse((d.data / "outbox" / f"{d.job_id}.lock").exists())

    def test_a_job_file_outside_the_outbox_is_never_deleted(self):
        """A filed job started again finds no message file in the outbox: it ends with the
        message file's error and deletes nothing of its record."""
        d = self.job(THREE)
        self.assertEqual(d.run("--plain").returncode, 0)
        filed = d.sent(".job")
        record = filed.read_bytes()
        result = subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(d.ini), "--plain",
                                 str(filed)], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 5, result.stderr)
        self.assertIn("is not a job of the outbox: nothing was deleted", result.stderr)
        self.assertEqual(filed.read_bytes(), record)

    def test_a_job_path_to_no_file_says_so(self):
        """A job path that names no file stops start-up with exit 2 naming the path, for a run
        and for --preview and --test-to alike; nothing is sent and nothing is written."""
        d = self.job(THREE)
        missing = d.data / "outbox" / "99.job"
        before = sorted(p.name for p in (d.data / "outbox").iterdir())
        for extra in ([], ["--preview", str(d.root / "preview")], ["--test-to", "me@example.org"]):
            with self.subTest(extra=extra):
                result = subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(d.ini),
                                         "--plain", *extra, str(missing)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"no such job file: {missing}", result.stderr)
                self.assertNotIn("Invalid JOBID", result.stderr)
        self.assertEqual(sorted(p.name for p in (d.data / "outbox").iterdir()), before)
        self.assertEqual(list((d.data / "logs").iterdir()), [])
        self.assertFalse((d.root / "preview").exists())
        self.assertEqual(self.sink.accepted, [])

    def test_no_lists_directory(self):
        d = self.job(THREE)
        os.rename(d.data / "lists", d.data / "elsewhere")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 2)
        self.assertIn("ERROR 1000-221", result.stderr)
        self.assertTrue(d.job_path.exists())

    def test_a_list_that_cannot_be_read_keeps_its_job(self):
        """Whatever keeps the job's list from being read, the job waits in the outbox (exit
        15), and the run log and standard error name the list file and why."""
        def empty(path):
            path.write_bytes(b"")

        def folder(path):
            path.unlink()
            path.mkdir()

        def broken_link(path):
            path.unlink()
            path.symlink_to(path.parent / "gone.list.bak")

        def not_ini(path):
            path.write_bytes(b"%PDF-1.4\n\x00\x01\x02 binary\n")

        cases = [("empty", empty, "it is empty"),
                 ("a folder", folder, "it is not a file"),
                 ("a broken link", broken_link, "it is not a file"),
                 ("not INI text", not_ini, "it has no [LIST] section")]
        for label, spoil, reason in cases:
            with self.subTest(label):
                root = pathlib.Path(tempfile.mkdtemp(dir=self.tmp.name))
                db = SqliteMembers(str(root))
                db.add(THREE)
                server = getattr(self, "server", None) or self.serve()
                d = DataDir(str(root), db.dblink, server.port)
                list_file = d.data / "lists" / "news.list"
                spoil(list_file)
                result = d.run("--plain")
                self.assertEqual(result.returncode, 15, result.stderr)
                for text in (result.stderr, d.log_text()):
                    self.assertIn(f"Error: The list file {list_file} cannot be read: {reason}",
                                  text)
                    self.assertIn('The job\'s list (LISTID "7") was not found: the job stays '
                                  'in the outbox', text)
                self.assertTrue(d.job_path.exists())
                self.assertFalse(d.sent(".job").exists())
        self.assertEqual(self.sink.accepted, [])

    def test_a_job_whose_list_is_gone_waits_until_it_is_filed_unsent(self):
        d = self.job(THREE)
        d.write_job(list_id="99")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 15, result.stderr)
        self.assertIn('No list has LISTID "99": the job stays in the outbox', result.stderr)
        self.assertIn(f"send --file-unsent {d.job_path}", d.log_text())
        self.assertTrue(d.job_path.exists())
        result = d.run("--plain", "--file-unsent")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(d.sent(".job").exists())
        self.assertTrue(d.sent(".vmsg").exists())
        self.assertEqual(self.sink.accepted, [])

    def test_missing_message_drops_the_job_file(self):
        d = self.job(THREE)
        d.outbox(".vmsg").unlink()
        d.outbox(".db").write_bytes(b"0 anna@example.org\r\n")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 5)
        self.assertFalse(d.job_path.exists())
        self.assertTrue(d.outbox(".db").exists())
        self.assertEqual(list((d.data / "logs").iterdir()), [])

    def test_unusable_message_file_drops_the_job_before_anything_is_sent(self):
        cases = [
            # (case, bytes of the message file from the ones the harness wrote, reason)
            ("utf-16le", lambda b: b"\xff\xfe" + b.decode("latin-1").encode("utf-16-le"),
             "UTF-16"),
            ("utf-16be", lambda b: b"\xfe\xff" + b.decode("latin-1").encode("utf-16-be"),
             "UTF-16"),
            ("no markers", lambda b: b"Dear [NAME],\r\nsee you.\r\n",
             "<<<__VESK__INFO__PART__>>>"),
            ("no FILE marker", lambda b: b[:b.index(b"<<<__VESK__FILE__PART__>>>")],
             "<<<__VESK__FILE__PART__>>>"),
        ]
        for case, convert, reason in cases:
            with self.subTest(case):
                d = self.job([], db=self.db) if hasattr(self, "db") else self.job(THREE)
                d.outbox(".vmsg").write_bytes(convert(d.outbox(".vmsg").read_bytes()))
                result = d.run("--plain")
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertFalse(d.job_path.exists())
                self.assertEqual(self.sink.accepted, [])
                self.assertFalse(d.outbox(".db").exists())

    def test_unreachable_data_source_masks_the_password(self):
        d = self.job(THREE)
        d.ini.write_bytes(b"[VESK]\r\nDATADIR=" + str(d.data).encode() +
                          b"/\r\nDBLINK=DRIVER=NoSuchDriver;Uid=me;PWD=s3cret;Database=x\r\n")
        result = d.run("--plain")
        self.assertEqual(result.returncode, 3)
        self.assertIn("Could not open ODBC DSN=", result.stderr)
        self.assertIn("PWD=***", result.stderr)
        self.assertNotIn("s3cret", result.stderr + result.stdout)
        self.assertTrue(d.job_path.exists())

    def test_unsafe_job_id_is_refused_before_any_file_moves(self):
        d = self.job(THREE)
        lines = d.job_path.read_bytes().replace(b"JOBID=17", b"JOBID=../../x")
        d.job_path.write_bytes(lines)
        result = d.run("--plain")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(d.job_path.exists())
        self.assertTrue(d.outbox(".vmsg").exists())

    def test_mistyped_mail_settings_stop_before_any_connection(self):
        d = self.job(THREE)
        list_file = d.data / "lists" / "news.list"
        original = list_file.read_bytes()
        # Each of these once read as 0: no TLS, unchecked certificates, a port of 0.
        for key in ("TLS=yes", "TLS=STARTTLS", "TLSVERIFY=yes", "TLSVERIFY=", "PORT=25x",
                    "AUTH=login", "TIMEOUT=2m"):
            with self.subTest(key=key):
                list_file.write_bytes(original.replace(b"[SMTP]\r\n",
                                                       b"[SMTP]\r\n" + key.encode() + b"\r\n"))
                result = d.run("--plain")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(f"[SMTP] {key.split('=')[0]}=", result.stderr)
                self.assertIn(str(list_file), result.stderr)
                self.assertTrue(d.job_path.exists())
                self.assertFalse(d.outbox(".db").exists())
                self.assertEqual(self.sink.accepted, [])


class DkimTest(E2EBase):
    """Runs of a list with [DKIM] keys: every message aiosmtpd receives verifies with Python's
    dkim and OpenDKIM's opendkim-testmsg; bad keys stop start-up before anything is sent."""

    def dkim_job(self, kind, smtp_extra=(), **kw):
        keys = os.path.join(self.tmp.name, "keys")
        key, record = dkim_peers.make_key(kind, keys, "example.org", f"sel-{kind}")
        self.records = {f"sel-{kind}._domainkey.example.org": record}
        return self.job(THREE, smtp_extra=list(smtp_extra), list_extra=[
            "UNSUBSCRIBE=https://example.org/u?e=[EMAIL]", "LISTIDDOMAIN=lists.example.org",
            "[DKIM]", "DOMAIN=example.org", f"SELECTOR=sel-{kind}", f"KEYFILE={key}"], **kw)

    def check_received_messages_verify(self, kind, smtp_extra=()):
        missing = dkim_peers.opendkim_missing()
        d = self.dkim_job(kind, smtp_extra)
        pic = pathlib.Path(self.tmp.name) / "pic.gif"
        pic.write_bytes(bytes(range(256)) * 3)
        d.write_message(subject="Grüße an [NAME] " + "lang " * 20,
                        text="Dear [NAME],\n.dot line\n\n", html="<p>Hi [NAME]</p>",
                        attachments=[pic], inline=[(pic, "<p@x>", "image/gif")])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.sink.accepted), 3)
        opendkim = None if missing else dkim_peers.OpenDkim(self.records)
        try:
            for rcpts, raw in self.sink.accepted:
                self.assertTrue(raw.startswith(b"DKIM-Signature: v=1;"), raw[:200])
                self.assertTrue(dkim_peers.verify_python(raw, self.records), rcpts)
                changed = raw.replace(b"Dear ", b"Deer ", 1)
                self.assertFalse(dkim_peers.verify_python(changed, self.records))
                if opendkim:
                    ok, output = opendkim.verify(raw)
                    self.assertTrue(ok, output)
                    self.assertFalse(opendkim.verify(changed)[0])
        finally:
            if opendkim:
                opendkim.close()

    def test_rsa_signed_messages_verify(self):
        self.check_received_messages_verify("rsa")

    def test_ed25519_signed_messages_verify_when_pipelined(self):
        self.check_received_messages_verify("ed25519", ["PIPELINING=1"])

    def test_rsa_signed_messages_verify_over_parallel_sessions(self):
        """Each session signs its own members' messages with the one key of the list."""
        self.check_received_messages_verify("rsa", ["PIPELINING=1", "SESSIONS=3"])

    def windowed_job(self, kind, count, *cues, sessions=1):
        """A signed job of `count` members with WINDOW=16 on each of `sessions` sessions into
        chunk-sink (which speaks CHUNKING; aiosmtpd does not), with the sink's cues: the sink,
        the data directory and the key's DNS records."""
        from test_window import ChunkSink, members

        folder = tempfile.mkdtemp(dir=self.tmp.name)
        sink = ChunkSink(folder, *cues)
        self.addCleanup(sink.stop)
        key, record = dkim_peers.make_key(kind, os.path.join(folder, "keys"), "example.org",
                                          "pool")
        db = SqliteMembers(folder)
        db.add(members(count))
        d = DataDir(folder, db.dblink, sink.port,
                    smtp_extra=["PIPELINING=1", "WINDOW=16", f"SESSIONS={sessions}"],
                    list_extra=["[DKIM]", "DOMAIN=example.org", "SELECTOR=pool",
                                f"KEYFILE={key}"])
        pic = pathlib.Path(folder) / "pic.gif"
        pic.write_bytes(bytes(range(256)) * 40)
        d.write_message(subject="News for [NAME]", text="Dear [NAME],\n.dot line\n",
                        html="<p>Hi [NAME], this is for [EMAIL]</p>", attachments=[pic])
        return sink, d, {"pool._domainkey.example.org": record}

    def assertStoredMessagesVerify(self, stored, records):
        """Every message verifies (each with Python's dkim, every tenth with opendkim-testmsg
        too) and is its member's own: its To, its Subject and its text name the member."""
        self.assertEqual(dkim_peers.failed_verifications(
            [(rcpts[0], raw) for rcpts, raw in stored], records, opendkim_every=10), [])
        for rcpts, raw in stored:
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            self.assertEqual(msg["to"].addresses[0].addr_spec, rcpts[0])
            name = msg["to"].addresses[0].display_name
            self.assertEqual(msg["subject"], f"News for {name}")
            self.assertIn(f"Dear {name},", msg.get_body(("plain",)).get_content())

    def test_a_windowed_run_over_two_sessions_signs_every_message_ahead(self):
        """WINDOW=16 on each of two sessions: the messages are rendered and signed ahead on the
        run's threads while the windows are full. Every message the server stores verifies and
        is its member's, each member gets one, and each connection sends its members in the
        order of the status file."""
        from test_window import members

        count = 300
        for kind in ("ed25519", "rsa"):
            with self.subTest(kind=kind):
                sink, d, records = self.windowed_job(kind, count, sessions=2)
                result = d.run("--plain", timeout=300)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                sink.stop()
                stored = sink.stored()
                self.assertEqual(sorted(r for rcpts, _ in stored for r in rcpts),
                                 [a for a, _ in members(count)])
                self.assertStoredMessagesVerify(stored, records)
                connections = {r["connection"] for r in sink.records()}
                self.assertEqual(len(connections), 2)
                for connection in connections:
                    sent = [r["rcpts"][0] for r in sink.records() if r["connection"] == connection]
                    self.assertEqual(sent, sorted(sent), connection)
                self.assertEqual(set(line[0] for line in d.status_lines()), {"1"})
                job = d.job()
                self.assertEqual((job["SENT"], job["ERRORS"]), (str(count), "0"))

    def test_a_stop_in_a_signed_window_leaves_nothing_signed_ahead_behind(self):
        """SIGTERM while a slow server holds a full window and the next messages are signed
        ahead: the run stops (exit 14) with the status file marking exactly what the server
        took; the members taken ahead stay pending, and the restarted job sends each of them
        once, signed."""
        from test_window import members

        count = 120
        sink, d, records = self.windowed_job("rsa", count, "--delay", "0.05")
        proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertTrue(wait_until(lambda: sink.stored_count() >= 30, timeout=60, step=0.005))
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 14, err[-3000:])
        lines = d.status_lines("outbox")
        counts = sink.count_by_recipient()
        self.assertEqual({line[2:] for line in lines if line[0] == "1"}, set(counts))
        self.assertLess(len(counts), count)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(sink.count_by_recipient(), {a: 1 for a, _ in members(count)})
        sink.stop()
        self.assertStoredMessagesVerify(sink.stored(), records)

    def test_bad_keys_stop_the_job(self):
        """A key file that cannot be read or is no key, and a domain that is not the From
        domain or a parent of it, stop start-up with exit 2 naming the file and the key."""
        d = self.dkim_job("rsa")
        list_file = d.data / "lists" / "news.list"
        good = list_file.read_bytes()
        bad = pathlib.Path(self.tmp.name) / "bad.pem"
        bad.write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
        cases = [
            (b"DOMAIN=example.org", b"DOMAIN=example.net",
             '[DKIM] DOMAIN="example.net" (not the domain of [LIST] EMAIL'),
            (b"KEYFILE=", b"KEYFILE=" + str(bad).encode() + b"\r\nX=",
             "(is not a PEM private key"),
            (b"KEYFILE=", b"KEYFILE=/nonexistent/key.pem\r\nX=", "(cannot be read)"),
        ]
        for old, new, reason in cases:
            with self.subTest(reason=reason):
                list_file.write_bytes(good.replace(old, new, 1))
                result = d.run("--plain")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"Invalid setting in {list_file}: ", result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertTrue(d.job_path.exists())
                self.assertEqual(self.sink.accepted, [])


class TerminalViewTest(E2EBase):
    def test_footer_and_abort_through_a_terminal(self):
        self.serve(delay=0.05)
        d = self.job(members(100))
        pid, fd = pty.fork()
        if pid == 0:
            os.environ["TERM"] = "xterm"
            os.execv(os.environ["SEND_PROGRAM"], d.command())
        screen = b""

        def read_until(needle, timeout=30):
            nonlocal screen
            end = time.monotonic() + timeout
            while needle not in screen and time.monotonic() < end:
                ready, _, _ = select.select([fd], [], [], 0.1)
                if ready:
                    try:
                        screen += os.read(fd, 65536)
                    except OSError:
                        break
            return needle in screen

        try:
            self.assertTrue(read_until(b"Errors: 0   Retry: 0"), screen[-2000:])
            self.assertTrue(read_until(b"%"), screen[-2000:])
            os.write(fd, b"a")
            self.assertTrue(read_until(b"Are you sure you want to abort"), screen[-2000:])
            os.write(fd, b"y")
            read_until(b"\0", timeout=30)  # drain until the program ends
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertTrue(d.sent(".job").exists())
        self.assertLess(len(self.sink.accepted), 100)


if __name__ == "__main__":
    unittest.main(verbosity=2)
