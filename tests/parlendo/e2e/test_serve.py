"""End-to-end runs of parlendo serve, the one-click unsubscribe service: the real program on a
free loopback port over a data directory whose members live in SQLite (through unixODBC),
asked by curl as a mail provider asks (RFC 8058), by a headless Chromium as a person clicks,
and with the URL of a message that send delivered to aiosmtpd."""

import email
import email.policy
import hashlib
import hmac
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "app", "e2e"))
from harness import DataDir, Sink, SmtpServer, SqliteMembers, free_port, wait_until  # noqa: E402

KEY = "a secret of the list, thirty-two characters or more"
ONE_CLICK = "List-Unsubscribe=One-Click"
INVALID = "This link is not valid"


def token(address, key=KEY):
    return hmac.new(key.encode(), address.encode(), hashlib.sha256).hexdigest()


class ServeBase(unittest.TestCase):
    """A data directory with news.list (LISTID 7) and its members, and parlendo serve on it."""

    list_id = "7"
    members = [("ann@example.org", "Ann"), ("bob@example.org", "Bob"),
               ("cat@example.org", "Cat", 2), ("dan@example.org", "Dan", 1)]
    list_extra = ()
    wait_seconds = 10
    smtp_port = 25

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_serve_")
        self.addCleanup(self.tmp.cleanup)
        self.db = SqliteMembers(self.tmp.name)
        self.db.add(self.members)
        self.port = free_port()
        self.make_data_dir()
        self.start_service()

    def make_data_dir(self):
        target = (f"http://127.0.0.1:{self.port}/unsubscribe?list=[LIST]&email=[EMAIL]"
                  "&token=[TOKEN]")
        self.dir = DataDir(self.tmp.name, self.db.dblink, self.smtp_port, list_id=self.list_id,
                           list_extra=[f"UNSUBSCRIBE={target}", f"UNSUBSCRIBEKEY={KEY}",
                                       *self.list_extra])

    def start_service(self, *extra):
        self.out_path = os.path.join(self.tmp.name, "serve.out")
        self.err_path = os.path.join(self.tmp.name, "serve.err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.service = subprocess.Popen(
                [os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini), "serve", "--listen",
                 f"127.0.0.1:{self.port}", "--wait", str(self.wait_seconds), *extra],
                stdout=out, stderr=err)
        self.addCleanup(self.stop_service)
        self.assertTrue(wait_until(self.listening, timeout=60), self.output())

    def listening(self):
        if self.service.poll() is not None:
            raise AssertionError("parlendo serve ended: " + self.output())
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def stop_service(self):
        if self.service.poll() is None:
            self.service.send_signal(signal.SIGTERM)
            self.service.wait(timeout=60)
            # A stop by systemd is a clean end, with a line saying so.
            self.assertEqual(self.service.returncode, 0, self.output())
            self.assertIn("stopped by SIGTERM", self.output())

    def output(self):
        def read(path):
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        return read(self.out_path) + read(self.err_path)

    def url(self, address, list_id=None, tok=None, path="/unsubscribe"):
        query = {"list": self.list_id if list_id is None else list_id, "email": address,
                 "token": token(address) if tok is None else tok}
        if list_id == "":
            del query["list"]
        return (f"http://127.0.0.1:{self.port}{path}?"
                + urllib.parse.urlencode(query, quote_via=urllib.parse.quote, safe=""))

    def curl(self, url, *args):
        """(status, headers by lower-case name, body) of one request; status 0: no answer."""
        result = subprocess.run(["curl", "-s", "-S", "-D", "-", "--max-time", "60", *args, url],
                                capture_output=True, timeout=90)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        if not lines[0].startswith("HTTP/"):
            return 0, {}, b""
        headers = {k.strip().lower(): v.strip() for k, _, v in
                   (line.partition(":") for line in lines[1:])}
        return int(lines[0].split()[1]), headers, body

    def post(self, url, *args):
        return self.curl(url, "--data-raw", ONE_CLICK, *args)

    def statuses(self):
        with sqlite3.connect(self.db.path) as db:
            return dict(db.execute('SELECT VESK_EMAIL, VESK_STATUS FROM "members"'))


class OneClickTest(ServeBase):
    def test_a_one_click_post_unsubscribes_the_member_and_nobody_else(self):
        status, headers, body = self.post(self.url("ann@example.org"))
        self.assertEqual(status, 200, body)
        self.assertIn(b"Unsubscribed", body)
        self.assertEqual(headers["cache-control"], "no-store")
        self.assertEqual(self.statuses(), {"ann@example.org": 1, "bob@example.org": 0,
                                           "cat@example.org": 2, "dan@example.org": 1})
        line = ("parlendo serve: unsubscribed ann@example.org from list 7 "
                f"({self.dir.data}/lists/news.list): status 1")
        self.assertIn(line, self.dir.log_text())
        self.assertTrue(wait_until(lambda: line.split(": ", 1)[1] in self.output()))
        self.assertNotIn(token("ann@example.org"), self.dir.log_text() + self.output())
        self.assertNotIn(KEY, self.dir.log_text() + self.output())

    def test_a_repeated_post_and_a_member_who_left_or_bounced_change_nothing(self):
        first = self.post(self.url("ann@example.org"))
        before = self.statuses()
        for address in ("ann@example.org", "cat@example.org", "dan@example.org"):
            self.assertEqual(self.post(self.url(address)), first, address)
        self.assertEqual(self.statuses(), before)
        self.assertIn("cat@example.org on list 7", self.dir.log_text())

    def test_a_get_shows_the_page_and_changes_nothing(self):
        for args in ((), ("-I",)):
            status, headers, body = self.curl(self.url("ann@example.org"), *args)
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        status, _, body = self.curl(self.url("ann@example.org"))
        self.assertIn(b"Parlendo News", body)
        self.assertIn(b"ann@example.org", body)
        self.assertIn(b'name="List-Unsubscribe" value="One-Click"', body)
        self.assertEqual(self.statuses()["ann@example.org"], 0)

    def test_forged_tokens_and_strangers_change_nothing_and_tell_nothing(self):
        before = self.statuses()
        forged = [self.url("bob@example.org", tok=token("bob@example.org", KEY + "x")),
                  self.url("nobody@example.org", tok=token("nobody@example.org", KEY + "x")),
                  self.url("bob@example.org", tok=token("ann@example.org")),
                  self.url("bob@example.org", list_id="8"),
                  self.url("bob@example.org", tok="")]
        answers = [self.post(url)[::2] for url in forged]
        self.assertEqual(answers[0][0], 400)
        self.assertIn(INVALID.encode(), answers[0][1])
        self.assertEqual(answers, [answers[0]] * len(forged))
        # A valid token: one answer for a member, a member who left and a stranger.
        stranger = self.post(self.url("nobody@example.org"))
        self.assertEqual(self.post(self.url("dan@example.org")), stranger)
        self.assertEqual(stranger[0], 200)
        self.assertEqual(self.statuses(), before)
        # The pages of a GET differ by the address shown only.
        member_page = self.curl(self.url("bob@example.org"))[2]
        stranger_page = self.curl(self.url("nobody@example.org"))[2]
        self.assertEqual(member_page.replace(b"bob@", b"nobody@"), stranger_page)

    def test_every_stored_form_of_the_member_is_unsubscribed(self):
        self.db.add([("Bob@Example.org", "Bob twice")])
        status, _, _ = self.post(self.url("Bob@Example.org"))
        self.assertEqual(status, 200)
        statuses = self.statuses()
        self.assertEqual((statuses["bob@example.org"], statuses["Bob@Example.org"]), (1, 1))
        self.assertEqual(statuses["ann@example.org"], 0)

    def test_a_multipart_form_works_as_the_urlencoded_one(self):
        status, _, _ = self.curl(self.url("bob@example.org"), "-F", ONE_CLICK)
        self.assertEqual(status, 200)
        self.assertEqual(self.statuses()["bob@example.org"], 1)

    def test_other_methods_paths_and_posts_are_refused(self):
        url = self.url("ann@example.org")
        status, headers, _ = self.curl(url, "-X", "PUT", "--data-raw", ONE_CLICK)
        self.assertEqual((status, headers.get("allow")), (405, "GET, HEAD, POST"))
        self.assertEqual(self.curl(url, "-X", "DELETE")[0], 405)
        for path in ("/", "/unsubscribe/", "/unsubscribe/../etc/passwd", "/index.html"):
            self.assertEqual(self.post(self.url("ann@example.org", path=path))[0], 404, path)
        self.assertEqual(self.curl(url, "-X", "POST")[0], 400)
        self.assertEqual(self.curl(url, "--data-raw", "List-Unsubscribe=Yes")[0], 400)
        self.assertEqual(self.curl(url, "-H", "Content-Type: application/json",
                                   "--data-raw", "{}")[0], 415)
        self.assertEqual(self.statuses()["ann@example.org"], 0)

    def test_oversize_requests_are_refused_and_change_nothing(self):
        url = self.url("ann@example.org")
        body = ONE_CLICK + "&pad=" + "x" * 9000
        self.assertEqual(self.curl(url, "--data-raw", body)[0], 413)
        # A body of no announced length is cut off where it passes the bound.
        self.assertEqual(self.curl(url, "-H", "Transfer-Encoding: chunked", "--data-raw",
                                   body)[0], 0)
        self.assertEqual(self.post(url, "-H", "X-Padding: " + "y" * 20000)[0], 431)
        many = [arg for i in range(70) for arg in ("-H", f"X-Field-{i}: {i}")]
        self.assertEqual(self.post(url, *many)[0], 431)
        self.assertEqual(self.statuses()["ann@example.org"], 0)
        # The service goes on answering.
        self.assertEqual(self.post(url)[0], 200)


class ReturnsStatusTest(ServeBase):
    list_extra = ("[RETURNS]", "UNSUBSCRIBED=5")

    def test_the_status_written_is_the_lists_unsubscribed(self):
        self.assertEqual(self.post(self.url("bob@example.org"))[0], 200)
        self.assertEqual(self.statuses()["bob@example.org"], 5)


class OneListTest(ServeBase):
    """A link without list= is the only list's, and a list send would refuse is not served."""

    def make_data_dir(self):
        super().make_data_dir()
        lists = self.dir.data / "lists"
        (lists / "broken.list").write_bytes(
            (lists / "news.list").read_bytes().replace(b"LISTID=7", b"LISTID=8")
            .replace(b"AUTH=0", b"AUTH=0\r\nTLS=yes"))
        (lists / "nokey.list").write_bytes(b"[LIST]\r\nNAME=No key\r\nLISTID=9\r\n"
                                           b"[DB]\r\nTABLE=members\r\n")

    def test_the_only_list_served_takes_links_without_list(self):
        self.assertIn("broken.list is not served: its settings are not valid", self.output())
        self.assertIn('TLS="yes"', self.output())
        self.assertIn("nokey.list is not served", self.output())
        self.assertEqual(self.post(self.url("ann@example.org", list_id="8"))[0], 400)
        self.assertEqual(self.post(self.url("ann@example.org", list_id=""))[0], 200)
        self.assertEqual(self.statuses()["ann@example.org"], 1)


class StartUpTest(unittest.TestCase):
    def parlendo(self, *args):
        return subprocess.run([os.environ["PARLENDO_PROGRAM"], *args], capture_output=True,
                              text=True, timeout=60)

    def test_a_listen_address_that_is_not_one_is_a_usage_error(self):
        for bad in ("localhost:8058", "127.0.0.1", "::1:8058", "127.0.0.1:0"):
            result = self.parlendo("--ini", "/nonexistent.ini", "serve", "--listen", bad)
            self.assertEqual(result.returncode, 2, bad + result.stderr)
            self.assertIn(f"--listen {bad}: ", result.stderr)

    def test_a_port_taken_ends_with_its_own_code(self):
        with tempfile.TemporaryDirectory(prefix="parlendo_serve_") as tmp:
            db = SqliteMembers(tmp)
            data = DataDir(tmp, db.dblink, 25, list_extra=[f"UNSUBSCRIBEKEY={KEY}"])
            with socket.socket() as taken:
                taken.bind(("127.0.0.1", 0))
                taken.listen()
                port = taken.getsockname()[1]
                result = self.parlendo("--ini", str(data.ini), "serve", "--listen",
                                       f"127.0.0.1:{port}")
            self.assertEqual(result.returncode, 11, result.stderr)
            self.assertIn(f"cannot listen on 127.0.0.1:{port}", result.stderr)
            (data.data / "lists" / "news.list").unlink()
            result = self.parlendo("--ini", str(data.ini), "serve")
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn("no list of", result.stderr)


class BusyTableTest(ServeBase):
    """A table another program holds locked: the change waits for it, within --wait."""

    wait_seconds = 2

    def hold_lock(self, seconds):
        db = sqlite3.connect(self.db.path, isolation_level=None, check_same_thread=False)
        db.execute("BEGIN EXCLUSIVE")
        release = threading.Timer(seconds, lambda: (db.execute("ROLLBACK"), db.close()))
        release.start()
        self.addCleanup(release.join)
        return release

    def test_a_lock_released_within_the_wait_lets_the_change_land(self):
        self.hold_lock(0.5)
        status, _, body = self.post(self.url("ann@example.org"))
        self.assertEqual(status, 200, body)
        self.assertEqual(self.statuses()["ann@example.org"], 1)

    def test_a_lock_held_past_the_wait_is_answered_503_with_retry_after(self):
        release = self.hold_lock(8)
        status, headers, _ = self.post(self.url("bob@example.org"))
        self.assertEqual(status, 503)
        self.assertEqual(headers.get("retry-after"), "120")
        self.assertIn("answered 503", self.output())
        release.join()
        # The provider posts again; whether the change made at the first try has landed or
        # not, the member is unsubscribed once and the answer is the same.
        self.assertEqual(self.post(self.url("bob@example.org"))[0], 200)
        self.assertEqual(self.statuses()["bob@example.org"], 1)


class DuringSendTest(ServeBase):
    """One-click POSTs while send sends the same list: every change lands, and send's own
    counts too."""

    members = [(f"m{i:02d}@example.org", f"M{i}") for i in range(40)]

    def setUp(self):
        self.sink = Sink(delay=0.03)
        self.smtp = SmtpServer(self.sink)
        self.smtp.__enter__()
        self.addCleanup(self.smtp.__exit__, None, None, None)
        self.smtp_port = self.smtp.port
        super().setUp()

    def test_concurrent_posts_during_a_run_all_land(self):
        run = self.dir.start(stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertTrue(wait_until(lambda: self.sink.count_by_recipient(), timeout=60))
        leaving = [address for address, _ in self.members[::4]]
        answers = {}

        def leave(address):
            for _ in range(5):  # as a provider does after a 503
                answers[address] = self.post(self.url(address))[0]
                if answers[address] != 503:
                    return
                time.sleep(0.5)

        threads = [threading.Thread(target=leave, args=(a,)) for a in leaving]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        out, _ = run.communicate(timeout=300)
        self.assertEqual(run.returncode, 0, out)
        self.assertEqual(answers, {a: 200 for a in leaving})
        statuses = self.statuses()
        self.assertEqual({a for a, s in statuses.items() if s == 1}, set(leaving))
        # send's received counts are as many as the messages delivered.
        delivered = self.sink.count_by_recipient()
        self.assertEqual({a: n for a, n in self.db.received().items() if n}, delivered)
        self.assertTrue(all(n == 1 for n in delivered.values()))


class DeliveredMessageTest(ServeBase):
    """The URL of a delivered message's own List-Unsubscribe header, posted as RFC 8058 says."""

    members = [("ann@example.org", "Ann"), ("bob@example.org", "Bob"), ("cat@example.org", "Cat")]

    def test_the_post_to_a_messages_own_url_unsubscribes_its_member_alone(self):
        sink = Sink()
        with SmtpServer(sink) as server:
            news = self.dir.data / "lists" / "news.list"
            news.write_bytes(news.read_bytes().replace(b"PORT=25", f"PORT={server.port}".encode()))
            run = self.dir.run()
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        messages = {rcpts[0]: message for rcpts, message in sink.messages()}
        self.assertEqual(sorted(messages), ["ann@example.org", "bob@example.org",
                                            "cat@example.org"])
        header = str(messages["bob@example.org"]["List-Unsubscribe"])
        url = re.fullmatch(r"<(http://[^>]+)>", header.strip()).group(1)
        self.assertIn("list=7&", url)
        status, _, body = self.curl(url, "-H", "Content-Type: application/x-www-form-urlencoded",
                                    "--data-raw", ONE_CLICK)
        self.assertEqual(status, 200, body)
        self.assertEqual(self.statuses(), {"ann@example.org": 0, "bob@example.org": 1,
                                           "cat@example.org": 0})


class BrowserTest(ServeBase):
    """A person opens the link in a real browser and clicks the page's button."""

    def setUp(self):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError:
            self.skipTest("python3-selenium is not installed")
        if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
            self.skipTest("Debian's chromium and chromium-driver are not installed")
        super().setUp()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    f"--user-data-dir={self.tmp.name}/chromium"):
            options.add_argument(arg)
        try:
            self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                            options=options)
        except Exception as error:  # noqa: BLE001 - any failure to start means no browser here
            self.skipTest(f"headless Chromium cannot run here: {error}")
        self.addCleanup(self.browser.quit)

    def test_the_button_of_the_page_unsubscribes(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions
        from selenium.webdriver.support.ui import WebDriverWait
        self.browser.get(self.url("bob@example.org"))
        self.assertIn("Unsubscribe from Parlendo News", self.browser.title)
        self.assertIn("bob@example.org", self.browser.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(self.statuses()["bob@example.org"], 0)
        self.browser.find_element(By.ID, "unsubscribe").click()
        WebDriverWait(self.browser, 30).until(expected_conditions.title_is("Unsubscribed"))
        self.assertEqual(self.statuses(), {"ann@example.org": 0, "bob@example.org": 1,
                                           "cat@example.org": 2, "dan@example.org": 1})


if __name__ == "__main__":
    unittest.main()
