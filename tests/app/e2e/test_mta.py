"""End-to-end runs of the send program against a real, strict mail server: a private Postfix
on loopback (tests/support/private_postfix.py) that requires a fully-qualified greeting name,
refuses 8-bit header text, announces and enforces a size limit, and delivers into a Maildir.
Every delivered message is parsed back with Python's `email` package in its strict policy."""

import base64
import email
import email.headerregistry
import email.message
import email.policy
import email.utils
import html
import json
import os
import pathlib
import re
import smtplib
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import private_postfix  # noqa: E402
from harness import DataDir, SqliteMembers, make_test_ca  # noqa: E402

SKIP_REASON = private_postfix.unavailable()

LIST_ADDRESS = "news@example.org"
MEMBERS = [(f"m{i:02d}@example.org", name) for i, name in enumerate([
    "Zoë Ångström", "José Núñez", "Françoise Lefèvre", "Jürgen Müller", "Søren Kierkegård",
    "Łukasz Żółć", "Ana María Peña", "Björn Ölund", "Ægir Þórsson", "Chloé d'Aubigné",
    "Renée O'Brien", "Plain Name",
])]

SUBJECT = "Grüße zum Jahresende, [NAME]"
TEXT = "Liebe/r [NAME],\nanbei der Jahresbericht.\nIhre Adresse: [EMAIL]"
# The HTML refers to the inline image by its content ID (RFC 2392: cid:logo1 names the part
# whose Content-ID is <logo1>).
HTML = ('<p>Liebe/r [NAME],</p>\n<p><img src="cid:logo1" alt="Logo"></p>\n'
        "<p>Anbei der Jahresbericht.</p>")
# As the manager writes it into the message file: the bare ID, as it appears after "cid:".
INLINE_ID = "logo1"
INLINE_NAME = "Logo Zoë 2026.png"
# Names that readers lose or refuse unless they are encoded and quoted: blanks, non-ASCII
# letters, apostrophes and double quotes, parentheses.
ATTACHMENT_NAMES = [
    "annual report 2026.pdf",
    "Übersicht 2026.pdf",
    "Zoë's notes (draft).txt",
    'plan "B" für 2027.txt',
]
PNG = (b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8)

# Bigger than the server's limit once encoded, with room to spare.
OVERSIZED_BYTES = private_postfix.MESSAGE_SIZE_LIMIT * 2


def shorten(value, limit=160):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


@unittest.skipIf(SKIP_REASON, SKIP_REASON)
class PostfixTestBase(unittest.TestCase):
    """One private Postfix for the class; each test starts with an empty inbox and reads only
    the part of Postfix's log written since it began."""

    @classmethod
    def setUpClass(cls):
        cls.mta = private_postfix.PrivatePostfix()
        cls.addClassCleanup(cls.mta.stop)
        cls.mta.start()

    def setUp(self):
        self.begin()

    def begin(self):
        """A fresh start within the class: empty inbox, own log part, own temporary folder."""
        self.mta.empty_inbox()
        self.log_start = self.mta.log_size()
        self.tmp = tempfile.TemporaryDirectory(prefix="send_mta_")
        self.addCleanup(self.tmp.cleanup)

    def mta_log(self):
        return self.mta.log(since=self.log_start)

    def complaints(self):
        text = self.mta_log()
        return [line for line in text.splitlines() if private_postfix.is_complaint(line)]

    def assertNoComplaints(self):
        """Postfix has nothing to say about the client. Otherwise each kind of complaint is
        shown once, without its time, process and queue ID, with how often it was logged."""
        kinds = {}
        for line in self.complaints():
            text = re.sub(r"^.*?\]: (NOQUEUE: |[0-9A-F]{6,}: )?", "", line)
            text = re.sub(r"\bto=<[^>]*>", "to=<...>", text)
            kinds[text] = kinds.get(text, 0) + 1
        if kinds:
            self.fail("Postfix complains about the client:\n" + "\n".join(
                f"- {text} [{count} times]" for text, count in kinds.items()))

    def accepted_commands(self, name):
        """How many commands `name` (e.g. "data") smtpd accepted, summed over the connections
        of the log part, from its "disconnect" lines ("... rcpt=1 data=0/1 quit=1 ..." reads as
        accepted/given, a plain number as all of them accepted); None when it logged no
        disconnect at all."""
        counts = None
        for line in self.mta.settled_log(since=self.log_start).splitlines():
            match = re.search(r"smtpd\[\d+\]: disconnect from \S+ (.*)$", line)
            if match:
                counts = counts or 0
                for item in match.group(1).split():
                    key, _, value = item.partition("=")
                    if key == name:
                        counts += int(value.split("/")[0])
        return counts


class PrivatePostfixTest(PostfixTestBase):
    """The server itself: it delivers a well-formed message into the Maildir and is as strict
    as the tests of the send program need it to be."""

    def send(self, helo, headers, recipients=("anna@example.org",)):
        with smtplib.SMTP("127.0.0.1", self.mta.port, local_hostname=helo, timeout=30) as smtp:
            return smtp.sendmail("news@example.org", list(recipients),
                                 headers.encode("utf-8") + b"\r\n\r\nHello.\r\n")

    def test_a_well_formed_message_is_delivered_into_the_maildir(self):
        # Greeting names the strict settings take (RFC 5321 section 4.1.4): a fully-qualified
        # domain, and the address literal of the client's end where it has no such name.
        for helo in ("client.test.example", "[127.0.0.1]"):
            with self.subTest(helo=helo):
                self.begin()
                self.send(helo, "From: news@example.org\r\nSubject: Test\r\n"
                          "Message-ID: <1@example.org>",
                          recipients=["anna@example.org", "bert@example.org"])
                self.assertTrue(self.mta.wait_for_queue(), self.mta_log())
                inbox = self.mta.inbox()
                self.assertEqual(sorted(r for r, _ in inbox),
                                 ["anna@example.org", "bert@example.org"])
                for _, raw in inbox:
                    msg = email.message_from_bytes(raw, policy=email.policy.strict)
                    self.assertEqual(msg["Message-ID"], "<1@example.org>")
                    self.assertEqual(msg.get_content(), "Hello.\n")
                self.assertEqual(self.mta_log().count("status=sent (delivered to maildir)"), 2)
                self.assertNoComplaints()

    def test_what_the_strict_settings_refuse(self):
        well_formed = "From: news@example.org\r\nSubject: Test"
        cases = [
            # (greeting name, header block, reply code, Postfix's complaint in its log)
            ("vm", well_formed, 504, "need fully-qualified hostname"),
            ("bad_name!.example", well_formed, 501, "Invalid name"),
            ("client.test.example", well_formed + "\r\nX-Name: Übersicht", 550,
             "improper use of 8-bit data in message header"),
        ]
        for helo, headers, code, complaint in cases:
            with self.subTest(helo=helo, headers=headers):
                start = self.mta.log_size()
                with self.assertRaises(smtplib.SMTPException) as refused:
                    self.send(helo, headers)
                error = refused.exception
                codes = ([c for c, _ in error.recipients.values()]
                         if isinstance(error, smtplib.SMTPRecipientsRefused)
                         else [error.smtp_code])
                self.assertEqual(codes, [code])
                self.assertIn(complaint, self.mta.log_with(complaint, since=start))
        self.assertTrue(self.mta.wait_for_queue())
        self.assertEqual(self.mta.inbox(), [])

    def test_the_size_limit_is_announced(self):
        with smtplib.SMTP("127.0.0.1", self.mta.port, local_hostname="client.test.example",
                          timeout=30) as smtp:
            smtp.ehlo()
            self.assertEqual(smtp.esmtp_features.get("size"),
                             str(private_postfix.MESSAGE_SIZE_LIMIT))

    def test_stop_ends_every_process_and_removes_the_folder(self):
        other = private_postfix.PrivatePostfix()
        other.start()
        self.addCleanup(other.stop)
        root, pid = other.root, other.master_pid()
        self.assertIsNotNone(pid)
        self.assertTrue(private_postfix._alive(pid))
        other.stop()
        self.assertFalse(private_postfix._alive(pid))
        self.assertFalse(os.path.exists(root))
        with self.assertRaises(OSError):
            smtplib.SMTP("127.0.0.1", other.port, timeout=5)


class RealMtaTest(PostfixTestBase):
    """A job of members with accented names, an HTML message with an inline image and
    attachments whose names carry blanks, accents and quotes, sent through the strict server:
    every member gets one message that parses back exactly, and Postfix has nothing to say
    about the client."""

    def job(self, members, smtp_extra=(), attachments=None, inline=True):
        self.db = SqliteMembers(self.tmp.name)
        self.db.add(members)
        d = DataDir(self.tmp.name, self.db.dblink, self.mta.port, smtp_extra=list(smtp_extra),
                    email=LIST_ADDRESS)
        files = os.path.join(self.tmp.name, "files")
        os.mkdir(files)
        self.attachments = {}
        for name, content in (attachments or self.default_attachments()).items():
            with open(os.path.join(files, name), "wb") as f:
                f.write(content)
            self.attachments[name] = content
        image = os.path.join(files, INLINE_NAME)
        with open(image, "wb") as f:
            f.write(PNG)
        d.write_message(subject=SUBJECT, text=TEXT, html=HTML,
                        attachments=[os.path.join(files, n) for n in self.attachments],
                        inline=[(image, INLINE_ID, "image/png")] if inline else [])
        self.dir = d
        return d

    @staticmethod
    def default_attachments():
        return {name: f"{name}\n".encode() * (50 + 10 * i)
                for i, name in enumerate(ATTACHMENT_NAMES)}

    def run_job(self, d):
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(self.mta.wait_for_queue(), self.mta_log())
        return result

    def test_every_member_gets_one_message_that_parses_back_exactly(self):
        cases = [
            # (settings of the list's [SMTP] section): HELO, and EHLO with pipelined commands
            # over two connections.
            [],
            ["PIPELINING=1", "SESSIONS=2"],
        ]
        for smtp_extra in cases:
            with self.subTest(smtp_extra=smtp_extra):
                self.begin()
                d = self.job(MEMBERS, smtp_extra)
                self.run_job(d)
                self.check_every_member_once(d)

    def test_a_conforming_message_passes_every_check(self):
        # The checks and the server agree with a message written by Python's own `email`
        # package in the shape the send program builds (RFC 2231 names, Content-ID in angle
        # brackets, related with type=): what fails for the send program is its own doing.
        self.attachments = self.default_attachments()
        members = MEMBERS[9:11]
        with smtplib.SMTP("127.0.0.1", self.mta.port, local_hostname="client.test.example",
                          timeout=30) as smtp:
            for address, name in members:
                smtp.send_message(self.reference_message(address, name))
        self.assertTrue(self.mta.wait_for_queue(), self.mta_log())
        self.assertNoComplaints()
        inbox = self.mta.inbox()
        self.assertEqual(sorted(r for r, _ in inbox), [a for a, _ in members])
        for rcpt, raw in inbox:
            message_id, wrong = self.examine(raw, rcpt, dict(members)[rcpt])
            self.assertEqual(wrong, [])
            self.assertIsNotNone(message_id)

    def reference_message(self, address, name):
        msg = email.message.EmailMessage()
        msg["From"] = email.headerregistry.Address("Parlendo News", addr_spec=LIST_ADDRESS)
        msg["To"] = email.headerregistry.Address(name, addr_spec=address)
        msg["Subject"] = SUBJECT.replace("[NAME]", name)
        msg["Message-ID"] = email.utils.make_msgid(domain=LIST_ADDRESS.split("@", 1)[1])
        alternative = email.message.MIMEPart()
        alternative.set_content(TEXT.replace("[NAME]", name).replace("[EMAIL]", address))
        alternative.add_alternative(HTML.replace("[NAME]", html.escape(name)), subtype="html")
        image = email.message.MIMEPart()
        image.set_content(PNG, "image", "png", cid=f"<{INLINE_ID}>", filename=INLINE_NAME,
                          disposition="inline")
        related = email.message.MIMEPart()
        related.make_related()
        related.set_param("type", "multipart/alternative")
        related.attach(alternative)
        related.attach(image)
        msg.make_mixed()
        msg.attach(related)
        for file_name, content in self.attachments.items():
            attachment = email.message.MIMEPart()
            attachment.set_content(content, "application", "octet-stream", filename=file_name)
            msg.attach(attachment)
        return msg

    def check_every_member_once(self, d):
        # 1. Postfix has nothing to say about the client: greeting name, addresses, headers.
        self.assertNoComplaints()
        # 2. The send program's own account: every member sent, once.
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in MEMBERS], d.log_text())
        self.assertIn(f"Total:{len(MEMBERS)} Sent:{len(MEMBERS)} Errors:0", d.log_text())
        self.assertEqual(self.db.received(), {a: 1 for a, _ in MEMBERS})
        # 3. One message per member in the Maildir.
        inbox = self.mta.inbox()
        self.assertEqual(sorted(r for r, _ in inbox), sorted(a for a, _ in MEMBERS))
        # 4. Each message parses back exactly, and has an ID of its own. The findings of all
        # messages are reported together, each with the members whose message shows it.
        names = dict(MEMBERS)
        message_ids = set()
        findings = {}
        for rcpt, raw in inbox:
            message_id, wrong = self.examine(raw, rcpt, names[rcpt])
            message_ids.add(message_id)
            for finding in wrong:
                findings.setdefault(finding, []).append(rcpt)
        report = "".join(f"\n- {finding} [{len(rcpts)} of {len(inbox)} messages, first to "
                         f"{rcpts[0]}]" for finding, rcpts in findings.items())
        if findings:
            self.fail("the delivered messages are not what was sent:" + report)
        self.assertEqual(len(message_ids), len(MEMBERS), message_ids)

    def examine(self, raw, address, name):
        """Parses one delivered message with the strict policy (a defect raises) and compares
        what it carries with what was sent; answers its Message-ID and a list of findings,
        "what: got ... , want ...", empty when all is right."""
        try:
            msg = email.message_from_bytes(raw, policy=email.policy.strict)
            rows, message_ids = self.compare(msg, address, name)
        except Exception as error:  # noqa: BLE001 - whatever the strict parser raises
            return None, [f"parse: {type(error).__name__}: {error}"]
        wrong = [f"{what}: got {shorten(got)}, want {shorten(want)}"
                 for what, got, want in rows if got != want]
        return (str(message_ids[0]).strip() if message_ids else None), wrong

    def compare(self, msg, address, name):
        """Rows of (what, got, want) for one parsed message, and its Message-ID fields."""
        by_type = {}
        for part in msg.walk():
            if not part.is_multipart():
                by_type.setdefault(part.get_content_type(), []).append(part)
        text = by_type.pop("text/plain", [None])[0]
        html_part = by_type.pop("text/html", [None])[0]
        image = by_type.pop("image/png", [None])[0]
        attached = [p for kind in by_type.values() for p in kind]
        related = [p for p in msg.walk() if p.get_content_type() == "multipart/related"]
        to = [(a.display_name, a.addr_spec) for a in (msg["To"].addresses if msg["To"] else ())]
        message_ids = msg.get_all("Message-ID") or []
        html_text = html_part.get_content() if html_part else ""
        list_domain = LIST_ADDRESS.split("@", 1)[1]
        rows = [
            ("Subject", msg["Subject"], SUBJECT.replace("[NAME]", name)),
            ("To", to, [(name, address)]),
            # RFC 5322 section 3.6.4: one Message-ID, a msg-id in angle brackets, here with the
            # domain of the list's address on the right of the "@".
            ("Message-ID count", len(message_ids), 1),
            ("Message-ID form", [bool(re.fullmatch(rf"<[^<>@\s]+@{re.escape(list_domain)}>",
                                                   str(m).strip())) for m in message_ids],
             [True]),
            ("text greeting", text and f"Liebe/r {name}," in text.get_content(), True),
            ("text address", text and f"Ihre Adresse: {address}" in text.get_content(), True),
            # The name enters the HTML escaped; a reader shows it as it is.
            ("HTML greeting", f"<p>Liebe/r {name},</p>" in html.unescape(html_text), True),
            # The inline image: the HTML's cid: reference names its Content-ID (RFC 2392); it
            # sits beside the HTML in multipart/related, whose type= names the root part
            # (RFC 2387); it is shown inline, not listed as an attachment.
            ("HTML cid: references", re.findall(r'src="cid:([^"]+)"', html_text), [INLINE_ID]),
            ("inline Content-ID", image and image["Content-ID"], f"<{INLINE_ID}>"),
            ("inline content", image and image.get_content(), PNG),
            ("inline disposition", image and image.get_content_disposition(), "inline"),
            ("inline file name", image and image.get_filename(), INLINE_NAME),
            ("multipart/related type=", [p.get_param("type") for p in related],
             ["multipart/alternative"]),
            # The attachments: each name comes back exactly (RFC 2231), with its content.
            ("attachment names", [p.get_filename() for p in attached], list(self.attachments)),
            ("attachment contents", [p.get_content() for p in attached],
             list(self.attachments.values())),
            ("attachment dispositions", {p.get_content_disposition() for p in attached},
             {"attachment"}),
            # RFC 2045 section 5.1: charset belongs to text parts only.
            ("charset= on", sorted({p.get_content_type() for p in msg.walk()
                                    if p.get_content_maintype() != "text"
                                    and p.get_param("charset") is not None}), []),
        ]
        return rows, message_ids

    def test_a_message_over_the_size_limit_fails_without_being_uploaded(self):
        # The limit is seen in an EHLO conversation only (RFC 1870): PIPELINING=1 greets with
        # EHLO. Only the size is at fault here: one attachment with a plain name, no inline
        # image.
        members = MEMBERS[:3]
        d = self.job(members, ["PIPELINING=1"], inline=False,
                     attachments={"big.bin": bytes(range(256)) * (OVERSIZED_BYTES // 256)})
        self.run_job(d)
        log = d.log_text()
        # Every member fails, with the reason in the run log, and stays unsent.
        self.assertEqual(d.status_lines(), [f"0 {a}" for a, _ in members], log)
        self.assertIn(f"Total:{len(members)} Sent:0 Errors:{len(members)}", log)
        self.assertEqual(self.db.received(), {a: 0 for a, _ in members})
        for address, name in members:
            self.assertIn(f'Recipient: "{name}" <{address}>', log)
            after = log.split(f'Recipient: "{name}" <{address}>', 1)[1].split("Recipient:", 1)[0]
            self.assertRegex(after, r"(?i)size|limit|too (big|large)",
                             f"no size reason for {address}:\n{log}")
        self.assertEqual(self.mta.inbox(), [])
        # Nothing was uploaded, in any connection of any pass: the server accepted no DATA (nor
        # BDAT) command and never had to cut a message off at its size limit. (smtpd counts a
        # message uploaded and then refused for its size as a refused DATA, like a DATA that
        # uploads nothing; only the first leaves the warning.)
        self.assertIsNotNone(self.accepted_commands("data"), self.mta_log())
        self.assertEqual(self.accepted_commands("data"), 0, self.mta_log())
        self.assertEqual(self.accepted_commands("bdat"), 0, self.mta_log())
        self.assertNotIn("queue file size limit exceeded", self.mta_log())


ROOT = pathlib.Path(__file__).resolve().parents[3]
# The mailbox the list logs in as, and the members of the login runs.
SENDER = LIST_ADDRESS
SENDER_PASSWORD = "pa55 w0rd"
LOGIN_MEMBERS = [(f"r{i:02d}@example.org", f"Reader {i}") for i in range(20)]
CLIENT_ID = "send-mta-tests"
ADMIN_KEY = "admin-key-of-the-mta-tests"
# A server that delivers normally keeps one connection, and so one login, for a whole run. This
# one takes at most 5 messages from a client within a second, as providers throttle: after each
# fifth message the program is told "not now", gives up the connection, waits (2 seconds, give or
# take a quarter, so the second has passed) and logs in again on a new connection, by when the
# provider's access token of one second has expired. A run of 20 members thus logs in four
# times.
ACCESS_TTL = 1
MESSAGE_RATE = (5, 1)
# How long the program may wait when told "not now", in all (its waits start at 2 seconds).
BACKOFF_SECONDS = 120


def sasl_methods(log):
    """How many messages Postfix took per SASL mechanism, from its log part."""
    counts = {}
    for method in re.findall(r"\bclient=\S+, sasl_method=([A-Z0-9-]+),", log):
        counts[method] = counts.get(method, 0) + 1
    return counts


class Provider:
    """tools/oauth-provider.py over TLS on a free port, stopped at the end of the test."""

    def __init__(self, test, certs, state, *options):
        self.certs = certs
        self.state = state
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(ROOT / "tools" / "oauth-provider.py"), "--port", "0",
             "--tls-cert", str(certs / "server.pem"), "--tls-key", str(certs / "server.key"),
             "--client-id", CLIENT_ID, "--user", SENDER, "--admin-key", ADMIN_KEY,
             "--state", str(state), *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.addCleanup(self.stop)
        self.port = int(self.process.stdout.readline())
        self.base = f"https://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()

    def admin(self, path, form=None):
        request = urllib.request.Request(
            f"{self.base}/admin/{path}",
            data=None if form is None else urllib.parse.urlencode(form).encode(),
            headers={"X-Admin-Key": ADMIN_KEY}, method="GET" if form is None else "POST")
        context = ssl.create_default_context(cafile=str(self.certs / "ca.pem"))
        with urllib.request.urlopen(request, context=context, timeout=30) as reply:
            return json.loads(reply.read() or b"{}")

    def issued(self):
        """Every access and refresh token the provider ever issued."""
        state = json.loads(self.state.read_text())
        return set(state["access_tokens"]) | set(state["refresh_tokens"])


@unittest.skipIf(SKIP_REASON, SKIP_REASON)
class SaslMtaTest(unittest.TestCase):
    """Logins to the private Postfix through its Dovecot, as a provider that requires them
    has it: every member of a list that logs in gets one message, with the mechanism the list
    names; a refused login or a revoked sign-in stops the run with the job left as it was."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_sasl_")
        self.addCleanup(self.tmp.cleanup)
        self.root = pathlib.Path(self.tmp.name)

    def postfix(self, **options):
        mta = private_postfix.PrivatePostfix(require_auth=True, **options)
        self.addCleanup(mta.stop)
        mta.start()
        return mta

    def data(self, mta, smtp_extra, oauth=(), folder="list"):
        root = self.root / folder
        root.mkdir()
        members = SqliteMembers(str(root))
        members.add(LOGIN_MEMBERS)
        d = DataDir(str(root), members.dblink, mta.port, email=LIST_ADDRESS,
                    smtp_extra=[f"USER={SENDER}"] + list(smtp_extra))
        listfile = d.data / "lists" / "news.list"
        text = listfile.read_bytes().replace(b"AUTH=0\r\n", b"AUTH=2\r\n")
        if oauth:
            text += "".join(f"{line}\r\n" for line in ["[OAUTH]", *oauth]).encode()
        listfile.write_bytes(text)
        d.members = members
        return d

    @staticmethod
    def password(text):
        return "PASS=" + base64.b64encode(text.encode()).decode()

    def assertEveryMemberOnce(self, mta, d, result, mechanism, since=0):
        """The run delivered every member one message, each taken by Postfix (in its log from
        offset `since` on) on a connection that logged in with `mechanism`."""
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(mta.wait_for_queue(), mta.log(since=since))
        self.assertEqual(d.job()["ERRORS"], "0", d.log_text())
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in LOGIN_MEMBERS], d.log_text())
        delivered = {}
        for rcpt, _ in mta.inbox():
            delivered[rcpt] = delivered.get(rcpt, 0) + 1
        self.assertEqual(delivered, {a: 1 for a, _ in LOGIN_MEMBERS})
        log = mta.log(since=since)
        self.assertEqual(sasl_methods(log), {mechanism: len(LOGIN_MEMBERS)}, log)

    def assertNothingSent(self, mta, d, received=0):
        """The job is still in the outbox with every member pending, and no message went out;
        each member has `received` messages of earlier jobs."""
        self.assertTrue(d.job_path.exists())
        self.assertFalse(d.sent(".job").exists())
        self.assertEqual(d.status_lines("outbox"), [f"0 {a}" for a, _ in LOGIN_MEMBERS],
                         d.log_text())
        self.assertEqual(d.members.received(), {a: received for a, _ in LOGIN_MEMBERS})
        self.assertTrue(mta.wait_for_queue())
        self.assertEqual(mta.inbox(), [])

    def leaks(self, secrets, d, outputs):
        """Where any of the secrets shows: the names of the outputs and of the data directory's
        files (all but its oauth/ folder, the token store) that hold one; never the secrets."""
        self.assertTrue(secrets)
        places = dict(outputs)
        for path in d.data.rglob("*"):
            if path.is_file() and "oauth" not in path.relative_to(d.data).parts[:1]:
                places[str(path.relative_to(d.data))] = path.read_bytes().decode("utf-8",
                                                                                  "replace")
        return sorted(name for name, text in places.items()
                      if any(secret in text for secret in secrets))

    # -- a password --------------------------------------------------------------------------

    def test_password_login_with_plain_as_debian_ships_dovecot(self):
        mta = self.postfix(sasl="plain", sasl_user=(SENDER, SENDER_PASSWORD))
        d = self.data(mta, [self.password(SENDER_PASSWORD)])
        result = d.run("--plain")
        self.assertEveryMemberOnce(mta, d, result, "PLAIN")
        self.assertEqual(self.leaks({SENDER_PASSWORD}, d, {"stdout": result.stdout,
                                                           "stderr": result.stderr}), [])

    def test_a_wrong_password_stops_the_run_after_three_refused_logins(self):
        mta = self.postfix(sasl="plain", sasl_user=(SENDER, SENDER_PASSWORD))
        wrong = "not the password"
        d = self.data(mta, [self.password(wrong)])
        result = d.run("--plain")
        self.assertEqual(result.returncode, 11, result.stdout + result.stderr)
        self.assertNothingSent(mta, d)
        self.assertEqual(mta.log().count("SASL PLAIN authentication failed"), 3, mta.log())
        self.assertEqual(sasl_methods(mta.log()), {})
        self.assertEqual(self.leaks({wrong}, d, {"stdout": result.stdout,
                                                 "stderr": result.stderr}), [])

    # -- OAuth 2.0 ---------------------------------------------------------------------------

    def signed_in_list(self, *provider_options, smtp_extra=(), message_rate=None):
        """The provider, the Postfix that checks its tokens, and a list signed in there with the
        device flow (which the provider approves by itself)."""
        certs = make_test_ca(self.root / "certs")
        provider = Provider(self, certs, self.root / "provider.json", "--rotate",
                            *provider_options)
        mta = self.postfix(sasl="oauth2", introspection_url=f"{provider.base}/introspect",
                           introspection_ca=str(certs / "ca.pem"), message_rate=message_rate)
        d = self.data(mta, smtp_extra, oauth=[
            f"TOKENURL={provider.base}/token", f"CLIENTID={CLIENT_ID}",
            "SCOPE=mail.send offline_access", f"DEVICEURL={provider.base}/device",
            f"TLSCAFILE={certs / 'ca.pem'}"])
        listfile = d.data / "lists" / "news.list"
        signed = subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(d.ini), "--sign-in",
                                 str(listfile)], capture_output=True, text=True, timeout=60)
        self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)
        self.outputs = {"sign-in stdout": signed.stdout, "sign-in stderr": signed.stderr}
        return provider, mta, d

    @staticmethod
    def next_job(d, job_id):
        d.job_id = job_id
        d.write_job()
        d.write_message()

    def use_mechanism(self, d, mechanism):
        listfile = d.data / "lists" / "news.list"
        text = re.sub(rb"MECHANISM=[A-Z0-9]*\r\n", b"", listfile.read_bytes())
        listfile.write_bytes(text.replace(b"AUTH=2\r\n",
                                          f"AUTH=2\r\nMECHANISM={mechanism}\r\n".encode()))

    def test_xoauth2_then_oauthbearer_with_tokens_expiring_during_the_runs(self):
        provider, mta, d = self.signed_in_list("--access-ttl", str(ACCESS_TTL),
                                               smtp_extra=[f"BACKOFF={BACKOFF_SECONDS}"],
                                               message_rate=MESSAGE_RATE)
        # Two jobs one after the other; the second starts from the refresh token the first one
        # left behind (each renewal rotates it).
        for run, (job_id, mechanism) in enumerate([("17", "XOAUTH2"), ("18", "OAUTHBEARER")]):
            with self.subTest(mechanism=mechanism):
                if job_id != d.job_id:
                    self.next_job(d, job_id)
                mta.empty_inbox()
                start = mta.log_size()
                refreshes = provider.admin("counts")["refreshes"]
                self.use_mechanism(d, mechanism)
                result = d.run("--plain")
                self.outputs.update({f"{mechanism} stdout": result.stdout,
                                     f"{mechanism} stderr": result.stderr})
                self.assertEveryMemberOnce(mta, d, result, mechanism, since=start)
                self.assertEqual(d.members.received(), {a: run + 1 for a, _ in LOGIN_MEMBERS})
                # The run logged in again and again, and renewed its expired token each time.
                self.assertGreater(provider.admin("counts")["refreshes"] - refreshes, 1)
        self.assertEqual(self.leaks(provider.issued(), d, self.outputs), [])

    def test_a_sign_in_revoked_between_runs_stops_the_next_run_before_any_message(self):
        provider, mta, d = self.signed_in_list(smtp_extra=["MECHANISM=XOAUTH2"])
        result = d.run("--plain")
        self.outputs.update({"first stdout": result.stdout, "first stderr": result.stderr})
        self.assertEveryMemberOnce(mta, d, result, "XOAUTH2")
        # The provider withdraws the sign-in (every refresh and access token) before the next job.
        self.assertGreater(provider.admin("revoke", {})["revoked"], 0)
        self.next_job(d, "18")
        mta.empty_inbox()
        start = mta.log_size()
        result = d.run("--plain")
        self.outputs.update({"stdout": result.stdout, "stderr": result.stderr})
        self.assertEqual(result.returncode, 12, result.stdout + result.stderr)
        self.assertIn("send --sign-in", result.stderr)
        self.assertNothingSent(mta, d, received=1)
        self.assertEqual(sasl_methods(mta.log(since=start)), {})
        self.assertEqual(self.leaks(provider.issued(), d, self.outputs), [])


if __name__ == "__main__":
    unittest.main()
