#!/usr/bin/python3
"""Loopback OAuth 2.0 provider for tests and demos: token, device, authorization and
introspection endpoints over HTTPS, with admin endpoints a test drives.

Usage: oauth-provider.py [--port N] [--tls-cert PEM --tls-key PEM] [--client-id ID]
                         [--client-secret SECRET] [--user NAME] [--scope SCOPE]
                         [--access-ttl SECONDS] [--access-token-length CHARS] [--rotate]
                         [--refresh-delay SECONDS] [--state FILE] [--refresh-token TOKEN ...] [--approve auto|manual]
                         [--interval SECONDS] [--slow-down-step SECONDS] [--device-ttl SECONDS]
                         [--admin-key KEY]

--port 0 (the default) takes a free port; the port in use is printed as the first line of
standard output. Without --tls-cert/--tls-key it speaks plain HTTP. --client-id: requests must
name this client (any is taken without it); --client-secret: requests must also carry it as the
client_secret form field (RFC 6749 section 2.3.1, client_secret_post). Access tokens are issued
for the mailbox --user and live --access-ttl seconds (default 3600); --access-token-length makes
them that many characters long (long ones test long AUTH lines). --rotate hands out a new
refresh token on each refresh and revokes the one used (RFC 6749 section 10.4);
--refresh-delay holds each refresh's answer that long after the renewal is made. --state keeps
every issued token and the counts in a JSON file, read at start when it exists and read again
whenever someone else changes it (so a test may revoke a token by editing it). --refresh-token
adds a refresh token that is valid from the start. --approve: the device flow (RFC 8628)
approves a code after its first poll (auto, the default) or waits for /admin/approve (manual);
--interval is the polling interval it asks for (default 1), raised by --slow-down-step
(default 5) each time a client polls too fast; device codes expire after --device-ttl seconds.

Endpoints, each answering JSON (errors as RFC 6749 section 5.2, with 400 or 401):
  POST /token       grant_type refresh_token, client_credentials, authorization_code (with
                    the PKCE S256 check of code_verifier, RFC 7636) or
                    urn:ietf:params:oauth:grant-type:device_code
  POST /device      RFC 8628 section 3.1: device_code, user_code, verification_uri, ...
  GET  /activate    the page a device flow's user is sent to (informational)
  GET  /authorize   the browser step: redirects (302) to redirect_uri, which must be
                    http://127.0.0.1:PORT/..., with code and state (or error and state)
  POST /introspect  RFC 7662: {"active": true, "username": ..., "sub": ..., "exp": ...}
                    or {"active": false}
Admin endpoints, with the header X-Admin-Key: KEY (refused without --admin-key):
  POST /admin/revoke          revokes every access and refresh token
  POST /admin/revoke-access   revokes the access tokens only (the refresh tokens stay good)
  POST /admin/approve         approves the device code (form user_code or device_code; none:
  POST /admin/deny            every pending one), or denies it (access_denied)
  POST /admin/authorize       decision=approve|deny: what /authorize answers from now on
  POST /admin/issue           issues a refresh and an access token (form scope) and answers
                              them as a token response, for tests that need one to start
  GET  /admin/counts          the counts: refreshes, tokens_issued, failed_introspections, ...
No token, code or secret is ever written to standard output or standard error; the log on
standard error has request paths, outcomes and counts. SIGTERM and SIGINT stop the provider,
and so does the end of the process that started it.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.parse

from peer_process import stop_with_parent

LOCALHOST = "127.0.0.1"
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
# RFC 8628 section 6.1: a user code from an alphabet without vowels and look-alikes.
USER_CODE_ALPHABET = "BCDFGHJKLMNPQRSTVWXZ"
CODE_TTL = 60  # seconds an authorization code can be exchanged
# A request body larger than this is refused; every form here is small.
MAX_BODY = 65536
# How long one connection may take to say something (TLS handshake, request line, body).
CONNECTION_TIMEOUT = 10
COUNT_NAMES = ("refreshes", "refresh_failures", "tokens_issued", "refresh_tokens_issued",
               "client_credentials", "codes_exchanged", "device_starts", "device_polls",
               "introspections", "failed_introspections", "revocations")


class OAuthError(Exception):
    def __init__(self, error, description, status=400):
        super().__init__(error)
        self.error = error
        self.description = description
        self.status = status


def now():
    return time.time()


def new_token(length=43):
    # token_urlsafe(n) yields about 1.3 n characters.
    text = secrets.token_urlsafe(max(32, length))
    while len(text) < length:
        text += secrets.token_urlsafe(32)
    return text[:length]


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def log(text):
    print(f"oauth-provider: {text}", file=sys.stderr, flush=True)


class Provider:
    """Every issued token, code and device authorization, under one lock, optionally mirrored
    in the state file."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.refresh_tokens = {}
        self.access_tokens = {}
        self.codes = {}
        self.devices = {}
        self.counts = {name: 0 for name in COUNT_NAMES}
        self.authorize_decision = "approve"
        self.state_signature = None
        self.port = 0
        if args.state and os.path.exists(args.state):
            self._load_state()
        for token in args.refresh_token:
            self.refresh_tokens[token] = {"user": args.user, "client_id": args.client_id or "",
                                          "scope": args.scope, "revoked": False,
                                          "issued": now()}
        self._save_state()

    # -- the state file -------------------------------------------------------------------------

    def _signature(self):
        try:
            st = os.stat(self.args.state)
        except OSError:
            return None
        return (st.st_ino, st.st_size, st.st_mtime_ns)

    def _load_state(self):
        try:
            with open(self.args.state, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as error:
            log(f"state file not read ({type(error).__name__})")
            return
        self.refresh_tokens = dict(data.get("refresh_tokens", {}))
        self.access_tokens = dict(data.get("access_tokens", {}))
        for name, value in data.get("counts", {}).items():
            if name in self.counts and isinstance(value, int):
                self.counts[name] = value
        self.state_signature = self._signature()

    def refresh_from_state(self):
        """Reads the state file again when someone else wrote it since we did."""
        if self.args.state and self._signature() not in (None, self.state_signature):
            self._load_state()
            log("state file changed outside: read again")

    def _save_state(self):
        if not self.args.state:
            return
        data = {"refresh_tokens": self.refresh_tokens, "access_tokens": self.access_tokens,
                "counts": self.counts}
        temporary = f"{self.args.state}.{os.getpid()}.tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(data, f, indent=1, sort_keys=True)
        os.replace(temporary, self.args.state)
        self.state_signature = self._signature()

    # -- issuing --------------------------------------------------------------------------------

    def _issue(self, client_id, scope, with_refresh):
        access = new_token(self.args.access_token_length)
        self.access_tokens[access] = {"user": self.args.user, "client_id": client_id,
                                      "scope": scope, "exp": now() + self.args.access_ttl,
                                      "issued": now(), "revoked": False}
        self.counts["tokens_issued"] += 1
        reply = {"access_token": access, "token_type": "Bearer",
                 "expires_in": self.args.access_ttl, "scope": scope}
        if with_refresh:
            refresh = new_token()
            self.refresh_tokens[refresh] = {"user": self.args.user, "client_id": client_id,
                                            "scope": scope, "revoked": False, "issued": now()}
            self.counts["refresh_tokens_issued"] += 1
            reply["refresh_token"] = refresh
        return reply

    def check_client(self, form, headers):
        """The client of a request: its client_id, after checking it and, when the provider has
        one, its client_secret sent in the form."""
        client_id = form.get("client_id", "")
        if headers.get("Authorization", "").lower().startswith("basic "):
            raise OAuthError("invalid_client",
                             "this provider takes client credentials in the request body "
                             "(client_secret_post) only", 401)
        if self.args.client_id is not None and client_id != self.args.client_id:
            raise OAuthError("invalid_client", "unknown client_id", 401)
        if self.args.client_secret is not None:
            given = form.get("client_secret")
            if given is None:
                raise OAuthError("invalid_client", "client_secret is required", 401)
            if not hmac.compare_digest(given.encode(), self.args.client_secret.encode()):
                raise OAuthError("invalid_client", "client authentication failed", 401)
        return client_id

    def token(self, form, headers):
        grant = form.get("grant_type")
        if not grant:
            raise OAuthError("invalid_request", "grant_type is missing")
        client_id = self.check_client(form, headers)
        with self.lock:
            self.refresh_from_state()
            try:
                if grant == "refresh_token":
                    reply = self._refresh(form, client_id)
                elif grant == "client_credentials":
                    self.counts["client_credentials"] += 1
                    reply = self._issue(client_id, form.get("scope") or self.args.scope, False)
                elif grant == "authorization_code":
                    reply = self._exchange_code(form, client_id)
                elif grant == DEVICE_GRANT:
                    reply = self._poll_device(form, client_id)
                else:
                    raise OAuthError("unsupported_grant_type", f"grant_type {grant} is not "
                                     "supported")
            finally:
                self._save_state()
        return reply

    def _refresh(self, form, client_id):
        token = form.get("refresh_token")
        if not token:
            raise OAuthError("invalid_request", "refresh_token is missing")
        entry = self.refresh_tokens.get(token)
        other_client = (self.args.client_id is not None
                        and entry is not None and entry.get("client_id", "") != client_id)
        if entry is None or entry.get("revoked") or other_client:
            self.counts["refresh_failures"] += 1
            raise OAuthError("invalid_grant", "the refresh token is invalid, expired or revoked")
        scope = entry.get("scope", self.args.scope)
        reply = self._issue(client_id, scope, self.args.rotate)
        if self.args.rotate:
            entry["revoked"] = True
        self.counts["refreshes"] += 1
        log(f"refresh granted{' (rotated)' if self.args.rotate else ''}, "
            f"refreshes={self.counts['refreshes']}")
        return reply

    def _exchange_code(self, form, client_id):
        code = form.get("code")
        redirect_uri = form.get("redirect_uri")
        verifier = form.get("code_verifier")
        if not code or not redirect_uri:
            raise OAuthError("invalid_request", "code and redirect_uri are required")
        entry = self.codes.get(code)
        if entry is None or entry["used"] or entry["exp"] < now():
            raise OAuthError("invalid_grant", "the authorization code is invalid or used")
        entry["used"] = True  # one exchange only, right or wrong
        if entry["client_id"] != client_id:
            raise OAuthError("invalid_grant", "the code was issued to another client")
        if entry["redirect_uri"] != redirect_uri:
            raise OAuthError("invalid_grant", "redirect_uri differs from the authorization "
                             "request's")
        if not verifier:
            raise OAuthError("invalid_request", "code_verifier is missing")
        if not (43 <= len(verifier) <= 128) or any(
                c not in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
                for c in verifier):
            raise OAuthError("invalid_grant", "code_verifier is not of RFC 7636's form")
        if not hmac.compare_digest(s256(verifier), entry["challenge"]):
            raise OAuthError("invalid_grant", "code_verifier does not match the challenge")
        self.counts["codes_exchanged"] += 1
        log("authorization code exchanged")
        return self._issue(client_id, entry["scope"], True)

    def _poll_device(self, form, client_id):
        device_code = form.get("device_code")
        if not device_code:
            raise OAuthError("invalid_request", "device_code is missing")
        entry = self.devices.get(device_code)
        if entry is None or entry["status"] == "used" or entry["client_id"] != client_id:
            raise OAuthError("invalid_grant", "unknown device_code")
        self.counts["device_polls"] += 1
        moment = time.monotonic()
        last, entry["last_poll"] = entry["last_poll"], moment
        if entry["exp"] < now():
            raise OAuthError("expired_token", "the device code has expired")
        if entry["status"] == "denied":
            entry["status"] = "used"
            raise OAuthError("access_denied", "the user denied the request")
        if last is not None and moment - last < entry["interval"] - 0.05:
            entry["interval"] += self.args.slow_down_step
            raise OAuthError("slow_down", f"poll at most every {entry['interval']} s")
        if entry["status"] == "pending":
            if self.args.approve == "auto":
                entry["status"] = "approved"
            raise OAuthError("authorization_pending", "the user has not yet approved")
        entry["status"] = "used"
        log("device code granted")
        return self._issue(client_id, entry["scope"], True)

    def device(self, form, headers):
        client_id = self.check_client(form, headers)
        device_code = new_token()
        letters = "".join(secrets.choice(USER_CODE_ALPHABET) for _ in range(8))
        user_code = f"{letters[:4]}-{letters[4:]}"
        scheme = "https" if self.args.tls_cert else "http"
        verification = f"{scheme}://{LOCALHOST}:{self.port}/activate"
        with self.lock:
            self.devices[device_code] = {
                "user_code": user_code, "client_id": client_id,
                "scope": form.get("scope") or self.args.scope, "status": "pending",
                "exp": now() + self.args.device_ttl, "interval": self.args.interval,
                "last_poll": None}
            self.counts["device_starts"] += 1
            self._save_state()
        log("device authorization started")
        return {"device_code": device_code, "user_code": user_code,
                "verification_uri": verification,
                "verification_uri_complete": f"{verification}?user_code={user_code}",
                "expires_in": self.args.device_ttl, "interval": self.args.interval}

    def authorize(self, query):
        """The Location of the redirect (or raises OAuthError for a request that must not be
        redirected: RFC 6749 section 4.1.2.1)."""
        client_id = query.get("client_id", "")
        redirect_uri = query.get("redirect_uri", "")
        if self.args.client_id is not None and client_id != self.args.client_id:
            raise OAuthError("invalid_client", "unknown client_id")
        target = urllib.parse.urlsplit(redirect_uri)
        try:
            port = target.port
        except ValueError:
            port = None
        if target.scheme != "http" or target.hostname != LOCALHOST or not port:
            raise OAuthError("invalid_request", "redirect_uri must be http://127.0.0.1:PORT/...")
        state = query.get("state")

        def redirect(params):
            if state is not None:
                params["state"] = state
            glue = "&" if target.query else "?"
            return redirect_uri + glue + urllib.parse.urlencode(params)

        if query.get("response_type") != "code":
            return redirect({"error": "unsupported_response_type"})
        challenge = query.get("code_challenge")
        if not challenge or query.get("code_challenge_method") != "S256":
            return redirect({"error": "invalid_request",
                             "error_description": "PKCE with code_challenge_method=S256 is "
                                                  "required"})
        with self.lock:
            if self.authorize_decision != "approve":
                log("authorization denied")
                return redirect({"error": "access_denied"})
            code = new_token()
            self.codes[code] = {"client_id": client_id, "redirect_uri": redirect_uri,
                                "challenge": challenge, "scope": query.get("scope") or
                                self.args.scope, "exp": now() + CODE_TTL, "used": False}
        log("authorization code issued")
        return redirect({"code": code})

    def introspect(self, form):
        token = form.get("token", "")
        with self.lock:
            self.refresh_from_state()
            self.counts["introspections"] += 1
            entry = self.access_tokens.get(token)
            active = (entry is not None and not entry.get("revoked")
                      and entry.get("exp", 0) > now())
            if not active:
                self.counts["failed_introspections"] += 1
            self._save_state()
            counts = dict(self.counts)
        log(f"introspection: {'active' if active else 'inactive'} "
            f"(failed {counts['failed_introspections']} of {counts['introspections']})")
        if not active:
            return {"active": False}
        return {"active": True, "scope": entry["scope"], "client_id": entry["client_id"],
                "username": entry["user"], "sub": entry["user"], "email": entry["user"],
                "token_type": "Bearer", "exp": int(entry["exp"]),
                "iat": int(entry.get("issued", 0))}

    # -- admin ----------------------------------------------------------------------------------

    def admin(self, name, form):
        with self.lock:
            self.refresh_from_state()
            try:
                return self._admin(name, form)
            finally:
                self._save_state()

    def _admin(self, name, form):
        if name == "revoke" or name == "revoke-access":
            kinds = [self.access_tokens] + ([self.refresh_tokens] if name == "revoke" else [])
            revoked = 0
            for tokens in kinds:
                for entry in tokens.values():
                    if not entry.get("revoked"):
                        entry["revoked"] = True
                        revoked += 1
            self.counts["revocations"] += revoked
            log(f"admin: {name}, {revoked} tokens revoked")
            return {"revoked": revoked}
        if name in ("approve", "deny"):
            wanted_user = form.get("user_code")
            wanted_device = form.get("device_code")
            changed = 0
            for device_code, entry in self.devices.items():
                if entry["status"] != "pending":
                    continue
                if wanted_user and entry["user_code"] != wanted_user:
                    continue
                if wanted_device and device_code != wanted_device:
                    continue
                entry["status"] = "approved" if name == "approve" else "denied"
                changed += 1
            log(f"admin: {name}, {changed} device codes")
            return {"changed": changed}
        if name == "authorize":
            decision = form.get("decision", "")
            if decision not in ("approve", "deny"):
                raise OAuthError("invalid_request", "decision must be approve or deny")
            self.authorize_decision = decision
            return {"decision": decision}
        if name == "issue":
            log("admin: issue")
            return self._issue(self.args.client_id or "", form.get("scope") or self.args.scope,
                               True)
        if name == "counts":
            return dict(self.counts)
        raise OAuthError("not_found", "no such admin endpoint", 404)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "oauth-provider/1"
    protocol_version = "HTTP/1.1"
    provider = None  # set in main

    def setup(self):
        self.request.settimeout(CONNECTION_TIMEOUT)
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass  # each request is logged by log_request below, without its query

    def log_request(self, code="-", size="-"):
        path = urllib.parse.urlsplit(self.path).path
        log(f"{self.command} {path} -> {code}")

    def answer(self, status, body, extra_headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Pragma", "no-cache")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer_error(self, error):
        headers = []
        if error.status == 401:
            headers.append(("WWW-Authenticate", 'Basic realm="oauth-provider"'))
        self.answer(error.status, {"error": error.error, "error_description": error.description},
                    headers)

    def read_form(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise OAuthError("invalid_request", "request body too large")
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.headers.get("Content-Type", "").startswith("application/json"):
            try:
                data = json.loads(body)
                return {str(k): str(v) for k, v in data.items()}
            except (ValueError, AttributeError):
                raise OAuthError("invalid_request", "malformed JSON body") from None
        # RFC 6749 section 3.2: no parameter may be given twice.
        pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
        form = {}
        for name, value in pairs:
            if name in form:
                raise OAuthError("invalid_request", f"{name} is given twice")
            form[name] = value
        return form

    def admin_allowed(self):
        key = self.provider.args.admin_key
        given = self.headers.get("X-Admin-Key", "")
        return key is not None and hmac.compare_digest(given.encode(), key.encode())

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        try:
            form = self.read_form()
            if path == "/token":
                reply = self.provider.token(form, self.headers)
                if form.get("grant_type") == "refresh_token" and self.provider.args.refresh_delay:
                    # The renewal is done (a rotated token revoked its predecessor); only its
                    # answer is late, as from a slow provider.
                    time.sleep(self.provider.args.refresh_delay)
                self.answer(200, reply)
            elif path == "/device":
                self.answer(200, self.provider.device(form, self.headers))
            elif path == "/introspect":
                self.answer(200, self.provider.introspect(form))
            elif path.startswith("/admin/"):
                if not self.admin_allowed():
                    raise OAuthError("unauthorized", "X-Admin-Key is missing or wrong", 401)
                self.answer(200, self.provider.admin(path[len("/admin/"):], form))
            else:
                raise OAuthError("not_found", "no such endpoint", 404)
        except OAuthError as error:
            self.answer_error(error)
        except Exception as error:  # a fault of this provider: say so, and keep serving
            log(f"POST {path}: {type(error).__name__}")
            self.answer_error(OAuthError("server_error", "the provider failed", 500))

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        try:
            if parts.path == "/authorize":
                location = self.provider.authorize(query)
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts.path == "/activate":
                page = (b"<!DOCTYPE html><title>Activate</title><p>This test provider approves "
                        b"device codes by itself or through its admin endpoint.</p>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)
            elif parts.path == "/admin/counts":
                if not self.admin_allowed():
                    raise OAuthError("unauthorized", "X-Admin-Key is missing or wrong", 401)
                self.answer(200, self.provider.admin("counts", {}))
            else:
                raise OAuthError("not_found", "no such endpoint", 404)
        except OAuthError as error:
            self.answer_error(error)
        except Exception as error:
            log(f"GET {parts.path}: {type(error).__name__}")
            self.answer_error(OAuthError("server_error", "the provider failed", 500))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        log(f"connection ended: {type(error).__name__}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--client-id")
    parser.add_argument("--client-secret")
    parser.add_argument("--user", default="sender@example.org")
    parser.add_argument("--scope", default="mail.send")
    parser.add_argument("--access-ttl", type=int, default=3600)
    parser.add_argument("--access-token-length", type=int, default=43)
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--refresh-delay", type=float, default=0)
    parser.add_argument("--state")
    parser.add_argument("--refresh-token", action="append", default=[])
    parser.add_argument("--approve", choices=("auto", "manual"), default="auto")
    parser.add_argument("--interval", type=int, default=1)
    parser.add_argument("--slow-down-step", type=int, default=5)
    parser.add_argument("--device-ttl", type=int, default=300)
    parser.add_argument("--admin-key")
    args = parser.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if not 16 <= args.access_token_length <= 16384:
        parser.error("--access-token-length must be between 16 and 16384")

    provider = Provider(args)
    Handler.provider = provider
    server = Server((LOCALHOST, args.port), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in each connection's thread (Handler.setup), not in accept().
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    provider.port = server.server_address[1]
    print(provider.port, flush=True)

    def on_signal(signum, frame):
        # shutdown() waits for serve_forever, which runs in this very thread: end it elsewhere.
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    stop_with_parent()
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
