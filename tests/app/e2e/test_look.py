"""The commands that look at a job before it is sent: --preview writes every pending member's
message into a folder without sending, and --test-to sends one member's message to a test
address. Neither may change the data directory or the member table."""

import email
import email.policy
import hashlib
import os
import pathlib
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (DataDir, Links, Sink, SmtpServer, SqliteMembers,  # noqa: E402
                     free_port, wait_until)

MEMBERS = [("anna@example.org", "Anna Zoë"), ("bert@example.org", "Bert <the \"boss\">"),
           ("carl@example.org", ""), ("o'neil+news@example.org", "Dana O'Neil"),
           ("eve@example.org", "Eve")]

# A text whose lines start with dots (the server must get them back unstuffed) and an HTML
# body with a name that needs escaping.
TEXT = "Dear [NAME],\n.a line starting with a dot\n..two dots\n.\nyour address is [EMAIL]."
HTML = "<p>Dear [NAME],</p>\n.<p>your address is [EMAIL].</p>"


def tree_digest(*roots):
    """Every file under the roots with the SHA-256 of its bytes (and every folder)."""
    digest = {}
    for root in roots:
        root = pathlib.Path(root)
        for path in sorted(root.rglob("*")):
            digest[str(path)] = (hashlib.sha256(path.read_bytes()).hexdigest()
                                 if path.is_file() else "dir")
    return digest


def masked(raw):
    """A message with what differs between two renderings masked: the Date line, the unique
    part of the Message-ID and the MIME boundaries (fresh UUIDs), numbered in the order they
    first appear."""
    raw = re.sub(rb"(?m)^Date: [^\r\n]*\r\n", b"Date: #\r\n", raw)
    raw = re.sub(rb"(?m)^Message-ID: <[^@\r\n]*@", b"Message-ID: <#@", raw)
    for i, boundary in enumerate(dict.fromkeys(re.findall(rb'(?i)boundary="([^"]+)"', raw))):
        raw = raw.replace(boundary, b"BOUNDARY-%d" % i)
    return raw


class LookBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_look_")
        self.addCleanup(self.tmp.cleanup)
        self.root = pathlib.Path(self.tmp.name)

    def make_job(self, members, port, attachment=True, **kw):
        db = SqliteMembers(self.tmp.name)
        db.add(members)
        d = DataDir(self.tmp.name, db.dblink, port, **kw)
        files = []
        if attachment:
            path = self.root / "terms.pdf"
            path.write_bytes(b"%PDF-1.4 test\n" * 300)
            files.append(path)
        d.write_message(text=TEXT, html=HTML, attachments=files)
        return d, db

    def run_send(self, d, *args):
        return subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(d.ini), *args,
                               str(d.job_path)], capture_output=True, text=True, timeout=120)

    def untouched(self, d, db):
        return tree_digest(d.data, pathlib.Path(db.path).parent / "members.db")


class PreviewTest(LookBase):
    def test_preview_is_what_the_run_then_delivers(self):
        # No server listens on the list's port: the preview must not need one.
        d, db = self.make_job(MEMBERS + [("gone@example.org", "Gone")], free_port())
        db.delete("gone@example.org")  # pending in the status file, no longer in the table
        d.write_job(send_keys={"RECIPIENTS": 6, "SENT": 0, "ERRORS": 0})
        d.outbox(".db").write_bytes("".join(f"0 {a}\r\n" for a, _ in MEMBERS[:2]).encode() +
                                    b"0 gone@example.org\r\n" +
                                    "".join(f"0 {a}\r\n" for a, _ in MEMBERS[2:]).encode())
        before = self.untouched(d, db)
        out = self.root / "preview"
        result = self.run_send(d, "--preview", str(out))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.untouched(d, db), before)
        self.assertIn("Preview done: 5 messages, 1 members skipped", result.stdout)

        names = sorted(p.name for p in out.iterdir())
        expected = ["000001-anna@example.org.eml", "000002-bert@example.org.eml",
                    "000004-carl@example.org.eml", "000005-o_neil+news@example.org.eml",
                    "000006-eve@example.org.eml", "index.html"]
        self.assertEqual(names, expected)
        previews = {}
        for name in expected[:-1]:
            raw = (out / name).read_bytes()
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            self.assertEqual(msg.defects, [], name)
            address = msg["To"].addresses[0].addr_spec
            previews[address] = raw
            text = msg.get_body(("plain",)).get_content()
            self.assertIn("\n.a line starting with a dot\n..two dots\n.\n", text.replace("\r\n", "\n"))
            self.assertIn(f"your address is {address}.", text)

        index = (out / "index.html").read_text("utf-8")
        self.assertIn("Bert &lt;the &quot;boss&quot;&gt;", index)
        self.assertNotIn("Bert <the", index)
        self.assertIn("gone@example.org</td><td></td><td colspan=\"3\">Skipped: not in the member "
                      "table", index)
        self.assertIn('<a href="000005-o_neil+news@example.org.eml">', index)
        self.assertIn("srcdoc=\"&lt;p&gt;Dear Anna Zoë,&lt;/p&gt;", index)

        # The run, now with a server: each member receives exactly the previewed text.
        sink = Sink()
        with SmtpServer(sink) as server:
            lst = d.data / "lists" / "news.list"
            lst.write_bytes(re.sub(rb"PORT=\d+", b"PORT=%d" % server.port, lst.read_bytes()))
            result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        received = {rcpts[0]: raw for rcpts, raw in sink.accepted}
        self.assertEqual(sorted(received), sorted(previews))
        for address, raw in received.items():
            self.assertEqual(masked(previews[address]), masked(raw), address)

    def test_preview_shows_each_members_unsubscribe_link(self):
        """Each previewed message links its own member's unsubscribe page, and so does the
        index's frame for the first member."""
        d, db = self.make_job(MEMBERS[:2], free_port(), attachment=False, list_extra=[
            "UNSUBSCRIBE=https://lists.example/u?list=[LIST]&e=[EMAIL]"])
        d.write_message(text=TEXT, html='<p>[NAME]</p><a href="[UNSUBSCRIBE]">Leave</a>')
        out = self.root / "preview"
        result = self.run_send(d, "--preview", str(out))
        self.assertEqual(result.returncode, 0, result.stderr)

        def link(address):
            return f"https://lists.example/u?list=7&e={address.replace('@', '%40')}"
        for name in ("000001-anna@example.org.eml", "000002-bert@example.org.eml"):
            msg = email.message_from_bytes((out / name).read_bytes(), policy=email.policy.default)
            address = msg["To"].addresses[0].addr_spec
            self.assertEqual(Links.of(msg.get_body(("html",)).get_content()), [link(address)])
        [frame] = Links.of((out / "index.html").read_text("utf-8"), "iframe", "srcdoc")
        self.assertEqual(Links.of(frame), [link("anna@example.org")])

    def test_first_run_order_and_a_repeated_preview(self):
        d, db = self.make_job(MEMBERS + [("done@example.org", "Done", 1)], free_port(),
                              attachment=False)
        before = self.untouched(d, db)
        out = self.root / "preview"
        for _ in range(2):  # the second run replaces the first one's files
            result = self.run_send(d, "--preview", str(out))
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.untouched(d, db), before)
        self.assertFalse(d.outbox(".db").exists())
        self.assertEqual(len(list(out.glob("*.eml"))), len(MEMBERS))
        self.assertTrue((out / "000003-carl@example.org.eml").exists())
        # A member without a name is greeted by its address, as in a run.
        carl = email.message_from_bytes((out / "000003-carl@example.org.eml").read_bytes(),
                                        policy=email.policy.default)
        self.assertEqual(carl["Subject"], "Hello carl@example.org")

    def test_folders_it_refuses(self):
        d, db = self.make_job(MEMBERS, free_port(), attachment=False)
        other = self.root / "other"
        other.mkdir()
        (other / "notes.txt").write_text("mine")
        cases = [("a folder of other files", other, "holds no earlier preview"),
                 ("a file", self.root / "terms", "is not a folder")]
        (self.root / "terms").write_text("x")
        for label, folder, why in cases:
            with self.subTest(label):
                result = self.run_send(d, "--preview", str(folder))
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(why, result.stderr)
        self.assertEqual(sorted(p.name for p in other.iterdir()), ["notes.txt"])

    def test_a_link_planted_while_it_writes_is_never_followed(self):
        """Every file is made anew: a link planted in the folder once the run has cleared it
        (here in the index's place, which is written last) is refused, and the file it leads
        to stays as it was."""
        members = [(f"m{i:03}@example.org", f"Member {i}") for i in range(300)]
        d, _ = self.make_job(members, free_port(), attachment=False)
        out = self.root / "preview"
        victim = self.root / "victim.txt"
        victim.write_text("keep me")
        proc = subprocess.Popen([os.environ["SEND_PROGRAM"], "--ini", str(d.ini), "--preview",
                                 str(out), str(d.job_path)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        planted = wait_until(lambda: (out / "000001-m000@example.org.eml").exists() or
                             proc.poll() is not None, timeout=60, step=0.001)
        if planted and proc.poll() is None:
            (out / "index.html").symlink_to(victim)
        _, err = proc.communicate(timeout=120)
        self.assertTrue(planted and (out / "index.html").is_symlink(), "planted too late")
        self.assertEqual(proc.returncode, 2, err)
        self.assertIn("index.html", err)
        self.assertEqual(victim.read_text(), "keep me")


class TestSendTest(LookBase):
    def test_one_message_to_the_test_address_only(self):
        sink = Sink()
        with SmtpServer(sink) as server:
            d, db = self.make_job(MEMBERS, server.port)
            before = self.untouched(d, db)
            cases = [((), "anna@example.org", "Anna Zoë"),
                     (("--as", "eve@example.org"), "eve@example.org", "Eve")]
            for extra, member, name in cases:
                with self.subTest(member=member):
                    sink.accepted.clear()
                    result = self.run_send(d, "--test-to", "tester@example.net", *extra)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("Accepted: 250 Message accepted", result.stdout)
                    self.assertEqual(len(sink.accepted), 1)
                    rcpts, raw = sink.accepted[0]
                    self.assertEqual(rcpts, ["tester@example.net"])
                    msg = email.message_from_bytes(raw, policy=email.policy.default)
                    self.assertEqual(msg["To"].addresses[0].addr_spec, "tester@example.net")
                    self.assertEqual(msg["Subject"], f"Hello {name}")
                    self.assertIn(f"your address is {member}.",
                                  msg.get_body(("plain",)).get_content())
            self.assertEqual(self.untouched(d, db), before)
            self.assertFalse(d.outbox(".db").exists())
            self.assertEqual(db.received(), {a: 0 for a, _ in MEMBERS})

    def test_refusals_and_errors(self):
        sink = Sink(refuse={"nobody@example.net"})
        with SmtpServer(sink) as server:
            d, db = self.make_job(MEMBERS, server.port, attachment=False)
            before = self.untouched(d, db)
            cases = [(("--test-to", "nobody@example.net"), 10, "Not accepted: 550 5.1.1"),
                     (("--test-to", "not an address"), 2, "is not an address"),
                     (("--test-to", "a@b.example", "--as", "who@example.org"), 2,
                      "No member with the address \"who@example.org\"")]
            for args, code, text in cases:
                with self.subTest(args=args):
                    result = self.run_send(d, *args)
                    self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                    self.assertIn(text, result.stdout + result.stderr)
            self.assertEqual(sink.accepted, [])
            self.assertEqual(self.untouched(d, db), before)
        # No server at all: the connection's failure, with its own code.
        result = self.run_send(d, "--test-to", "tester@example.net")
        self.assertEqual(result.returncode, 10, result.stdout + result.stderr)
        self.assertIn("Could not connect to 127.0.0.1", result.stdout)


if __name__ == "__main__":
    unittest.main()
