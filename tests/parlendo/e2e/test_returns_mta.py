"""End-to-end runs of parlendo returns on what a real mail system sends back. A job of the list
goes out through send to a private Postfix (tests/support/private_postfix.py), which relays the
members' domain to the members' server, a scripted one: it refuses some members for good, finds
one mailbox full and defers others. Postfix returns each failure, and each deferral once its
queue lifetime ends, to the list's address as its own delivery report (RFC 3464), and delivers
those reports, with a person's reply and an out-of-office answer that came in through it too,
into the Maildir that a private Dovecot serves over POP3 with STLS
(tests/support/private_pop3.py). parlendo returns reads that mailbox; the next job of the list
goes through the same servers."""

import base64
import os
import re
import smtplib
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest

from aiosmtpd.controller import Controller

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness import DataDir, SqliteMembers, crlf, free_port, make_test_ca  # noqa: E402
import private_pop3  # noqa: E402
import private_postfix  # noqa: E402

SKIP_REASON = private_postfix.unavailable() or private_pop3.unavailable()

LIST = "news@example.org"
# The members' domains, relayed by Postfix to the members' server: one in ASCII, and one in
# another script, whose mail goes out in A-labels. The list's own domain is one of Postfix's
# virtual domains, delivered into the list's mailbox.
MEMBER_DOMAIN = "example.net"
IDN_DOMAIN = "xn--bcher-kva.example"

# What the members' server answers to each member's RCPT (None: taken), and what Postfix makes
# of it: a 5xx is returned at once; a 4xx is deferred, and returned once the queue lifetime is
# over, as "Action: failed" with the 4.x status. The members as stored; the server is asked for
# the address as it goes out.
ANSWERS = {
    "ann@example.net": None,
    "bob@example.net": "550 5.1.1 <bob@example.net>: Recipient address rejected: User unknown",
    "cleo@example.net": "550 5.1.1 The email account that you tried to reach does not exist",
    "dan@example.net": "552 5.2.2 <dan@example.net>: Mailbox full",
    "eve@example.net": "452 4.2.2 Mailbox over quota, try again later",
    "fay@example.net": "451 4.3.0 Temporary lookup failure",
    "gus@example.net": None,
    "hal@example.net": None,
    "ida@bücher.example": "550 5.1.1 <ida@xn--bcher-kva.example>: User unknown",
}
ON_THE_WIRE = {"ida@bücher.example": f"ida@{IDN_DOMAIN}"}
MEMBERS = [(address, address.split("@")[0].capitalize()) for address in ANSWERS]
TAKEN = ["ann@example.net", "gus@example.net", "hal@example.net"]
DEAD = ["bob@example.net", "cleo@example.net", "ida@bücher.example"]
FULL = ["dan@example.net"]
DEFERRED = ["eve@example.net", "fay@example.net"]
SOFT = FULL + DEFERRED
BOUNCED = 2  # VESK_STATUS of a bounced member, by default
ANSWERS_ON_THE_WIRE = {ON_THE_WIRE.get(a, a): answer for a, answer in ANSWERS.items()}


class MembersServer:
    """The members' server behind Postfix (an aiosmtpd handler): answers each RCPT as ANSWERS
    says, and keeps every recipient it was asked for and every one it took a message for."""

    def __init__(self):
        self.lock = threading.Lock()
        self.asked = []
        self.taken = []

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        with self.lock:
            self.asked.append(address)
        answer = ANSWERS_ON_THE_WIRE.get(address)
        if answer is not None:
            return answer
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.taken += envelope.rcpt_tos
        return "250 2.0.0 OK"

    def clear(self):
        with self.lock:
            self.asked.clear()
            self.taken.clear()


def wire(members):
    """The addresses of `members` as they go out, sorted."""
    return sorted(ON_THE_WIRE.get(address, address) for address in members)


def message(sender, subject, body, *headers):
    return crlf([f"From: {sender}", f"To: {LIST}", f"Subject: {subject}",
                 "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", *headers, "",
                 body])


@unittest.skipIf(SKIP_REASON, SKIP_REASON)
class PostfixReturnsBase(unittest.TestCase):
    """One set of servers for the class; each case starts with an empty mailbox and a data
    folder and member table of its own. A class sets how long Postfix keeps trying a deferred
    message, and after how long it tells the sender of the delay."""

    queue_lifetime = 0
    delay_warning = None

    @classmethod
    def setUpClass(cls):
        cls.tmp_class = tempfile.TemporaryDirectory(prefix="parlendo_returns_mta_")
        cls.addClassCleanup(cls.tmp_class.cleanup)
        cls.certs = make_test_ca(os.path.join(cls.tmp_class.name, "ca"))
        cls.members_server = MembersServer()
        controller = Controller(cls.members_server, hostname="127.0.0.1", port=free_port(),
                                server_hostname="mx.example.net")
        controller.start()
        cls.addClassCleanup(controller.stop)
        cls.pop = private_pop3.PrivatePop3(str(cls.certs), user=LIST)
        cls.addClassCleanup(cls.pop.stop)
        cls.pop.start()
        cls.mta = private_postfix.PrivatePostfix(
            domains=("example.org",),
            relays={MEMBER_DOMAIN: controller.port, IDN_DOMAIN: controller.port},
            queue_lifetime=cls.queue_lifetime, delay_warning=cls.delay_warning,
            maildir=cls.pop.maildir)
        cls.addClassCleanup(cls.mta.stop)
        cls.mta.start()

    def begin(self, softlimit):
        self.pop.empty()
        self.members_server.clear()
        self.log_start = self.mta.log_size()
        tmp = tempfile.TemporaryDirectory(prefix="parlendo_returns_mta_")
        self.addCleanup(tmp.cleanup)
        self.db = SqliteMembers(tmp.name)
        self.db.add(MEMBERS)
        pop = ["[POP]", "SERVER=127.0.0.1", f"PORT={self.pop.port}", "TLS=1",
               f"TLSCAFILE={self.certs / 'ca.pem'}", f"USER={self.pop.user}",
               "PASS=" + base64.b64encode(self.pop.password.encode()).decode(), "TIMEOUT=20",
               "[RETURNS]", f"SOFTLIMIT={softlimit}", "SOFTDAYS=30"]
        self.dir = DataDir(tmp.name, self.db.dblink, self.mta.port, list_extra=pop, email=LIST)
        self.list_file = str(self.dir.data / "lists" / "news.list")

    def send_job(self, job_id):
        """Sends a job of the list and waits until Postfix has delivered, deferred and returned
        every message of it."""
        self.dir.job_id = job_id
        self.dir.write_job()
        self.dir.write_message()
        result = self.dir.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(self.mta.wait_for_queue(), self.mta.log(self.log_start))
        return result

    def deliver(self, sender, raw):
        """A message to the list through Postfix, as from another mail system."""
        with smtplib.SMTP("127.0.0.1", self.mta.port, local_hostname="mail.example.net",
                          timeout=30) as smtp:
            smtp.sendmail(sender, [LIST], raw)
        self.assertTrue(self.mta.wait_for_queue(), self.mta.log(self.log_start))

    def returns(self):
        result = subprocess.run([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini),
                                 "returns", self.list_file], capture_output=True, timeout=120)
        out, err = result.stdout.decode("utf-8"), result.stderr.decode("utf-8")
        self.assertEqual(result.returncode, 0, out + err + "\n--- Dovecot:\n" + self.pop.log())
        return out

    def statuses(self):
        with sqlite3.connect(self.db.path) as db:
            return dict(db.execute('SELECT VESK_EMAIL, VESK_STATUS FROM "members"'))

    def check_story(self, softlimit, bounced, counts):
        # 1. The job goes to every member; Postfix returns the dead and the full ones at
        #    once, the deferred ones when their queue lifetime is over, and tells of their
        #    delay before where the class asks it to.
        self.send_job("17")
        self.assertEqual(sorted(set(self.members_server.asked)), wire(ANSWERS))
        self.assertEqual(sorted(self.members_server.taken), wire(TAKEN))
        log = self.mta.log(self.log_start)
        for member in DEFERRED:
            self.assertRegex(log, rf"to=<{re.escape(member)}>.*status=deferred")
        notices = len(DEFERRED) if self.delay_warning is not None else 0
        self.assertEqual(log.count("status=expired, returned to sender"), len(DEFERRED), log)
        self.assertEqual(log.count("sender delay notification"), notices, log)
        self.assertEqual(len(self.pop.messages()), len(DEAD + SOFT) + notices)
        # 2. Beside the reports, a person's reply and an out-of-office answer, which is sent
        #    with a null reverse path (RFC 3834 section 3.3).
        self.deliver("ann@example.net", message("Ann <ann@example.net>", "Re: Hello Ann",
                                                "Thank you, a lovely letter."))
        self.deliver("", message("Gus <gus@example.net>", "Out of office: Hello Gus",
                                 "I am away until Monday.", "Auto-Submitted: auto-replied"))

        # 3. Exactly the dead members are bounced; the soft ones only past the limit.
        out = self.returns()
        expected = {address: 0 for address in ANSWERS}
        expected.update({address: BOUNCED for address in bounced})
        self.assertEqual(self.statuses(), expected, out)
        counts = {**counts, "automatic replies ignored": 1, "left in the mailbox for a person": 1}
        for kind, count in counts.items():
            self.assertIn(f"{kind}: {count}\n", out)
        for member in DEAD:
            self.assertIn(f"bounced: {wire([member])[0]} (5.1.1, message ", out)
        for member in SOFT:
            if member in bounced:
                self.assertIn(f"bounced: {member} after soft bounces on 1 of the last", out)
            else:
                self.assertRegex(out, rf"soft bounce: {re.escape(member)} on \d{{4}}-\d\d-\d\d,"
                                      rf" day 1 of {softlimit} within 30 days")
        self.assertIn('left in the mailbox: from Ann <ann@example.net>, "Re: Hello Ann"', out)

        # 4. A second run finds nothing new and changes nothing.
        self.assertEqual(self.returns().strip(), "nothing new")
        self.assertEqual(self.statuses(), expected)

        # 5. The next job of the list skips the bounced members.
        self.members_server.clear()
        self.send_job("18")
        subscribed = [address for address, status in expected.items() if status == 0]
        self.assertEqual(sorted(set(self.members_server.asked)), wire(subscribed))
        self.assertEqual(sorted(self.members_server.taken), wire(TAKEN))
        self.assertEqual(self.dir.status_lines(), [f"1 {a}" for a in subscribed])
        self.assertIn(f"Total:{len(subscribed)} Sent:{len(subscribed)} Errors:0",
                      self.dir.log_text())


class ReturnsFromPostfixTest(PostfixReturnsBase):
    """Postfix tries each message once: a deferral is returned as soon as it is deferred."""

    def test_exactly_the_dead_are_bounced_the_soft_ones_past_the_limit_and_skipped_next(self):
        cases = [
            # ([RETURNS] SOFTLIMIT, the members bounced, the summary's counts)
            (3, DEAD, {"bounced": len(DEAD), "soft bounces counted": len(SOFT)}),
            (1, DEAD + SOFT, {"bounced": len(DEAD), "bounced after soft bounces": len(SOFT)}),
        ]
        for softlimit, bounced, counts in cases:
            with self.subTest(softlimit=softlimit):
                self.begin(softlimit)
                self.check_story(softlimit, bounced, counts)


class DelayNoticesTest(PostfixReturnsBase):
    """Postfix tries a deferred message each second for three seconds, and tells the sender of
    the delay after one: a deferred member has a delay notice and then the report of its
    return, both of the same day."""

    queue_lifetime = 3
    delay_warning = 1

    def test_the_notice_and_the_return_of_one_deferral_count_one_day(self):
        # Each report is counted, each member's day once: with a limit of two days the
        # deferred members stay subscribed.
        self.begin(softlimit=2)
        self.check_story(2, DEAD, {"bounced": len(DEAD),
                                   "soft bounces counted": len(SOFT) + len(DEFERRED)})


if __name__ == "__main__":
    unittest.main()
