"""End-to-end runs of parlendo returns: the list's mailbox on a private Dovecot POP3 server that
takes the login only after STLS, the members in SQLite through unixODBC. The messages are put
into the mailbox's Maildir as a delivery agent puts them: delivery reports as Postfix writes
them (RFC 3464), a feedback report (RFC 5965), a removal request, an out-of-office answer, a
person's reply; and the failure list that a run of send leaves beside its job."""

import base64
import datetime
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness import DataDir, crlf, make_test_ca  # noqa: E402
import private_pop3  # noqa: E402

MEMBERS = ["email,name", "ann@example.org,Ann", "bob@example.org,Bob", "carl@example.org,Carl",
           "dora@example.org,Dora", "eve@example.org,Eve", "fay@example.org,Fay",
           "gus@bücher.example,Gus", "hal@example.org,Hal"]
LIST = "news@example.org"


def day(days_ago):
    return datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days_ago)


def rfc5322_date(when):
    return when.strftime("%a, %d %b %Y %H:%M:%S +0000")


def report(recipient, action, status, diagnostic, when=None, mta="mta.test.example"):
    """A delivery report as Postfix's bounce service writes it."""
    when = when or day(0)
    return crlf([
        f"From: MAILER-DAEMON@{mta} (Mail Delivery System)",
        f"To: {LIST}",
        "Subject: Undelivered Mail Returned to Sender",
        f"Date: {rfc5322_date(when)}",
        "Auto-Submitted: auto-replied",
        "MIME-Version: 1.0",
        'Content-Type: multipart/report; report-type=delivery-status; boundary="BOUND"',
        "",
        "--BOUND",
        "Content-Type: text/plain; charset=us-ascii",
        "",
        "This is the mail system at host mta.test.example.",
        "",
        f"<{recipient}>: host relay.test.example said: {diagnostic}",
        "",
        "--BOUND",
        "Content-Type: message/delivery-status",
        "",
        f"Reporting-MTA: dns; {mta}",
        f"Arrival-Date: {rfc5322_date(when)}",
        "",
        f"Final-Recipient: rfc822; {recipient}",
        f"Original-Recipient: rfc822;{recipient}",
        f"Action: {action}",
        f"Status: {status}",
        f"Diagnostic-Code: smtp; {diagnostic}",
        "",
        "--BOUND",
        "Content-Type: text/rfc822-headers",
        "",
        f"From: Parlendo News <{LIST}>",
        f"To: {recipient}",
        "Subject: Hello",
        "",
        "--BOUND--",
        ""])


def complaint(member):
    return crlf([
        "From: feedback@isp.example",
        f"To: {LIST}",
        "Subject: Abuse report",
        f"Date: {rfc5322_date(day(0))}",
        "MIME-Version: 1.0",
        'Content-Type: multipart/report; report-type=feedback-report; boundary="FB"',
        "",
        "--FB",
        "Content-Type: text/plain",
        "",
        "A member of ours called this mail spam.",
        "--FB",
        "Content-Type: message/feedback-report",
        "",
        "Feedback-Type: abuse",
        "User-Agent: isp-fbl/1.0",
        "Version: 1",
        f"Original-Rcpt-To: {member}",
        "",
        "--FB",
        "Content-Type: text/rfc822-headers",
        "",
        f"From: {LIST}",
        f"To: {member}",
        "Subject: Hello",
        "",
        "--FB--",
        ""])


def personal(sender, subject, body, *headers):
    return crlf([f"From: {sender}", f"To: {LIST}", f"Subject: {subject}",
                 f"Date: {rfc5322_date(day(0))}", "MIME-Version: 1.0",
                 "Content-Type: text/plain; charset=utf-8", *headers, "", body, ""])


@unittest.skipIf(private_pop3.unavailable(), private_pop3.unavailable())
class ReturnsBase(unittest.TestCase):
    remove = 0

    @classmethod
    def setUpClass(cls):
        cls.tmp_class = tempfile.TemporaryDirectory(prefix="parlendo_returns_ca_")
        cls.certs = make_test_ca(os.path.join(cls.tmp_class.name, "ca"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp_class.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_returns_")
        self.addCleanup(self.tmp.cleanup)
        self.pop = private_pop3.PrivatePop3(str(self.certs))
        self.pop.start()
        self.addCleanup(self.pop.stop)
        self.db_path = os.path.join(self.tmp.name, "members.db")
        self.write_list()
        self.parlendo("members", "create", self.list_file, check=0)
        csv_path = os.path.join(self.tmp.name, "members.csv")
        with open(csv_path, "wb") as f:
            f.write(crlf(MEMBERS))
        self.parlendo("members", "import", self.list_file, csv_path, check=0)

    def write_list(self, password=None, remove=None, extra=()):
        password = self.pop.password if password is None else password
        pop = ["[POP]", "SERVER=127.0.0.1", f"PORT={self.pop.port}", "TLS=1",
               f"TLSCAFILE={self.certs / 'ca.pem'}", f"USER={self.pop.user}",
               "PASS=" + base64.b64encode(password.encode()).decode(),
               f"REMOVEMSG={self.remove if remove is None else remove}", "TIMEOUT=20",
               "[RETURNS]", "SOFTLIMIT=2", "SOFTDAYS=30", *extra]
        dblink = f"DRIVER=SQLite3;Database={self.db_path};JournalMode=WAL;SyncPragma=NORMAL"
        self.dir = DataDir(self.tmp.name, dblink, 25, list_extra=pop)
        self.list_file = str(self.dir.data / "lists" / "news.list")

    def parlendo(self, *args, check=None):
        result = subprocess.run([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini), *args],
                                capture_output=True, timeout=300)
        result.out = result.stdout.decode("utf-8")
        result.err = result.stderr.decode("utf-8")
        if check is not None:
            self.assertEqual(result.returncode, check,
                             result.out + result.err + "\n--- Dovecot:\n" + self.pop.log())
        return result

    def returns(self, *extra, check=0):
        return self.parlendo("returns", self.list_file, *extra, check=check)

    def statuses(self):
        with sqlite3.connect(self.db_path) as db:
            return {r[0]: r[1] for r in db.execute('SELECT VESK_EMAIL, VESK_STATUS FROM "members"')}

    def expect_statuses(self, **changed):
        expected = {line.split(",")[0]: 0 for line in MEMBERS[1:]}
        for name, status in changed.items():
            address = next(a for a in expected if a.startswith(name + "@"))
            expected[address] = status
        self.assertEqual(self.statuses(), expected)

    def day_log(self):
        text = ""
        for path in sorted((self.dir.data / "logs").iterdir()):
            text += path.read_bytes().decode("utf-8")
        return text

    def fill_mailbox(self):
        """One message of each kind; answers how many were put in."""
        messages = [
            # The member's address in another letter case.
            report("ANN@Example.ORG", "failed", "5.1.1",
                   "550 5.1.1 <ann@example.org>: Recipient address rejected: User unknown"),
            report("bob@example.org", "failed", "5.2.2", "552 5.2.2 Mailbox full", day(3)),
            # The IDN domain as it went out, in A-labels.
            report("gus@xn--bcher-kva.example", "failed", "5.1.2",
                   "550 5.1.2 Host or domain name not found"),
            report("fay@example.org", "failed", "5.7.1",
                   "550 5.7.1 Service unavailable; client host blocked using a blocklist"),
            report("nobody@example.org", "failed", "5.1.1", "550 5.1.1 User unknown"),
            complaint("carl@example.org"),
            personal("Dora <dora@example.org>", "Remove", "Please take me off the list."),
            personal("Eve <eve@example.org>", "Out of office: Hello", "I am away until Monday.",
                     "Auto-Submitted: auto-replied"),
            personal("Eve <eve@example.org>", "Re: Hello", "Thanks, a lovely letter!"),
        ]
        for raw in messages:
            self.pop.add(raw)
        return len(messages)


class ReturnsTest(ReturnsBase):
    def test_each_kind_changes_exactly_its_member_and_a_second_run_nothing(self):
        count = self.fill_mailbox()
        result = self.returns()
        self.expect_statuses(ann=2, gus=2, carl=3, dora=1)
        out = result.out
        for line in ("bounced: 2", "soft bounces counted: 1", "complained: 1", "unsubscribed: 1",
                     "not members: 1", "refused for the sender's sake: 1",
                     "automatic replies ignored: 1", "left in the mailbox for a person: 1"):
            self.assertIn(line, out)
        self.assertIn("soft bounce: bob@example.org on " + day(3).strftime("%Y-%m-%d"), out)
        # The policy refusal is the sender's to mend: said at once, with the server's words.
        self.assertIn("blocklist", result.err)
        self.assertIn("fay@example.org", result.err)
        self.assertIn('from Eve <eve@example.org>, "Re: Hello"', out)
        log = self.day_log()
        self.assertIn("parlendo returns: bounced: ANN@Example.ORG", log)
        self.assertIn("parlendo returns: complained: carl@example.org", log)
        # Without REMOVEMSG=1 nothing is deleted.
        self.assertEqual(len(self.pop.messages()), count)

        again = self.returns()
        self.assertEqual(again.out.strip(), "nothing new")
        self.expect_statuses(ann=2, gus=2, carl=3, dora=1)

    def test_soft_bounces_on_different_days_reach_the_limit(self):
        self.pop.add(report("bob@example.org", "delayed", "4.4.1", "connect timed out", day(5)))
        self.pop.add(report("bob@example.org", "delayed", "4.4.1", "connect timed out", day(5)))
        self.returns()
        self.expect_statuses()  # one day counted, twice reported
        self.pop.add(report("bob@example.org", "failed", "5.2.2", "552 Mailbox full", day(1)))
        result = self.returns()
        self.assertIn("bounced: bob@example.org after soft bounces on 2 of the last", result.out)
        self.expect_statuses(bob=2)

    def test_a_dry_run_changes_nothing(self):
        count = self.fill_mailbox()
        result = self.returns("--dry-run")
        self.assertTrue(result.out.startswith("Dry run, nothing changed:"), result.out)
        self.assertIn("bounced: 2", result.out)
        self.expect_statuses()
        self.assertFalse((self.dir.data / "returns").exists())
        self.assertEqual(len(self.pop.messages()), count)
        self.returns()
        self.expect_statuses(ann=2, gus=2, carl=3, dora=1)

    def test_a_refused_login_reads_nothing(self):
        self.fill_mailbox()
        self.write_list(password="wrong")
        result = self.returns(check=10)
        self.assertIn("could not log in to the mailbox list@example.org", result.err)
        self.assertNotIn("wrong", result.err)
        self.expect_statuses()

    def test_send_refusals_for_good_count_once(self):
        self.dir.outbox(".failed.csv").write_bytes(crlf([
            "address,name,pass,last reply",
            '"hal@example.org","Hal","1","550 5.1.1 <hal@example.org>: User unknown"',
            '"eve@example.org","Eve","1","452 4.2.2 Mailbox full"',
            '"fay@example.org","Fay","2","550 5.7.1 Relaying denied"']))
        result = self.returns()
        self.assertIn("bounced: hal@example.org (550 5.1.1", result.out)
        self.expect_statuses(hal=2)
        self.assertEqual(self.returns().out.strip(), "nothing new")


class RemoveMessagesTest(ReturnsBase):
    remove = 1

    def test_only_the_messages_acted_on_are_deleted(self):
        self.fill_mailbox()
        result = self.returns()
        self.assertIn("deleted from the mailbox: 5", result.out)
        left = b"\n".join(self.pop.messages())
        # What is left is for a person: the sender's problem, the address that is no member,
        # the out-of-office answer and the reply.
        self.assertEqual(len(self.pop.messages()), 4, left)
        for text in (b"5.7.1", b"nobody@example.org", b"Out of office", b"Re: Hello"):
            self.assertIn(text, left)
        self.assertEqual(self.returns().out.strip(), "nothing new")


if __name__ == "__main__":
    unittest.main()
