"""End-to-end run of SEND.EXE under Wine: the member table is the SQLite file of the Linux
tests, reached through Wine's odbc32 and the host's unixODBC; the messages go to aiosmtpd on
loopback. The job's files must come out as the Linux program writes them for the same job.
Lists with TLS=1 go through SChannel (Wine's) to tools/smtp-sink.py requiring STARTTLS and
AUTH LOGIN, trusting the test authority of tools/make-test-ca.sh. `SEND.EXE --sign-in` signs a
list in by device code with tools/oauth-provider.py over WinHTTP, keeps the refresh token sealed
with DPAPI, and a job then logs in with XOAUTH2 at tools/smtp-sink.py.

Runs inside tools/win/run-under-wine.sh (WINEPREFIX, DISPLAY and SEND_WINE set). SEND_EXE is the
program under test; SEND_POSIX_PROGRAM, when set, is the Linux program for the comparison;
SEND_ARTIFACTS is the folder for the screenshot."""

import email
import email.policy
import json
import mailbox
import os
import pathlib
import re
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import (CorruptTlsServer, DataDir, Sink, SmtpServer, SqliteMembers,  # noqa: E402
                     crlf, make_test_ca, server_tls_context, wait_until)
from test_oauth import ADMIN_KEY, CLIENT_ID, MAILBOX, Peer  # noqa: E402

# Bound of one run of the program, in seconds (Wine's start included).
RUN_TIMEOUT = 180

MEMBERS = [("anna@example.org", "Anna Zoë"), ("bert@example.org", "Bert"),
           ("carl@example.org", "")] + [(f"m{i:02d}@example.org", f"Member {i}") for i in range(20)]


def wine_path(path):
    """The path of a host file as Windows programs under Wine see it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def answer_box(caption, timeout=RUN_TIMEOUT, key="Return", before=None, process=None):
    """Waits for a window captioned `caption` (a message box of the program) and presses
    `key` in it, as a user would, after calling `before` if given; False when none came (or
    `process`, the program, ended first)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end and (process is None or process.poll() is None):
        found = subprocess.run(["xdotool", "search", "--name", f"^{caption}$"],
                               capture_output=True, text=True)
        for window in found.stdout.split():
            if before is not None:
                before()
            subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
            subprocess.run(["xdotool", "key", "--window", window, key], capture_output=True)
            subprocess.run(["xdotool", "key", key], capture_output=True)
            return True
        time.sleep(0.2)
    return False


def screenshot(test, target):
    """The whole screen of the Wine session as a PNG file."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30)
    test.assertEqual(xwd.returncode, 0, xwd.stderr)
    png = subprocess.run(["/usr/bin/convert", "xwd:-", f"png:{target}"], input=xwd.stdout,
                         capture_output=True, timeout=60)
    test.assertEqual(png.returncode, 0, png.stderr)


def artifact(test, name):
    """Where a test keeps a picture: in SEND_ARTIFACTS when it is set, else in its own
    temporary folder."""
    folder = pathlib.Path(os.environ.get("SEND_ARTIFACTS", test.tmp.name))
    folder.mkdir(parents=True, exist_ok=True)
    return folder / name


def window_names():
    """The names of the windows on the Wine session's screen."""
    found = subprocess.run(["xdotool", "search", "--name", "."], capture_output=True, text=True)
    names = []
    for window in found.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                              text=True).stdout.strip()
        if name:
            names.append(name)
    return names


def run_to_end(test, d, shot, timeout=RUN_TIMEOUT):
    """d.run(), but a run that has not ended after `timeout` seconds fails the test with what
    was on the screen (the windows' names and a screenshot in `shot`, both taken while the
    program still runs) and the run log, rather than leaving it to the test's own time limit,
    which says nothing: a box that waits for an answer is the usual reason. The program is
    then aborted as a user would (Alt+A, and Yes in the box that asks), so that it writes out
    the lines of its run log before it ends; only one that does not end is killed.
    SEND_WINE_TRACE, when set, names Wine debug channels (such as +timestamp,+winsock) whose
    trace of the run is kept beside the screenshot."""
    env = None
    trace = os.environ.get("SEND_WINE_TRACE")
    if trace:
        env = {"WINEDEBUG": trace}
    proc = d.start(stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        out, err = proc.communicate(timeout=timeout)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    except subprocess.TimeoutExpired:
        names = window_names()
        screenshot(test, shot)
        aborted = abort_run(proc)
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        if trace:
            shot.with_suffix(".trace").write_text(err)
            err = err[-4000:]
        test.fail(f"SEND.EXE did not end within {timeout} s; windows: {names}, screenshot "
                  f"{shot}; {'aborted' if aborted else 'no dialog to abort, killed'}; "
                  f"exit {proc.returncode}; stderr:\n{err}\nrun log:\n{d.log_text()}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()


def abort_run(proc):
    """Presses Abort in the program's dialog (Alt+A) and answers its question, as a user would;
    False when there was no dialog to press it in."""
    found = subprocess.run(["xdotool", "search", "--name", "^Parlendo - Send"], capture_output=True,
                           text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", window, "alt+a"], capture_output=True)
    if not found:
        return False
    answer_box("Abort Send", timeout=20, process=proc)
    return True


class WindowsDataDir(DataDir):
    """The data directory of DataDir, with the settings file where SEND.EXE looks for it:
    Parlendo.ini in the Windows directory of the prefix, DATADIR as a Wine path."""

    def __init__(self, root, dblink, smtp_port, **kw):
        super().__init__(root, dblink, smtp_port, **kw)
        self.ini = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "windows" / "Parlendo.ini"
        self.ini.write_bytes(crlf(["[VESK]", f"DATADIR={wine_path(self.data)}\\",
                                   f"DBLINK={dblink}"]))

    def command(self, *extra):
        return [os.environ["SEND_WINE"], os.environ["SEND_EXE"], *extra,
                wine_path(self.job_path)]


def masked_job(data):
    """The job file with its dates and times masked: what must match byte for byte."""
    return re.sub(rb"(_DATE=)\d{4}-\d\d-\d\d|(_TIME=)\d\d:\d\d", rb"\1\2#", data)


def masked_log(data):
    """The run log with its clock readings masked."""
    data = re.sub(rb"\d\d:\d\d(:\d\d)?", b"hh:mm", data)
    data = re.sub(rb"\d\d? [A-Z][a-z]{2} \d{4}", b"d Mon yyyy", data)
    return re.sub(rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun),? ", b"Day ", data)


class WindowsE2ETest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_win_e2e_")
        self.addCleanup(self.tmp.cleanup)
        # A short pause per message keeps the dialog on screen long enough to be pictured.
        self.sink = Sink(delay=0.15)
        self.server = SmtpServer(self.sink)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def make_dir(self, name, cls):
        root = pathlib.Path(self.tmp.name) / name
        root.mkdir()
        db = SqliteMembers(str(root))
        db.add(MEMBERS)
        return cls(str(root), db.dblink, self.server.port), db

    def screenshot(self, target):
        screenshot(self, target)

    def test_job_runs_to_the_sent_folder_like_the_linux_program(self):
        d, db = self.make_dir("win", WindowsDataDir)
        self.addCleanup(d.ini.unlink, missing_ok=True)
        started = time.monotonic()
        proc = d.start(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The status file appears when the first pass has read the member table; by then
            # the dialog shows the list, the subject and the first log rows.
            self.assertTrue(wait_until(lambda: d.outbox(".db").exists() or proc.poll() is not None,
                                       timeout=RUN_TIMEOUT), "no status file")
            self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= 3, timeout=60))
            shot = artifact(self, "send-dialog.png")
            self.screenshot(shot)
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        print(f"SEND.EXE run: {time.monotonic() - started:.1f} s, screenshot {shot}")
        self.assertEqual(proc.returncode, 0, err)
        self.assertTrue(shot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertGreater(shot.stat().st_size, 1000)

        for ext in (".job", ".vmsg", ".db"):
            self.assertTrue(d.sent(ext).exists(), ext)
            self.assertFalse(d.outbox(ext).exists(), ext)
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in MEMBERS])
        job = d.job()
        self.assertEqual((job["RECIPIENTS"], job["SENT"], job["ERRORS"]), ("23", "23", "0"))
        self.assertEqual(db.received(), {a: 1 for a, _ in MEMBERS})

        messages = self.sink.messages()
        self.assertEqual(sorted(r[0] for r, _ in messages), sorted(a for a, _ in MEMBERS))
        for rcpts, msg in messages:
            self.assertEqual(msg["From"].addresses[0].addr_spec, "news@example.org")
            self.assertEqual(msg["To"].addresses[0].addr_spec, rcpts[0])
            self.assertIn(rcpts[0], msg.get_content())
            self.assertRegex(msg["Date"], r"[+-]\d{4}$")
        anna = next(m for r, m in messages if r == ["anna@example.org"])
        self.assertEqual(anna["Subject"], "Hello Anna Zoë")
        self.assertIn("Dear Anna Zoë,", anna.get_content())

        log = d.log_text()
        for line in ("Query recipients from database\r\n", "Recipients: 23\r\n",
                     'Recipient: "Anna Zoë" <anna@example.org>\r\n',
                     "Total:23 Sent:23 Errors:0\r\n"):
            self.assertIn(line, log)

        posix = os.environ.get("SEND_POSIX_PROGRAM")
        if not posix or not os.path.exists(posix):
            self.skipTest("no Linux program to compare the files with")
        self.sink.accepted.clear()
        self.sink.delay = 0
        lx, _ = self.make_dir("linux", DataDir)
        env = dict(os.environ, SEND_PROGRAM=posix)
        env.pop("LC_ALL", None)
        result = subprocess.run([posix, "--plain", "--ini", str(lx.ini), str(lx.job_path)],
                                capture_output=True, text=True, timeout=RUN_TIMEOUT, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(d.sent(".db").read_bytes(), lx.sent(".db").read_bytes())
        self.assertEqual(masked_job(d.sent(".job").read_bytes()),
                         masked_job(lx.sent(".job").read_bytes()))
        logs = [sorted((x.data / "logs").glob("*.txt")) for x in (d, lx)]
        self.assertEqual([p.name for p in logs[0]], [p.name for p in logs[1]])
        self.assertEqual(masked_log(logs[0][0].read_bytes()), masked_log(logs[1][0].read_bytes()))


class WindowsTlsTest(unittest.TestCase):
    """SEND.EXE's STARTTLS through SChannel against tools/smtp-sink.py (aiosmtpd), which requires
    STARTTLS and then AUTH LOGIN; the list trusts the test authority through TLSCAFILE given as
    a Wine path."""

    USER, PASSWORD, PASSWORD_BASE64 = "owner", "s3cret!", "czNjcmV0IQ=="
    SINK = pathlib.Path(__file__).resolve().parents[3] / "tools" / "smtp-sink.py"
    TLS_MEMBERS = MEMBERS[:5]

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="send_win_tls_")
        cls.certs = make_test_ca(pathlib.Path(cls.tmp.name) / "ca")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def start_sink(self, cert, maildir):
        sink = subprocess.Popen(
            [sys.executable, str(self.SINK), "--maildir", str(maildir), "--user", self.USER,
             "--password", self.PASSWORD, "--starttls", "--tls-cert",
             str(self.certs / f"{cert}.pem"), "--tls-key", str(self.certs / f"{cert}.key")],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(sink.stdout.close)
        self.addCleanup(sink.wait, timeout=30)
        self.addCleanup(sink.terminate)
        return int(sink.stdout.readline())

    def run_tls_job(self, name, cert, host, members, stops=False):
        """One job of `members` to `host` through a sink serving `cert`; the data directory and
        the messages the sink stored. With `stops` the run is expected to stop (exit code 11)
        after the box captioned "Stopped", which is answered as a user would."""
        root = pathlib.Path(self.tmp.name) / name
        root.mkdir()
        maildir = root / "maildir"
        port = self.start_sink(cert, maildir)
        db = SqliteMembers(str(root))
        db.add(members)
        d = WindowsDataDir(str(root), db.dblink, port, smtp_extra=[
            "TLS=1", "TLSVERIFY=1", f"TLSCAFILE={wine_path(self.certs / 'ca.pem')}",
            f"USER={self.USER}", f"PASS={self.PASSWORD_BASE64}"])
        self.addCleanup(d.ini.unlink, missing_ok=True)
        lst = d.data / "lists" / "news.list"
        lst.write_bytes(lst.read_bytes().replace(b"AUTH=0\r\n", b"AUTH=2\r\n").replace(
            b"SERVER=127.0.0.1\r\n", f"SERVER={host}\r\n".encode()))
        if stops:
            proc = d.start(stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertTrue(answer_box("Stopped"), "no box captioned Stopped")
            _, err = proc.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 11, err)
        else:
            # Five messages on loopback take seconds: a minute is a hang.
            result = run_to_end(self, d, artifact(self, f"tls-{name}-hung.png"), timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
        return d, [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                   for m in mailbox.Maildir(str(maildir), create=False)]

    def test_starttls_and_login_with_the_list_authority(self):
        # A dotted address is matched by this program, a name by the system's SSL policy.
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                d, messages = self.run_tls_job(f"good-{host}", "server", host,
                                                  self.TLS_MEMBERS)
                log = d.log_text()
                self.assertIn("Total:5 Sent:5 Errors:0\r\n", log, log)
                self.assertEqual(sorted(m["To"].addresses[0].addr_spec for m in messages),
                                 sorted(a for a, _ in self.TLS_MEMBERS))
                for msg in messages:
                    self.assertEqual(msg["From"].addresses[0].addr_spec, "news@example.org")
                    self.assertIn(msg["To"].addresses[0].addr_spec, msg.get_content())
                self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in self.TLS_MEMBERS])

    def test_certificate_the_list_cannot_trust_fails_the_handshake(self):
        cases = [("wronghost", "127.0.0.1", "IP address mismatch"),
                 ("wronghost", "localhost", "Hostname mismatch"),
                 ("untrusted", "localhost", "untrusted root")]
        for cert, host, why in cases:
            with self.subTest(cert=cert, host=host):
                # Every connection fails alike: the third failure stops the run, the job stays.
                d, messages = self.run_tls_job(f"{cert}-{host}", cert, host, MEMBERS[:1],
                                               stops=True)
                log = d.log_text()
                failure = f"TLS handshake failed: certificate verify failed ({why})"
                self.assertEqual(log.count(f"Response: {failure}\r\n"), 3, log)
                self.assertIn(f"Stopped: the TLS handshake failed 3 times: {failure}. ", log, log)
                self.assertTrue(d.job_path.exists())
                self.assertEqual(messages, [])

    def test_reply_lost_in_the_tls_layer_names_the_step(self):
        """A record SChannel cannot decrypt ends the connection at once: the run stops after
        three such connections, with the TLS layer named, and never waits out a time-out."""
        root = pathlib.Path(self.tmp.name) / "corrupt"
        root.mkdir()
        db = SqliteMembers(str(root))
        db.add(MEMBERS[:1])
        with CorruptTlsServer(server_tls_context(self.certs)) as server:
            d = WindowsDataDir(str(root), db.dblink, server.port, smtp_extra=[
                "TLS=1", "TLSVERIFY=1", f"TLSCAFILE={wine_path(self.certs / 'ca.pem')}"])
            self.addCleanup(d.ini.unlink, missing_ok=True)
            proc = d.start(stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertTrue(answer_box("Stopped", timeout=60, process=proc),
                            "no box captioned Stopped")
            _, err = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual(proc.returncode, 11, err)
        log = d.log_text()
        self.assertEqual(log.count("Response: TLS record could not be decrypted (SChannel "
                                   "error 0x"), 3, log)
        self.assertTrue(d.job_path.exists())


class WindowsSignInTest(unittest.TestCase):
    """`SEND.EXE --sign-in` against tools/oauth-provider.py over HTTPS (WinHTTP, the list's
    TLSCAFILE as a Wine path), its window answered as a person would; then a job that logs in at
    tools/smtp-sink.py, which asks the provider about every token. By device code, and through
    the browser: Wine's shell hands the address to a stand-in browser that follows the
    provider's redirect to the program's listener (a plain socket on 127.0.0.1: Wine grants
    every program what an administrator may, so the test also checks that SEND.EXE does not
    use the HTTP Server API, which a standard Windows user may not listen with). The data
    directory's path has a blank, so the list file is given in quotes."""

    # What the window's caption says while the sign-in runs and once it has succeeded.
    CAPTION_RUNNING = "Send - Sign in"
    CAPTION_SIGNED_IN = "Send - Signed in"
    SIGN_IN_MEMBERS = MEMBERS[:8]
    # A browser as Wine's winebrowser starts one (the address as its argument): it opens the
    # page with the test authority and follows the redirect, keeping the page it ends at.
    BROWSER = """#!/usr/bin/python3
import ssl, sys, urllib.request
context = ssl.create_default_context(cafile={ca!r})
with urllib.request.urlopen(sys.argv[-1], context=context, timeout=60) as page:
    open({page!r}, "wb").write(page.read())
"""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="send_win_oauth_")
        cls.certs = make_test_ca(pathlib.Path(cls.tmp.name) / "ca")
        cls.page = pathlib.Path(cls.tmp.name) / "browser-page.html"
        browser = pathlib.Path(cls.tmp.name) / "browser.py"
        browser.write_text(cls.BROWSER.format(ca=str(cls.certs / "ca.pem"), page=str(cls.page)))
        browser.chmod(0o755)
        subprocess.run([os.environ["SEND_WINE"], "reg", "add", r"HKCU\Software\Wine\WineBrowser",
                        "/v", "Browsers", "/d", str(browser), "/f"], capture_output=True,
                       check=True, timeout=RUN_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def peer(self, script, *options):
        peer = Peer(script, *options)
        self.addCleanup(peer.stop)
        self.addCleanup(peer.process.stdout.close)
        return peer

    def provider(self, root, *options):
        self.state = root / "provider.json"
        return self.peer("oauth-provider.py", "--tls-cert", str(self.certs / "server.pem"),
                         "--tls-key", str(self.certs / "server.key"), "--client-id", CLIENT_ID,
                         "--user", MAILBOX, "--admin-key", ADMIN_KEY, "--state", str(self.state),
                         *options)

    def data(self, root, provider, smtp_port, flow="device", mechanism="XOAUTH2"):
        members = SqliteMembers(str(root))
        members.add(self.SIGN_IN_MEMBERS)
        d = WindowsDataDir(str(root), members.dblink, smtp_port,
                           smtp_extra=[f"USER={MAILBOX}", f"MECHANISM={mechanism}"])
        self.addCleanup(d.ini.unlink, missing_ok=True)
        base = f"https://127.0.0.1:{provider.port}"
        oauth = ["[OAUTH]", f"TOKENURL={base}/token", f"CLIENTID={CLIENT_ID}",
                 "SCOPE=mail.send offline_access", f"TLSCAFILE={wine_path(self.certs / 'ca.pem')}",
                 f"DEVICEURL={base}/device" if flow == "device" else f"AUTHURL={base}/authorize"]
        d.listfile = d.data / "lists" / "news.list"
        d.listfile.write_bytes(d.listfile.read_bytes().replace(b"AUTH=0\r\n", b"AUTH=2\r\n")
                               + crlf(oauth))
        d.token_file = d.data / "oauth" / "news.list.token"
        return d, members

    def start_sign_in(self, d):
        return subprocess.Popen([os.environ["SEND_WINE"], os.environ["SEND_EXE"], "--sign-in",
                                 wine_path(d.listfile)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finish(self, process):
        try:
            out, err = process.communicate(timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return out + err

    def counts(self, provider):
        """The provider's counts, from its admin endpoint."""
        request = urllib.request.Request(f"https://127.0.0.1:{provider.port}/admin/counts",
                                         headers={"X-Admin-Key": ADMIN_KEY})
        context = ssl.create_default_context(cafile=str(self.certs / "ca.pem"))
        with urllib.request.urlopen(request, context=context) as reply:
            return json.loads(reply.read())

    def issued_tokens(self):
        """Every token the provider has handed out, from its state file."""
        found = set()

        def walk(value):
            if isinstance(value, dict):
                for key, inner in value.items():
                    if "token" in key and isinstance(inner, str) and len(inner) > 8:
                        found.add(inner)
                    if isinstance(key, str) and len(key) > 20:
                        found.add(key)
                    walk(inner)
            elif isinstance(value, list):
                for inner in value:
                    walk(inner)
        walk(json.loads(self.state.read_text()))
        return found

    def test_the_browser_sign_in_needs_no_rights(self):
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.environ["SEND_EXE"]],
                                 capture_output=True, text=True, check=True).stdout.lower()
        self.assertIn("dll name: ws2_32.dll", imports)
        self.assertNotIn("httpapi.dll", imports)

    def test_sign_in_then_a_job_logs_in_with_the_kept_sign_in(self):
        # The device code is approved at the first poll; the browser's page at once.
        for flow, mechanism in (("device", "XOAUTH2"), ("browser", "OAUTHBEARER")):
            with self.subTest(flow=flow):
                self.sign_in_then_send(flow, mechanism)

    def sign_in_then_send(self, flow, mechanism):
        root = pathlib.Path(tempfile.mkdtemp(prefix="sign in ", dir=self.tmp.name))
        provider = self.provider(root)
        maildir, record = root / "maildir", root / "auth.jsonl"
        sink = self.peer("smtp-sink.py", "--maildir", str(maildir), "--record", str(record),
                         "--mechanisms", mechanism, "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"))
        d, members = self.data(root, provider, sink.port, flow, mechanism)

        # The window says the outcome and waits for its OK.
        process = self.start_sign_in(d)
        shot = artifact(self, f"send-sign-in-{flow}.png")
        answered = answer_box(self.CAPTION_SIGNED_IN, before=lambda: screenshot(self, shot),
                              process=process)
        said = self.finish(process)
        self.assertTrue(answered, "no window captioned " + self.CAPTION_SIGNED_IN)
        self.assertEqual(process.returncode, 0, said)
        self.assertTrue(shot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n"))
        if flow == "browser":
            self.assertIn(b"Signed in", self.page.read_bytes())

        # Sealed with DPAPI: no token the provider issued is in the file in clear.
        sealed = d.token_file.read_bytes()
        tokens = self.issued_tokens()
        self.assertTrue(tokens)
        for token in tokens:
            self.assertNotIn(token.encode(), sealed)

        result = d.run(timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(d.job()["ERRORS"], "0")
        self.assertEqual(members.received(), {a: 1 for a, _ in self.SIGN_IN_MEMBERS})
        delivered = sorted(m["To"].addresses[0].addr_spec for m in
                           (email.message_from_bytes(x.as_bytes(), policy=email.policy.default)
                            for x in mailbox.Maildir(str(maildir), create=False)))
        self.assertEqual(delivered, sorted(a for a, _ in self.SIGN_IN_MEMBERS))
        logins = [json.loads(line) for line in record.read_text().splitlines()]
        self.assertTrue(logins and all(a["mechanism"] == mechanism and a["ok"] for a in logins))

        # No token in what the programs said or wrote.
        texts = [said, result.stdout, result.stderr, d.log_text()]
        texts += [p.read_bytes().decode("utf-8", "replace")
                  for folder in ("sent", "logs") for p in (d.data / folder).glob("*")]
        for token in self.issued_tokens():
            for text in texts:
                self.assertNotIn(token, text)

    def test_cancel_while_the_provider_waits_ends_with_12_and_keeps_nothing(self):
        root = pathlib.Path(tempfile.mkdtemp(prefix="sign in ", dir=self.tmp.name))
        provider = self.provider(root, "--approve", "manual")
        d, _ = self.data(root, provider, 25)
        process = self.start_sign_in(d)
        try:
            # Cancelled once the program polls: the code is on show, and the worker asleep.
            self.assertTrue(wait_until(lambda: process.poll() is not None or
                                       self.counts(provider)["device_polls"] > 0,
                                       timeout=RUN_TIMEOUT, step=0.2) and process.poll() is None,
                            "the sign-in never polled")
            self.assertTrue(answer_box(self.CAPTION_RUNNING, key="Escape", process=process))
        finally:
            said = self.finish(process)
        self.assertEqual(process.returncode, 12, said)
        self.assertFalse(d.token_file.exists())


if __name__ == "__main__":
    unittest.main()
