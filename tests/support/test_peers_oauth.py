"""Checks of the test peers for OAuth 2.0 logins, with Python's own clients (urllib, smtplib):
tools/oauth-provider.py (refresh with rotation, device flow, authorization code with PKCE,
introspection, admin endpoints), tools/smtp-sink.py's PLAIN, LOGIN, XOAUTH2 and OAUTHBEARER,
and, as root, the private Postfix authenticating through its private Dovecot.

    /usr/bin/python3 -m unittest -v test_peers_oauth      (in tests/support)
"""

import base64
import hashlib
import json
import os
import pathlib
import re
import secrets
import select
import smtplib
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_postfix  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON = "/usr/bin/python3"
PROVIDER = ROOT / "tools" / "oauth-provider.py"
SINK = ROOT / "tools" / "smtp-sink.py"
ADMIN_KEY = "admin-key-for-tests"
CLIENT_ID = "send-tests"
CLIENT_SECRET = "client-secret-for-tests"
USER = "sender@example.org"
PASSWORD = "sender-secret"
START_TIMEOUT = 15

_tmp = None
CERTS = None


def setUpModule():
    global _tmp, CERTS
    _tmp = tempfile.TemporaryDirectory(prefix="send_peers_")
    CERTS = pathlib.Path(_tmp.name) / "ca"
    subprocess.run(["bash", str(ROOT / "tools" / "make-test-ca.sh"), str(CERTS)], check=True)


def tearDownModule():
    _tmp.cleanup()


class Peer:
    """A server script of tools/ on a free loopback port; its standard error goes to a file."""

    def __init__(self, script, *options):
        self.log_path = os.path.join(_tmp.name, f"{script.stem}-{secrets.token_hex(4)}.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([PYTHON, str(script), "--port", "0", *options],
                                            stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
        line = self.process.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError(f"{script.name} did not start:\n{self.log()}")
        self.port = int(line)

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode


class Provider(Peer):
    def __init__(self, *options):
        super().__init__(PROVIDER, "--tls-cert", str(CERTS / "server.pem"), "--tls-key",
                         str(CERTS / "server.key"), "--admin-key", ADMIN_KEY, "--user", USER,
                         *options)
        self.context = ssl.create_default_context(cafile=str(CERTS / "ca.pem"))

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def post(self, path, form=None, admin=False, client=True):
        """(HTTP status, JSON answer) of a form POST; `client` adds the client credentials."""
        form = dict(form or {})
        if client:
            form.setdefault("client_id", CLIENT_ID)
            form.setdefault("client_secret", CLIENT_SECRET)
        headers = {"X-Admin-Key": ADMIN_KEY} if admin else {}
        request = urllib.request.Request(self.url(path), method="POST", headers=headers,
                                         data=urllib.parse.urlencode(form).encode())
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=10) as reply:
                return reply.status, json.load(reply)
        except urllib.error.HTTPError as error:
            with error:
                return error.code, json.load(error)

    def admin(self, name, form=None):
        status, answer = self.post(f"/admin/{name}", form, admin=True, client=False)
        assert status == 200, (name, status, answer)
        return answer

    def issue(self):
        return self.admin("issue")

    def refresh(self, refresh_token):
        return self.post("/token", {"grant_type": "refresh_token",
                                    "refresh_token": refresh_token})

    def introspect(self, token):
        return self.post("/introspect", {"token": token}, client=False)[1]


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def pkce_pair():
    verifier = secrets.token_urlsafe(48)[:64]
    digest = hashlib.sha256(verifier.encode()).digest()
    return verifier, base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def b64(text):
    return base64.b64encode(text.encode() if isinstance(text, str) else text).decode()


def xoauth2(user, token):
    return b64(f"user={user}\x01auth=Bearer {token}\x01\x01")


def oauthbearer(user, token):
    name = user.replace("=", "=3D").replace(",", "=2C")
    return b64(f"n,a={name},\x01host=127.0.0.1\x01port=25\x01auth=Bearer {token}\x01\x01")


class ProviderTest(unittest.TestCase):
    """One provider that rotates refresh tokens, requires client_secret_post and approves
    device codes after their first poll."""

    @classmethod
    def setUpClass(cls):
        cls.state = os.path.join(_tmp.name, "provider-state.json")
        cls.provider = Provider("--client-id", CLIENT_ID, "--client-secret", CLIENT_SECRET,
                                "--rotate", "--state", cls.state, "--interval", "1")
        cls.addClassCleanup(cls.provider.stop)

    def test_refresh_rotates_and_revokes_the_old_token(self):
        first = self.provider.issue()
        before = self.provider.admin("counts")["refreshes"]
        status, reply = self.provider.refresh(first["refresh_token"])
        self.assertEqual(200, status, reply)
        self.assertEqual("Bearer", reply["token_type"])
        self.assertGreater(reply["expires_in"], 0)
        self.assertNotEqual(first["refresh_token"], reply["refresh_token"])
        self.assertEqual(before + 1, self.provider.admin("counts")["refreshes"])
        status, again = self.provider.refresh(first["refresh_token"])
        self.assertEqual((400, "invalid_grant"), (status, again["error"]))
        with open(self.state) as f:
            state = json.load(f)
        self.assertTrue(state["refresh_tokens"][first["refresh_token"]]["revoked"])
        self.assertFalse(state["refresh_tokens"][reply["refresh_token"]]["revoked"])
        status, third = self.provider.refresh(reply["refresh_token"])
        self.assertEqual(200, status, third)

    def test_a_token_revoked_in_the_state_file_is_refused(self):
        tokens = self.provider.issue()
        with open(self.state) as f:
            state = json.load(f)
        state["refresh_tokens"][tokens["refresh_token"]]["revoked"] = True
        with open(self.state + ".new", "w") as f:
            json.dump(state, f)
        os.replace(self.state + ".new", self.state)
        status, reply = self.provider.refresh(tokens["refresh_token"])
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))

    def test_client_secret_post_is_required(self):
        tokens = self.provider.issue()
        form = {"grant_type": "refresh_token", "refresh_token": tokens["refresh_token"],
                "client_id": CLIENT_ID}
        status, reply = self.provider.post("/token", form, client=False)
        self.assertEqual((401, "invalid_client"), (status, reply["error"]))
        form["client_secret"] = "wrong"
        status, reply = self.provider.post("/token", form, client=False)
        self.assertEqual((401, "invalid_client"), (status, reply["error"]))

    def test_client_credentials(self):
        status, reply = self.provider.post("/token", {"grant_type": "client_credentials",
                                                      "scope": "mail.send"})
        self.assertEqual(200, status, reply)
        self.assertNotIn("refresh_token", reply)
        self.assertTrue(self.provider.introspect(reply["access_token"])["active"])

    def test_errors_are_rfc6749_json(self):
        status, reply = self.provider.post("/token", {"grant_type": "password"})
        self.assertEqual((400, "unsupported_grant_type"), (status, reply["error"]))
        status, reply = self.provider.post("/token", {})
        self.assertEqual((400, "invalid_request"), (status, reply["error"]))
        self.assertIn("error_description", reply)

    def test_device_flow_pending_then_granted(self):
        status, start = self.provider.post("/device", {"scope": "mail.send"})
        self.assertEqual(200, status, start)
        for key in ("device_code", "user_code", "verification_uri", "verification_uri_complete",
                    "expires_in", "interval"):
            self.assertIn(key, start)
        self.assertRegex(start["user_code"], r"^[B-Z]{4}-[B-Z]{4}$")
        self.assertEqual(1, start["interval"])
        poll = {"grant_type": "urn:ietf:params:oauth:grant-type:device_code",
                "device_code": start["device_code"]}
        status, reply = self.provider.post("/token", poll)
        self.assertEqual((400, "authorization_pending"), (status, reply["error"]))
        time.sleep(start["interval"] + 0.1)
        status, reply = self.provider.post("/token", poll)
        self.assertEqual(200, status, reply)
        self.assertIn("refresh_token", reply)
        self.assertTrue(self.provider.introspect(reply["access_token"])["active"])
        status, reply = self.provider.post("/token", poll)
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))

    def authorize(self, redirect_uri, challenge, **extra):
        query = {"response_type": "code", "client_id": CLIENT_ID, "redirect_uri": redirect_uri,
                 "scope": "mail.send", "state": "xyz", "code_challenge": challenge,
                 "code_challenge_method": "S256", **extra}
        opener = urllib.request.build_opener(
            NoRedirect, urllib.request.HTTPSHandler(context=self.provider.context))
        try:
            opener.open(self.provider.url("/authorize?" + urllib.parse.urlencode(query)),
                        timeout=10)
        except urllib.error.HTTPError as error:
            with error:
                if error.code != 302:
                    return error.code, None
                location = error.headers["Location"]
            parts = urllib.parse.urlsplit(location)
            return 302, (parts, dict(urllib.parse.parse_qsl(parts.query)))
        self.fail("/authorize answered without redirecting")

    def test_authorization_code_with_pkce(self):
        redirect_uri = "http://127.0.0.1:43210/callback"
        verifier, challenge = pkce_pair()
        status, (where, params) = self.authorize(redirect_uri, challenge)
        self.assertEqual(302, status)
        self.assertEqual(("http", "127.0.0.1:43210", "/callback"),
                         (where.scheme, where.netloc, where.path))
        self.assertEqual("xyz", params["state"])
        exchange = {"grant_type": "authorization_code", "code": params["code"],
                    "redirect_uri": redirect_uri, "code_verifier": verifier}
        status, reply = self.provider.post("/token", exchange)
        self.assertEqual(200, status, reply)
        self.assertIn("refresh_token", reply)
        # A code is good for one exchange.
        status, reply = self.provider.post("/token", exchange)
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))

    def test_authorization_code_checks_verifier_and_redirect_uri(self):
        redirect_uri = "http://127.0.0.1:43210/callback"
        verifier, challenge = pkce_pair()
        _, (_, params) = self.authorize(redirect_uri, challenge)
        status, reply = self.provider.post("/token", {
            "grant_type": "authorization_code", "code": params["code"],
            "redirect_uri": redirect_uri, "code_verifier": pkce_pair()[0]})
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))
        _, (_, params) = self.authorize(redirect_uri, challenge)
        status, reply = self.provider.post("/token", {
            "grant_type": "authorization_code", "code": params["code"],
            "redirect_uri": "http://127.0.0.1:43211/callback", "code_verifier": verifier})
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))
        # Only the loopback address takes the redirect; PKCE is required.
        status, _ = self.authorize("https://example.org/callback", challenge)
        self.assertEqual(400, status)
        _, (_, params) = self.authorize(redirect_uri, challenge, code_challenge_method="plain")
        self.assertEqual("invalid_request", params["error"])
        self.provider.admin("authorize", {"decision": "deny"})
        try:
            _, (_, params) = self.authorize(redirect_uri, challenge)
        finally:
            self.provider.admin("authorize", {"decision": "approve"})
        self.assertEqual(("access_denied", "xyz"), (params["error"], params["state"]))

    def test_introspection_and_revocation(self):
        tokens = self.provider.issue()
        answer = self.provider.introspect(tokens["access_token"])
        self.assertTrue(answer["active"])
        self.assertEqual((USER, USER), (answer["username"], answer["sub"]))
        self.assertGreater(answer["exp"], time.time())
        failed = self.provider.admin("counts")["failed_introspections"]
        self.assertEqual({"active": False}, self.provider.introspect("not-a-token"))
        self.assertEqual(failed + 1, self.provider.admin("counts")["failed_introspections"])
        # Access tokens only: the refresh token still gets a new one.
        self.provider.admin("revoke-access")
        self.assertFalse(self.provider.introspect(tokens["access_token"])["active"])
        status, renewed = self.provider.refresh(tokens["refresh_token"])
        self.assertEqual(200, status, renewed)
        self.assertTrue(self.provider.introspect(renewed["access_token"])["active"])
        # Everything.
        self.provider.admin("revoke")
        self.assertFalse(self.provider.introspect(renewed["access_token"])["active"])
        status, reply = self.provider.refresh(renewed["refresh_token"])
        self.assertEqual((400, "invalid_grant"), (status, reply["error"]))

    def test_admin_endpoints_need_the_key(self):
        request = urllib.request.Request(self.provider.url("/admin/revoke"), method="POST",
                                         data=b"", headers={"X-Admin-Key": "wrong"})
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(request, context=self.provider.context, timeout=10)
        caught.exception.close()
        self.assertEqual(401, caught.exception.code)

    def test_no_secret_in_the_log(self):
        tokens = self.provider.issue()
        self.provider.refresh(tokens["refresh_token"])
        self.provider.introspect(tokens["access_token"])
        log = self.provider.log()
        for secret in (tokens["access_token"], tokens["refresh_token"], CLIENT_SECRET, ADMIN_KEY):
            self.assertNotIn(secret, log)


class ManualProviderTest(unittest.TestCase):
    """A provider whose device codes wait for the admin and expire after 3 s, and whose access
    tokens live 1 s."""

    def setUp(self):
        self.provider = Provider("--approve", "manual", "--interval", "1", "--slow-down-step",
                                 "1", "--device-ttl", "3", "--access-ttl", "1")
        self.addCleanup(self.provider.stop)

    def start(self):
        status, start = self.provider.post("/device", client=False)
        self.assertEqual(200, status, start)
        return start, {"grant_type": "urn:ietf:params:oauth:grant-type:device_code",
                       "device_code": start["device_code"]}

    def poll(self, form):
        return self.provider.post("/token", form, client=False)

    def test_device_codes_wait_for_the_admin(self):
        started = time.monotonic()
        approved, approved_poll = self.start()
        denied, denied_poll = self.start()
        _, expiring_poll = self.start()
        self.assertEqual("authorization_pending", self.poll(approved_poll)[1]["error"])
        # Polled again at once: slow down, and the interval grows by the step (to 2 s).
        self.assertEqual("slow_down", self.poll(approved_poll)[1]["error"])
        self.assertEqual({"changed": 1},
                         self.provider.admin("deny", {"user_code": denied["user_code"]}))
        status, reply = self.poll(denied_poll)
        self.assertEqual((400, "access_denied"), (status, reply["error"]))
        self.assertEqual({"changed": 1},
                         self.provider.admin("approve", {"user_code": approved["user_code"]}))
        time.sleep(2.05)
        status, reply = self.poll(approved_poll)
        self.assertEqual(200, status, reply)
        # Its access token lives one second.
        self.assertTrue(self.provider.introspect(reply["access_token"])["active"])
        time.sleep(max(1.2, 3.1 - (time.monotonic() - started)))
        self.assertFalse(self.provider.introspect(reply["access_token"])["active"])
        # The third code was never approved; now it has expired.
        self.assertEqual("expired_token", self.poll(expiring_poll)[1]["error"])


class SinkTest(unittest.TestCase):
    """The sink with all four mechanisms, bearer tokens checked by the provider."""

    @classmethod
    def setUpClass(cls):
        cls.provider = Provider()
        cls.addClassCleanup(cls.provider.stop)
        cls.record = os.path.join(_tmp.name, "sink-auth.jsonl")
        cls.sink = Peer(SINK, "--mechanisms", "PLAIN,LOGIN,XOAUTH2,OAUTHBEARER", "--user", USER,
                        "--password", PASSWORD, "--introspect",
                        cls.provider.url("/introspect"), "--ca", str(CERTS / "ca.pem"),
                        "--record", cls.record)
        cls.addClassCleanup(cls.sink.stop)

    def connect(self):
        client = smtplib.SMTP("127.0.0.1", self.sink.port, timeout=15)
        self.addCleanup(client.close)
        client.ehlo("client.example.org")
        return client

    def last_record(self):
        with open(self.record) as f:
            return json.loads(f.read().splitlines()[-1])

    def assertAccepted(self, client):
        client.sendmail(USER, ["member@example.org"], b"Subject: t\r\n\r\nbody\r\n")

    def test_ehlo_announces_the_mechanisms(self):
        client = self.connect()
        self.assertEqual({"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"},
                         set(client.esmtp_features["auth"].split()))
        self.assertEqual(530, client.mail(USER)[0])  # AUTH is required

    def test_plain(self):
        client = self.connect()
        self.assertEqual(535, client.docmd("AUTH PLAIN", b64(f"\0{USER}\0wrong"))[0])
        self.assertEqual({"mechanism": "PLAIN", "user": USER, "ok": False,
                          "initial_response": True}, self.last_record())
        client = self.connect()
        self.assertEqual((334, b""), client.docmd("AUTH PLAIN"))
        self.assertEqual(235, client.docmd(b64(f"\0{USER}\0{PASSWORD}"))[0])
        self.assertEqual(("PLAIN", True, False), tuple(self.last_record()[k] for k in (
            "mechanism", "ok", "initial_response")))
        self.assertAccepted(client)

    def test_login(self):
        client = self.connect()
        code, prompt = client.docmd("AUTH LOGIN")
        self.assertEqual((334, b"Username:"), (code, base64.b64decode(prompt)))
        code, prompt = client.docmd(b64(USER))
        self.assertEqual((334, b"Password:"), (code, base64.b64decode(prompt)))
        self.assertEqual(535, client.docmd(b64("wrong"))[0])
        client = self.connect()
        self.assertEqual(334, client.docmd("AUTH LOGIN")[0])
        self.assertEqual(334, client.docmd(b64(USER))[0])
        self.assertEqual(235, client.docmd(b64(PASSWORD))[0])
        self.assertEqual({"mechanism": "LOGIN", "user": USER, "ok": True,
                          "initial_response": False}, self.last_record())

    def test_xoauth2(self):
        token = self.provider.issue()["access_token"]
        client = self.connect()
        self.assertEqual(235, client.docmd("AUTH XOAUTH2", xoauth2(USER, token))[0])
        self.assertAccepted(client)
        self.assertEqual(("XOAUTH2", USER, True), tuple(self.last_record()[k] for k in (
            "mechanism", "user", "ok")))
        # Without an initial response: an empty challenge first.
        client = self.connect()
        self.assertEqual((334, b""), client.docmd("AUTH XOAUTH2"))
        self.assertEqual(235, client.docmd(xoauth2(USER, token))[0])

    def test_xoauth2_refusal(self):
        token = self.provider.issue()["access_token"]
        for user, bad in ((USER, "expired-or-made-up"), ("other@example.org", token)):
            client = self.connect()
            code, challenge = client.docmd("AUTH XOAUTH2", xoauth2(user, bad))
            self.assertEqual(334, code)
            self.assertEqual({"status": "401", "schemes": "bearer", "scope": "mail"},
                             json.loads(base64.b64decode(challenge)))
            self.assertEqual((535, b"5.7.8 Authentication failed"), client.docmd(""))
            self.assertFalse(self.last_record()["ok"])
            self.assertEqual(530, client.mail(USER)[0])

    def test_oauthbearer(self):
        token = self.provider.issue()["access_token"]
        client = self.connect()
        self.assertEqual(235, client.docmd("AUTH OAUTHBEARER", oauthbearer(USER, token))[0])
        self.assertAccepted(client)
        self.assertEqual(("OAUTHBEARER", USER, True), tuple(self.last_record()[k] for k in (
            "mechanism", "user", "ok")))
        self.provider.admin("revoke-access")
        client = self.connect()
        code, challenge = client.docmd("AUTH OAUTHBEARER", oauthbearer(USER, token))
        self.assertEqual(334, code)
        self.assertEqual({"status": "invalid_token"}, json.loads(base64.b64decode(challenge)))
        self.assertEqual((535, b"5.7.8 Authentication failed"), client.docmd(b64("\x01")))

    def test_no_secret_in_the_record_or_log(self):
        token = self.provider.issue()["access_token"]
        client = self.connect()
        client.docmd("AUTH XOAUTH2", xoauth2(USER, token))
        with open(self.record) as f:
            record = f.read()
        for secret in (token, PASSWORD):
            self.assertNotIn(secret, record)
            self.assertNotIn(secret, self.sink.log())


class SinkOptionsTest(unittest.TestCase):
    """LOGIN with other prompts, a long initial response against a fixed token, and a server
    that closes the connection after every second message."""

    LONG_TOKEN = "t" * 3000

    @classmethod
    def setUpClass(cls):
        cls.sink = Peer(SINK, "--mechanisms", "LOGIN,XOAUTH2", "--user", USER, "--password",
                        PASSWORD, "--login-prompts", "User Name,Password", "--token",
                        cls.LONG_TOKEN, "--drop-every", "2")
        cls.addClassCleanup(cls.sink.stop)

    def connect(self):
        client = smtplib.SMTP("127.0.0.1", self.sink.port, timeout=15)
        self.addCleanup(client.close)
        client.ehlo("client.example.org")
        return client

    def test_login_prompts(self):
        client = self.connect()
        code, prompt = client.docmd("AUTH LOGIN")
        self.assertEqual((334, b"User Name"), (code, base64.b64decode(prompt)))
        code, prompt = client.docmd(b64(USER))
        self.assertEqual((334, b"Password"), (code, base64.b64decode(prompt)))
        self.assertEqual(235, client.docmd(b64(PASSWORD))[0])

    def test_long_initial_response(self):
        client = self.connect()
        line = xoauth2(USER, self.LONG_TOKEN)
        self.assertGreater(len(line), 4000)
        self.assertEqual(235, client.docmd("AUTH XOAUTH2", line)[0])
        # Other commands keep their limit.
        self.assertEqual(500, client.docmd("NOOP", "x" * 600)[0])

    def test_drop_every_second_message(self):
        client = self.connect()
        client.login(USER, PASSWORD)
        message = b"Subject: t\r\n\r\nbody\r\n"
        client.sendmail(USER, ["a@example.org"], message)
        client.sendmail(USER, ["b@example.org"], message)  # accepted, then the server closes
        with self.assertRaises(smtplib.SMTPServerDisconnected):
            client.noop()


SKIP_POSTFIX = private_postfix.unavailable()


@unittest.skipIf(SKIP_POSTFIX, SKIP_POSTFIX)
class DovecotPlainTest(unittest.TestCase):
    """Debian's default: auth_mechanisms = plain."""

    @classmethod
    def setUpClass(cls):
        cls.mta = private_postfix.PrivatePostfix(sasl="plain", sasl_user=(USER, PASSWORD),
                                                 require_auth=True)
        cls.addClassCleanup(cls.mta.stop)
        cls.mta.start()

    def connect(self):
        client = smtplib.SMTP("127.0.0.1", self.mta.port, timeout=30)
        self.addCleanup(client.close)
        client.ehlo("client.test.example")
        return client

    def test_auth_plain(self):
        client = self.connect()
        self.assertEqual("PLAIN", client.esmtp_features["auth"].strip())
        code, _ = client.docmd("AUTH PLAIN", b64(f"\0{USER}\0wrong"))
        self.assertEqual(535, code)
        code, _ = client.docmd("AUTH PLAIN", b64(f"\0{USER}\0{PASSWORD}"))
        self.assertEqual(235, code)
        start = self.mta.log_size()
        client.sendmail(USER, ["member@example.org"], b"Subject: t\r\n\r\nbody\r\n")
        client.quit()
        self.assertTrue(self.mta.wait_for_queue())
        logged = f"sasl_method=PLAIN, sasl_username={USER}"
        self.assertIn(logged, self.mta.log_with(logged, since=start))
        self.assertEqual(1, len(self.mta.inbox()))
        self.assertNotIn(PASSWORD, self.mta.dovecot_log() + self.mta.log())

    def test_auth_is_required(self):
        client = self.connect()
        with self.assertRaises(smtplib.SMTPRecipientsRefused):
            client.sendmail(USER, ["member@example.org"], b"Subject: t\r\n\r\nbody\r\n")


@unittest.skipIf(SKIP_POSTFIX, SKIP_POSTFIX)
class DovecotOAuthTest(unittest.TestCase):
    """auth_mechanisms = plain xoauth2 oauthbearer, the tokens checked by Dovecot's oauth2 passdb
    at the provider's introspection endpoint."""

    @classmethod
    def setUpClass(cls):
        cls.provider = Provider()
        cls.addClassCleanup(cls.provider.stop)
        cls.mta = private_postfix.PrivatePostfix(
            sasl="oauth2", sasl_user=(USER, PASSWORD), require_auth=True,
            introspection_url=cls.provider.url("/introspect"),
            introspection_ca=str(CERTS / "ca.pem"))
        cls.addClassCleanup(cls.mta.stop)
        cls.mta.start()

    def connect(self):
        client = smtplib.SMTP("127.0.0.1", self.mta.port, timeout=30)
        self.addCleanup(client.close)
        client.ehlo("client.test.example")
        return client

    def send(self, client, mechanism):
        start = self.mta.log_size()
        client.sendmail(USER, ["member@example.org"], b"Subject: t\r\n\r\nbody\r\n")
        client.quit()
        self.assertTrue(self.mta.wait_for_queue())
        logged = f"sasl_method={mechanism}, sasl_username={USER}"
        self.assertIn(logged, self.mta.log_with(logged, since=start))

    def test_mechanisms(self):
        client = self.connect()
        self.assertEqual({"PLAIN", "XOAUTH2", "OAUTHBEARER"},
                         set(client.esmtp_features["auth"].split()))

    def test_xoauth2(self):
        token = self.provider.issue()["access_token"]
        client = self.connect()
        self.assertEqual(235, client.docmd("AUTH XOAUTH2", xoauth2(USER, token))[0])
        self.send(client, "XOAUTH2")

    def test_oauthbearer(self):
        token = self.provider.issue()["access_token"]
        client = self.connect()
        self.assertEqual(235, client.docmd("AUTH OAUTHBEARER", oauthbearer(USER, token))[0])
        self.send(client, "OAUTHBEARER")

    def test_plain_still_works(self):
        client = self.connect()
        self.assertEqual(235, client.docmd("AUTH PLAIN", b64(f"\0{USER}\0{PASSWORD}"))[0])
        self.send(client, "PLAIN")

    def test_refused_tokens(self):
        failed = self.provider.admin("counts")["failed_introspections"]
        client = self.connect()
        code, challenge = client.docmd("AUTH XOAUTH2", xoauth2(USER, "made-up"))
        self.assertEqual(334, code)
        self.assertEqual("401", json.loads(base64.b64decode(challenge))["status"])
        self.assertEqual(535, client.docmd("")[0])
        code, challenge = client.docmd("AUTH OAUTHBEARER", oauthbearer(USER, "made-up"))
        self.assertEqual(334, code)
        self.assertEqual("invalid_token", json.loads(base64.b64decode(challenge))["status"])
        self.assertEqual(535, client.docmd(b64("\x01"))[0])
        self.assertEqual(failed + 2, self.provider.admin("counts")["failed_introspections"])
        # A good token of another user is refused too.
        token = self.provider.issue()["access_token"]
        code, _ = client.docmd("AUTH XOAUTH2", xoauth2("other@example.org", token))
        self.assertEqual(334, code)
        self.assertEqual(535, client.docmd("")[0])
        self.assertTrue(re.search(r"did not match", self.mta.dovecot_log()))
        self.assertNotIn(token, self.mta.dovecot_log() + self.mta.log())


if __name__ == "__main__":
    unittest.main()
