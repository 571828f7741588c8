"""End-to-end logins of the send program: PLAIN and LOGIN with a password, and the OAuth 2.0
sign-in (device code and browser) with XOAUTH2 and OAUTHBEARER against the local provider and a
test server that checks every token at the provider."""

import copy
import json
import os
import pathlib
import re
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from harness import DataDir, SqliteMembers, make_test_ca, wait_until

ROOT = pathlib.Path(__file__).resolve().parents[3]
PYTHON = "/usr/bin/python3"
ADMIN_KEY = "admin-key-for-tests"
CLIENT_ID = "send-tests"
MAILBOX = "news@example.org"
MEMBERS = [(f"m{i:02}@example.org", f"Member {i}") for i in range(20)]


class Peer:
    """A tool of tools/ on a free port, printed as its first line; stopped at the end."""

    def __init__(self, script, *options):
        self.process = subprocess.Popen([PYTHON, str(ROOT / "tools" / script), "--port", "0",
                                         *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class LoginTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.certs = make_test_ca(self.root / "certs")
        self.peers = []
        self.addCleanup(self.tmp.cleanup)
        self.addCleanup(lambda: [p.stop() for p in self.peers])

    def peer(self, script, *options):
        peer = Peer(script, *options)
        self.peers.append(peer)
        return peer

    def provider(self, *options):
        self.state = self.root / "provider.json"
        return self.peer("oauth-provider.py", "--tls-cert", str(self.certs / "server.pem"),
                         "--tls-key", str(self.certs / "server.key"), "--client-id", CLIENT_ID,
                         "--user", MAILBOX, "--admin-key", ADMIN_KEY, "--state", str(self.state),
                         *options)

    def sink(self, *options):
        self.record = self.root / "auth.jsonl"
        self.maildir = self.root / "maildir"
        return self.peer("smtp-sink.py", "--maildir", str(self.maildir), "--record",
                         str(self.record), *options)

    def data(self, smtp_port, smtp_extra, oauth=None):
        members = SqliteMembers(self.root)
        members.add(MEMBERS)
        extra = [f"USER={MAILBOX}"] + smtp_extra
        data = DataDir(self.root, members.dblink, smtp_port, smtp_extra=extra)
        listfile = data.data / "lists" / "news.list"
        text = listfile.read_bytes().replace(b"AUTH=0\r\n", b"AUTH=2\r\n")
        if oauth is not None:
            text += "".join(line + "\r\n" for line in ["[OAUTH]"] + oauth).encode()
        listfile.write_bytes(text)
        data.members = members
        return data

    def oauth_keys(self, provider, flow):
        base = f"https://127.0.0.1:{provider.port}"
        return [f"TOKENURL={base}/token", f"CLIENTID={CLIENT_ID}", "SCOPE=mail.send offline_access",
                f"TLSCAFILE={self.certs / 'ca.pem'}",
                f"DEVICEURL={base}/device" if flow == "device" else f"AUTHURL={base}/authorize"]

    def admin(self, provider, path, form=None):
        request = urllib.request.Request(
            f"https://127.0.0.1:{provider.port}/admin/{path}",
            data=None if form is None else urllib.parse.urlencode(form).encode(),
            headers={"X-Admin-Key": ADMIN_KEY}, method="POST" if form is not None else "GET")
        context = __import__("ssl").create_default_context(cafile=str(self.certs / "ca.pem"))
        with urllib.request.urlopen(request, context=context) as reply:
            return json.loads(reply.read() or b"{}")

    def mechanisms_used(self):
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def delivered(self):
        """Messages stored per recipient."""
        counts = {}
        for path in (self.maildir / "new").iterdir():
            for line in path.read_bytes().decode("utf-8", "replace").splitlines():
                if line.startswith("To:"):
                    address = re.search(r"<([^>]+)>", line).group(1)
                    counts[address] = counts.get(address, 0) + 1
        return counts

    def secrets(self):
        """Every token the provider ever issued."""
        state = json.loads(self.state.read_text())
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
        walk(state)
        return found

    def assert_no_secret(self, data, *outputs):
        texts = list(outputs) + [data.log_text()]
        for folder in ("outbox", "sent", "logs"):
            for path in (data.data / folder).glob("*"):
                texts.append(path.read_bytes().decode("utf-8", "replace"))
        secrets = self.secrets()
        self.assertTrue(secrets)
        for text in texts:
            for secret in secrets:
                self.assertNotIn(secret, text)

    def sign_in(self, data, flow):
        listfile = data.data / "lists" / "news.list"
        command = [os.environ["SEND_PROGRAM"], "--ini", str(data.ini), "--sign-in", str(listfile)]
        if flow == "device":
            return subprocess.run(command, capture_output=True, text=True, timeout=60)
        # The browser step: the address the program prints is opened as a browser would,
        # following the provider's redirect to the program's loopback listener.
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env={**os.environ, "DISPLAY": "", "WAYLAND_DISPLAY": ""})
        url = None
        lines = []
        for line in process.stdout:
            lines.append(line)
            if line.startswith("https://"):
                url = line.strip()
                break
        self.assertIsNotNone(url, "".join(lines))
        # A redirect of another sign-in (its state differs) reaches the listener first: it is
        # answered, says it was not kept, and the sign-in waits on for its own.
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
        foreign = query["redirect_uri"][0] + "?code=stolen&state=not-this-one"
        with urllib.request.urlopen(foreign, timeout=30) as page:
            text = page.read()
        self.assertIn(b"does not belong to the sign-in", text)
        self.assertNotIn(b"Signed in", text)
        context = __import__("ssl").create_default_context(cafile=str(self.certs / "ca.pem"))
        with urllib.request.urlopen(url, context=context) as page:
            self.assertIn(b"Signed in", page.read())
        out, err = process.communicate(timeout=30)
        return subprocess.CompletedProcess(command, process.returncode, "".join(lines) + out, err)

    # -- password logins -------------------------------------------------------------------

    def password_run(self, mechanisms, prompts):
        sink = self.sink("--user", MAILBOX, "--password", "pa55 word", "--mechanisms", mechanisms,
                         "--login-prompts", prompts)
        data = self.data(sink.port, ["PASS=cGE1NSB3b3Jk"])
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(data.job()["ERRORS"], "0")
        self.assertEqual(self.delivered(), {address: 1 for address, _ in MEMBERS})
        used = self.mechanisms_used()
        self.assertTrue(used and all(a["mechanism"] == mechanisms and a["ok"] for a in used))

    def test_password_on_a_server_that_offers_only_plain(self):
        self.password_run("PLAIN", "Username:,Password:")

    def test_password_with_login_prompts_worded_otherwise(self):
        self.password_run("LOGIN", "User Name,Password")

    # -- OAuth -------------------------------------------------------------------------------

    def run_signed_in(self, flow, mechanism):
        # Access tokens live 2 seconds and the server drops the connection every 4 messages:
        # logins on new connections meet expired tokens during the run.
        provider = self.provider("--rotate", "--access-ttl", "2")
        sink = self.sink("--mechanisms", "XOAUTH2,OAUTHBEARER", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"), "--drop-every", "4", "--delay", "0.15")
        data = self.data(sink.port, [f"MECHANISM={mechanism}"], self.oauth_keys(provider, flow))
        signed = self.sign_in(data, flow)
        self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)
        token_file = data.data / "oauth" / "news.list.token"
        self.assertEqual(token_file.stat().st_mode & 0o777, 0o600)
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(data.job()["ERRORS"], "0")
        self.assertEqual(self.delivered(), {address: 1 for address, _ in MEMBERS})
        used = self.mechanisms_used()
        self.assertTrue(used and all(a["mechanism"] == mechanism for a in used))
        self.assertGreater(self.admin(provider, "counts")["refreshes"], 1)
        self.assert_no_secret(data, signed.stdout, signed.stderr, result.stdout, result.stderr)
        return provider, sink, data

    def test_a_sign_in_store_open_to_others_is_warned_about_once(self):
        provider = self.provider()
        sink = self.sink("--mechanisms", "XOAUTH2", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"))
        data = self.data(sink.port, ["MECHANISM=XOAUTH2"], self.oauth_keys(provider, "device"))
        signed = self.sign_in(data, "device")
        self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)
        folder = data.data / "oauth"
        token_file = folder / "news.list.token"
        folder.chmod(0o755)
        token_file.chmod(0o644)
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        log = data.log_text()
        for path in (folder, token_file):
            self.assertEqual(log.count(f"Warning: the list's sign-in store {path} is open to "
                                       "other users; chmod go= it"), 1, log)

    def test_a_device_code_ends_at_its_expiry_whatever_interval_the_provider_names(self):
        provider = self.provider("--approve", "manual", "--interval", "100000", "--device-ttl",
                                 "2")
        data = self.data(25, [], self.oauth_keys(provider, "device"))
        started = time.monotonic()
        signed = self.sign_in(data, "device")
        self.assertEqual(signed.returncode, 12, signed.stdout + signed.stderr)
        self.assertIn("not completed in time", signed.stderr)
        self.assertLess(time.monotonic() - started, 20)

    def test_device_sign_in_then_xoauth2_with_tokens_expiring_during_the_run(self):
        provider, _, data = self.run_signed_in("device", "XOAUTH2")
        # The refresh token rotated many times in that run; the next job starts from the last.
        data.job_id = "18"
        data.write_job()
        data.write_message()
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.delivered(), {address: 2 for address, _ in MEMBERS})
        self.assert_no_secret(data, result.stdout, result.stderr)

    def test_access_tokens_revoked_at_the_server_during_the_run_are_renewed(self):
        provider = self.provider()
        sink = self.sink("--mechanisms", "XOAUTH2", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"), "--drop-every", "3", "--delay", "0.1")
        data = self.data(sink.port, [], self.oauth_keys(provider, "device"))
        self.assertEqual(self.sign_in(data, "device").returncode, 0)
        run = data.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: self.maildir.exists() and len(list((self.maildir / "new").iterdir())) >= 5)
        self.admin(provider, "revoke-access", {})
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, out + err)
        self.assertEqual(data.job()["ERRORS"], "0")
        self.assertEqual(self.delivered(), {address: 1 for address, _ in MEMBERS})
        self.assertIn(False, [a["ok"] for a in self.mechanisms_used()])  # a refused token

    def test_two_jobs_of_a_list_renew_a_rotating_sign_in_together(self):
        """Two runs of one list at once, with access tokens that expire during the runs and a
        provider that hands out a new refresh token at every renewal: the runs take turns
        with the sign-in, so neither renews with a token the other spent."""
        provider = self.provider("--rotate", "--access-ttl", "1")
        sink = self.sink("--mechanisms", "XOAUTH2", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"), "--drop-every", "2", "--delay", "0.1")
        first = self.data(sink.port, [], self.oauth_keys(provider, "device"))
        self.assertEqual(self.sign_in(first, "device").returncode, 0)
        second = copy.copy(first)
        second.job_id = "18"
        second.write_job()
        second.write_message()
        runs = [d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for d in (first, second)]
        for run in runs:
            out, err = run.communicate(timeout=180)
            self.assertEqual(run.returncode, 0, out + err)
        self.assertEqual(self.delivered(), {address: 2 for address, _ in MEMBERS})
        self.assertGreater(self.admin(provider, "counts")["refreshes"], 2)

    def test_a_stop_during_a_renewal_keeps_the_rotated_token(self):
        """A run told to stop while the provider's answer to a renewal is on its way: the
        provider has already revoked the old refresh token, so the run waits for the answer
        and keeps the new one before it stops, and the next run needs no new sign-in."""
        # Access tokens outlive the late answer (3 s) by 3 s.
        provider = self.provider("--rotate", "--access-ttl", "6", "--refresh-delay", "3")
        sink = self.sink("--mechanisms", "XOAUTH2", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"))
        data = self.data(sink.port, [], self.oauth_keys(provider, "device"))
        self.assertEqual(self.sign_in(data, "device").returncode, 0)
        time.sleep(6.5)  # the access token of the sign-in has expired: the run renews first
        run = data.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: self.admin(provider, "counts")["refreshes"] >= 1)
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate(timeout=60)
        self.assertNotEqual(run.returncode, 12, out + err)

        data.job_id = "18"
        data.write_job()
        data.write_message()
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(set(self.delivered()), {address for address, _ in MEMBERS})
        self.assertEqual(self.admin(provider, "counts")["refresh_failures"], 0)
        self.assert_no_secret(data, out, err, result.stdout, result.stderr)

    def test_browser_sign_in_then_oauthbearer(self):
        self.run_signed_in("browser", "OAUTHBEARER")

    def test_revoked_sign_in_stops_the_run_and_the_job_resumes_after_signing_in_again(self):
        provider = self.provider("--rotate")
        sink = self.sink("--mechanisms", "XOAUTH2", "--introspect",
                         f"https://127.0.0.1:{provider.port}/introspect", "--ca",
                         str(self.certs / "ca.pem"))
        data = self.data(sink.port, [], self.oauth_keys(provider, "device"))
        self.assertEqual(self.sign_in(data, "device").returncode, 0)
        self.admin(provider, "revoke", {})
        result = data.run("--plain")
        self.assertEqual(result.returncode, 12, result.stdout + result.stderr)
        self.assertIn("--sign-in", result.stderr)
        self.assertTrue(data.job_path.exists())
        self.assertTrue(all(line.startswith("0 ") for line in data.status_lines("outbox")))
        self.assertEqual(data.job("outbox").get("ERRORS", "0"), "0")

        self.assertEqual(self.sign_in(data, "device").returncode, 0)
        result = data.run("--plain")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.delivered(), {address: 1 for address, _ in MEMBERS})
        self.assert_no_secret(data, result.stdout, result.stderr)

    def test_a_token_store_in_place_of_a_link_is_refused_and_its_target_untouched(self):
        provider = self.provider()
        data = self.data(25, [], self.oauth_keys(provider, "device"))
        target = self.root / "elsewhere.txt"
        target.write_text("keep me")
        (data.data / "oauth").mkdir(mode=0o700)
        (data.data / "oauth" / "news.list.token").symlink_to(target)
        signed = self.sign_in(data, "device")
        self.assertEqual(signed.returncode, 12, signed.stdout + signed.stderr)
        self.assertEqual(target.read_text(), "keep me")

    def test_a_provider_that_cannot_be_reached_counts_as_a_failed_connection(self):
        sink = self.sink("--mechanisms", "XOAUTH2", "--token", "never-used", "--user", MAILBOX)
        closed = Peer("smtp-sink.py")  # a port that is certainly not an HTTPS endpoint
        closed.stop()
        keys = [f"TOKENURL=https://127.0.0.1:{closed.port}/token", f"CLIENTID={CLIENT_ID}",
                "GRANT=client_credentials"]
        data = self.data(sink.port, [], keys)
        result = data.run("--plain")
        self.assertEqual(result.returncode, 11, result.stdout + result.stderr)
        self.assertIn("no access token could be had 3 times", result.stderr)
        self.assertTrue(data.job_path.exists())


if __name__ == "__main__":
    unittest.main()
