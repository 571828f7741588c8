"""End-to-end run of SEND.EXE under Wine: the member table is the SQLite file of the Linux
tests, reached through Wine's odbc32 and the host's unixODBC; the messages go to aiosmtpd on
loopback. The job's files must come out as the Linux program writes them for the same job.
Lists with TLS=1 go through SChannel (Wine's) to tools/smtp-sink.py requiring STARTTLS and
AUTH LOGIN, trusting the test authority of tools/make-test-ca.sh.

Runs inside tools/win/run-under-wine.sh (WINEPREFIX, DISPLAY and SEND_WINE set). SEND_EXE is the
program under test; SEND_POSIX_PROGRAM, when set, is the Linux program for the comparison;
SEND_ARTIFACTS is the folder for the screenshot."""

import email
import email.policy
import mailbox
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (DataDir, Sink, SmtpServer, SqliteMembers, crlf, make_test_ca,  # noqa: E402
                     wait_until)

# Bound of one run of the program, in seconds (Wine's start included).
RUN_TIMEOUT = 180

MEMBERS = [("anna@example.org", "Anna Zoë"), ("bert@example.org", "Bert"),
           ("carl@example.org", "")] + [(f"m{i:02d}@example.org", f"Member {i}") for i in range(20)]


def wine_path(path):
    """The path of a host file as Windows programs under Wine see it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def answer_box(caption, timeout=RUN_TIMEOUT):
    """Waits for a window captioned `caption` (a message box of the program) and presses
    Return in it, as a user would; False when none came."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--name", f"^{caption}$"],
                               capture_output=True, text=True)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
            subprocess.run(["xdotool", "key", "--window", window, "Return"], capture_output=True)
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            return True
        time.sleep(0.2)
    return False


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
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30)
        self.assertEqual(xwd.returncode, 0, xwd.stderr)
        png = subprocess.run(["/usr/bin/convert", "xwd:-", f"png:{target}"], input=xwd.stdout,
                             capture_output=True, timeout=60)
        self.assertEqual(png.returncode, 0, png.stderr)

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
            artifacts = pathlib.Path(os.environ.get("SEND_ARTIFACTS", self.tmp.name))
            artifacts.mkdir(parents=True, exist_ok=True)
            shot = artifacts / "send-dialog.png"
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
            result = d.run(timeout=RUN_TIMEOUT)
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

if __name__ == "__main__":
    unittest.main()
