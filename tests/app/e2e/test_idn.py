"""International addresses end to end: accented domains become A-labels, UTF-8 local parts go
out with SMTPUTF8 to a server that announces it (aiosmtpd with enable_SMTPUTF8), and members
the server cannot take fail clearly and stay pending. Every accepted message is parsed by
Python's email package with its SMTPUTF8 policy."""

import email
import email.policy
import os
import sys
import tempfile
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import DataDir, Sink, SmtpServer, SqliteMembers  # noqa: E402

LIST_ADDRESS = "news@b\u00e4ckerei.example"
OVER_LONG = "a@\u00fc" + "x" * 63 + ".de"
ASCII = "anna@example.org"
DOMAIN = "info@m\u00fcller-b\u00e4ckerei.de"
LOCAL = "zo\u00eb@example.org"
NFD = unicodedata.normalize("NFD", "ren\u00e9@caf\u00e9.example")
MIXED = "\u0438\u0432\u0430\u043d@\u03b1\u03b2\u03b3.example"
MEMBERS = [(ASCII, "Anna"), (DOMAIN, "B\u00e4ckerei M\u00fcller"), (LOCAL, "Zo\u00eb"),
           (NFD, "Ren\u00e9"), (MIXED, "\u0418\u0432\u0430\u043d"), (OVER_LONG, "Too Long")]


def wire(address):
    """The address as it should reach the server: NFC, the domain as A-labels."""
    local, domain = unicodedata.normalize("NFC", address).rsplit("@", 1)
    return local + "@" + domain.encode("idna").decode("ascii")


def needs_smtputf8(address):
    return not wire(address).isascii()


class RecordingSink(Sink):
    """Keeps the sender, the MAIL parameters and the recipients of every accepted message."""

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.accepted.append((list(envelope.rcpt_tos), envelope.content,
                                  envelope.mail_from, list(envelope.mail_options)))
        return "250 Message accepted"


class InternationalAddressTest(unittest.TestCase):
    def run_job(self, smtputf8, smtp_extra):
        tmp = tempfile.TemporaryDirectory(prefix="send_idn_")
        self.addCleanup(tmp.cleanup)
        self.sink = RecordingSink()
        server = SmtpServer(self.sink, smtputf8=smtputf8)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        db = SqliteMembers(tmp.name)
        db.add(MEMBERS)
        d = DataDir(tmp.name, db.dblink, server.port, email=LIST_ADDRESS,
                    smtp_extra=smtp_extra)
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        return d

    def check_accepted(self, expected):
        """Each member in `expected` got exactly one message, addressed in its wire form in the
        envelope and in the header block, with SMTPUTF8 asked for exactly when needed."""
        got = {}
        for rcpts, content, mail_from, options in self.sink.accepted:
            self.assertEqual(len(rcpts), 1)
            self.assertNotIn(rcpts[0], got)
            # RFC 6532: header fields in UTF-8; the bytes parser would read them as ASCII.
            msg = email.message_from_string(content.decode("utf-8"),
                                            policy=email.policy.SMTPUTF8)
            got[rcpts[0]] = (msg, mail_from, options)
        self.assertEqual(sorted(got), sorted(wire(a) for a in expected))
        for address in expected:
            msg, mail_from, options = got[wire(address)]
            self.assertEqual(mail_from, wire(LIST_ADDRESS))
            self.assertEqual("SMTPUTF8" in options, needs_smtputf8(address), address)
            self.assertEqual(msg["to"].addresses[0].addr_spec, wire(address))
            self.assertEqual(msg["from"].addresses[0].addr_spec, wire(LIST_ADDRESS))
            name = dict(MEMBERS)[address]
            self.assertEqual(msg["to"].addresses[0].display_name, name)
            self.assertEqual(msg["subject"], f"Hello {name}")
            self.assertEqual(msg.defects, [])

    def test_server_with_smtputf8(self):
        # PIPELINING=1 greets with EHLO, which learns of SMTPUTF8; aiosmtpd does not pipeline.
        d = self.run_job(True, ["PIPELINING=1"])
        sent = [a for a, _ in MEMBERS if a != OVER_LONG]
        self.check_accepted(sent)
        log = d.log_text()
        self.assertIn("Total:6 Sent:5 Errors:1", log)
        self.assertIn(f"Error: Could not send message to {OVER_LONG}", log)
        self.assertIn(f"Response: Invalid address: {OVER_LONG} "
                      "(domain: a label is longer than 63 octets)", log)
        self.assertIn(f"0 {OVER_LONG}", d.status_lines())

    def test_server_without_smtputf8_and_helo(self):
        for smtputf8, extra in ((False, ["PIPELINING=1"]), (True, [])):
            with self.subTest(smtputf8=smtputf8, greeting="EHLO" if extra else "HELO"):
                d = self.run_job(smtputf8, extra)
                sent = [a for a, _ in MEMBERS if a != OVER_LONG and not needs_smtputf8(a)]
                self.check_accepted(sent)
                log = d.log_text()
                failed = [a for a, _ in MEMBERS if a not in sent]
                self.assertIn(f"Total:6 Sent:{len(sent)} Errors:{len(failed)}", log)
                for address in failed:
                    self.assertIn(f"0 {address}", d.status_lines())
                    self.assertIn(f"Error: Could not send message to {address}", log)
                    if address != OVER_LONG:
                        self.assertIn("Response: The server does not accept UTF-8 addresses "
                                      f"(no SMTPUTF8): {address}", log)
                        # Left pending for the retry passes: the first pass and each of the
                        # three retries fail it again.
                        self.assertEqual(log.count(f"(no SMTPUTF8): {address}\r\n"), 4)


if __name__ == "__main__":
    unittest.main()
