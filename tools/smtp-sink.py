#!/usr/bin/python3
"""Loopback SMTP server for tests and demos: stores every message it accepts in a Maildir.

Usage: smtp-sink.py [--port N] [--maildir DIR] [--user U --password P] [--delay SECONDS]
                    [--refuse ADDRESS ...]
                    [--tls-cert PEM --tls-key PEM (--starttls | --implicit-tls)]
                    [--mechanisms LIST] [--login-prompts "USER PROMPT,PASSWORD PROMPT"]
                    [--introspect URL [--ca PEM] | --token TOKEN] [--scope SCOPE]
                    [--record FILE] [--drop-every N]

--port 0 (the default) takes a free port; the port in use is printed as the first line of
standard output. --user/--password enable AUTH LOGIN (also without TLS) and require it.
--delay waits that long before answering the end of each message. --refuse answers RCPT TO
for that address with 550, every time. --starttls offers STARTTLS (RFC 3207) and requires
it before anything but EHLO, NOOP and QUIT, and before AUTH; --implicit-tls speaks TLS from the
first byte (port 465 style); both serve the certificate chain --tls-cert with its key
--tls-key. SIGTERM and SIGINT stop the server cleanly, and so does the end of the process that
started it.

--mechanisms: the SASL mechanisms announced and accepted, a comma list of PLAIN (RFC 4616),
LOGIN, XOAUTH2 and OAUTHBEARER (RFC 7628); default LOGIN. PLAIN and LOGIN check --user and
--password; LOGIN's two prompts are --login-prompts (default "Username:,Password:").
XOAUTH2 and OAUTHBEARER check the bearer token: with --introspect by POSTing it to that OAuth
introspection endpoint (RFC 7662; --ca names the authority of its certificate), where the
token must be active and issued for the user the client names; with --token the token must be
that one and the user --user. A refused token is answered as Dovecot answers it: XOAUTH2 with
"334 " and the base64 of {"status":"401","schemes":"bearer","scope":SCOPE} (SCOPE is --scope,
default "mail"), OAUTHBEARER with "334 " and the base64 of {"status":"invalid_token"}; after
the client's reply to that (an empty line, or ^A for OAUTHBEARER) comes "535 5.7.8
Authentication failed". An AUTH line may be 12,288 octets long (RFC 4954 section 4), so long
tokens fit into an initial response; every other command keeps aiosmtpd's limits.

--record appends one JSON line per AUTH attempt to FILE: {"mechanism", "user", "ok",
"initial_response"}; no password or token is written anywhere. --drop-every N closes the
connection after the reply to every Nth accepted message.
"""

import argparse
import asyncio
import base64
import binascii
import collections
import json
import mailbox
import os
import re
import signal
import ssl
import sys
import urllib.parse
import urllib.request
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword, syntax

from peer_process import stop_with_parent

LOCALHOST = "127.0.0.1"
MECHANISMS = ("PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER")
# RFC 4954 section 4: an AUTH command line (with its initial response) may be this long.
AUTH_LINE_LIMIT = 12288
INTROSPECTION_TIMEOUT = 10
FAILED = "535 5.7.8 Authentication failed"


class AuthConfig:
    """What the server accepts and where it writes down each attempt."""

    def __init__(self, args, mechanisms):
        self.user = args.user
        self.password = args.password or ""
        self.mechanisms = mechanisms
        self.prompts = tuple(args.login_prompts.split(",", 1))
        self.introspect = args.introspect
        self.token = args.token
        self.scope = args.scope
        self.record = args.record
        self.ca_context = None
        if args.introspect and args.introspect.startswith("https:"):
            self.ca_context = ssl.create_default_context(cafile=args.ca)

    def check_password(self, user, password):
        return (self.user is not None and user == self.user.encode("utf-8")
                and password == self.password.encode("utf-8"))

    def check_bearer(self, user, token):
        """Whether the token is good for the user (None: take the token's own user); blocks
        while it asks the introspection endpoint."""
        if self.introspect:
            body = urllib.parse.urlencode({"token": token,
                                           "token_type_hint": "access_token"}).encode()
            request = urllib.request.Request(self.introspect, data=body, method="POST", headers={
                "Content-Type": "application/x-www-form-urlencoded",
                "Accept": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=INTROSPECTION_TIMEOUT,
                                            context=self.ca_context) as reply:
                    answer = json.load(reply)
            except Exception as error:  # any failure to ask refuses the token
                print(f"smtp-sink: introspection failed ({type(error).__name__})",
                      file=sys.stderr, flush=True)
                return False
            if not isinstance(answer, dict) or answer.get("active") is not True:
                return False
            owner = answer.get("username") or answer.get("sub")
            return isinstance(owner, str) and (user is None or owner == user)
        if self.token is not None:
            return token == self.token and (user is None or user == self.user)
        return False

    def write_record(self, mechanism, user, ok, initial):
        if not self.record:
            return
        if isinstance(user, bytes):
            user = user.decode("utf-8", "replace")
        line = json.dumps({"mechanism": mechanism, "user": user, "ok": ok,
                           "initial_response": initial})
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def error_json(fields):
    """The JSON of a bearer token's refusal, written as compactly as Dovecot writes it."""
    return json.dumps(fields, separators=(",", ":"))


def _decode_saslname(text):
    """RFC 5801's saslname: "=2C" stands for "," and "=3D" for "="; any other "=" is an error
    (None)."""
    if re.search(r"=(?!2C|3D)", text):
        return None
    return re.sub(r"=(2C|3D)", lambda m: "," if m.group(1) == "2C" else "=", text)


def parse_xoauth2(data):
    """(user, token) of "user=U^Aauth=Bearer T^A^A", or None."""
    text = data.decode("utf-8", "replace")
    fields = text.split("\x01")
    if len(fields) != 4 or fields[2:] != ["", ""]:
        return None
    if not fields[0].startswith("user=") or not fields[1][:12].lower() == "auth=bearer ":
        return None
    user, token = fields[0][5:], fields[1][12:].strip()
    return (user, token) if user and token else None


def parse_oauthbearer(data):
    """(user or None, token) of RFC 7628's "n,a=U,^A...auth=Bearer T^A^A", or None."""
    text = data.decode("utf-8", "replace")
    header, separator, rest = text.partition("\x01")
    if not separator or not rest.endswith("\x01"):
        return None
    gs2 = header.split(",")
    # gs2-header: cb-flag "," [authzid] "," ; channel binding ("p=...") is not offered here.
    if len(gs2) != 3 or gs2[0] not in ("n", "y") or gs2[2] != "":
        return None
    user = None
    if gs2[1]:
        if not gs2[1].startswith("a="):
            return None
        user = _decode_saslname(gs2[1][2:])
        if not user:
            return None
    pairs = rest[:-1].split("\x01")
    if pairs[-1] != "":
        return None
    token = None
    for pair in pairs[:-1]:
        key, equals, value = pair.partition("=")
        if not equals or not key.isalpha():
            return None
        if key == "auth":
            if value[:7].lower() != "bearer ":
                return None
            token = value[7:].strip()
    return (user, token) if token else None


class SinkSMTP(SMTP):
    # The prompts most servers send for AUTH LOGIN (base64-encoded on the wire).
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, handler, *, sasl_config=None, **kwargs):
        # The stream reader takes lines as long as the longest AUTH line; every other command
        # keeps aiosmtpd's limits (checked on each line read) and a DATA line still has to fit
        # into line_length_limit, which is set back below.
        self.line_length_limit = AUTH_LINE_LIMIT + 2
        # Limits of this connection alone (aiosmtpd's own table is shared by all of them).
        self.command_size_limits = collections.defaultdict(lambda: SMTP.command_size_limit)
        super().__init__(handler, **kwargs)
        self.line_length_limit = SMTP.line_length_limit
        self.command_size_limits["AUTH"] = AUTH_LINE_LIMIT
        self.sasl_config = sasl_config
        self.drop_after_reply = False

    @syntax("DATA")
    async def smtp_DATA(self, arg):
        await super().smtp_DATA(arg)
        if self.drop_after_reply and self.transport is not None:
            self.drop_after_reply = False
            self.transport.close()

    # -- SASL mechanisms ------------------------------------------------------------------------

    async def _first_response(self, args):
        """The client's first response: the initial response on the AUTH line ("=" for an
        empty one), or its answer to an empty "334 " challenge. MISSING after a reply about a
        malformed one has been sent."""
        if len(args) > 1:
            if args[1] == "=":
                return b""
            try:
                return base64.b64decode(args[1].encode(), validate=True)
            except (binascii.Error, ValueError):
                await self.push("501 5.5.2 Can't decode base64")
                return MISSING
        return await self.challenge_auth("")

    def _outcome(self, mechanism, user, ok, initial):
        config = self.sasl_config
        if config is not None:
            config.write_record(mechanism, user, ok, initial)
        if ok:
            login = user.encode("utf-8") if isinstance(user, str) else user
            return AuthResult(success=True, auth_data=LoginPassword(login or b"", b""))
        return AuthResult(success=False, handled=False)

    async def _malformed(self, mechanism, initial):
        if self.sasl_config is not None:
            self.sasl_config.write_record(mechanism, None, False, initial)
        await self.push(f"501 5.5.2 Malformed {mechanism} response")
        return AuthResult(success=False, handled=True)

    async def auth_PLAIN(self, _, args):
        initial = len(args) > 1
        data = await self._first_response(args)
        if data is MISSING:
            return await self._aborted("PLAIN", initial)
        parts = data.split(b"\x00")
        if len(parts) != 3:
            return await self._malformed("PLAIN", initial)
        authzid, user, password = parts
        ok = (self.sasl_config is not None and authzid in (b"", user)
              and self.sasl_config.check_password(user, password))
        return self._outcome("PLAIN", user, ok, initial)

    async def auth_LOGIN(self, _, args):
        initial = len(args) > 1
        prompts = (self.sasl_config.prompts if self.sasl_config is not None
                   else (self.AuthLoginUsernameChallenge, self.AuthLoginPasswordChallenge))
        if initial:
            user = await self._first_response(args)
        else:
            user = await self.challenge_auth(prompts[0])
        if user is MISSING:
            return await self._aborted("LOGIN", initial)
        password = await self.challenge_auth(prompts[1])
        if password is MISSING:
            return await self._aborted("LOGIN", initial, user)
        ok = self.sasl_config is not None and self.sasl_config.check_password(user, password)
        return self._outcome("LOGIN", user, ok, initial)

    async def auth_XOAUTH2(self, _, args):
        initial = len(args) > 1
        data = await self._first_response(args)
        if data is MISSING:
            return await self._aborted("XOAUTH2", initial)
        parsed = parse_xoauth2(data)
        if parsed is None:
            return await self._malformed("XOAUTH2", initial)
        user, token = parsed
        if await self._bearer_ok(user, token):
            return self._outcome("XOAUTH2", user, True, initial)
        self.sasl_config.write_record("XOAUTH2", user, False, initial)
        error = {"status": "401", "schemes": "bearer", "scope": self.sasl_config.scope}
        if await self.challenge_auth(error_json(error)) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False, message=FAILED)

    async def auth_OAUTHBEARER(self, _, args):
        initial = len(args) > 1
        data = await self._first_response(args)
        if data is MISSING:
            return await self._aborted("OAUTHBEARER", initial)
        parsed = parse_oauthbearer(data)
        if parsed is None:
            return await self._malformed("OAUTHBEARER", initial)
        user, token = parsed
        if await self._bearer_ok(user, token):
            return self._outcome("OAUTHBEARER", user, True, initial)
        self.sasl_config.write_record("OAUTHBEARER", user, False, initial)
        # RFC 7628 section 3.2.3: the client answers the error with a single ^A.
        if await self.challenge_auth(error_json({"status": "invalid_token"})) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False, message=FAILED)

    async def _bearer_ok(self, user, token):
        if self.sasl_config is None:
            return False
        return await self.loop.run_in_executor(None, self.sasl_config.check_bearer, user, token)

    async def _aborted(self, mechanism, initial, user=None):
        # challenge_auth has answered already ("*" or bad base64).
        if self.sasl_config is not None:
            self.sasl_config.write_record(mechanism, user, False, initial)
        return AuthResult(success=False, handled=True)


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)


class Handler:
    def __init__(self, maildir, delay, refused, drop_every=0):
        self.maildir = None
        if maildir:
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(maildir, sub), exist_ok=True)
            self.maildir = mailbox.Maildir(maildir, create=False)
        self.delay = delay
        self.refused = {a.lower() for a in refused}
        self.drop_every = drop_every
        self.accepted = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        if self.maildir is not None:
            self.maildir.add(envelope.original_content)
        self.accepted += 1
        if self.drop_every and self.accepted % self.drop_every == 0:
            server.drop_after_reply = True
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--maildir")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    tls_kind = parser.add_mutually_exclusive_group()
    tls_kind.add_argument("--starttls", action="store_true")
    tls_kind.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--mechanisms")
    parser.add_argument("--login-prompts", default="Username:,Password:")
    bearer = parser.add_mutually_exclusive_group()
    bearer.add_argument("--introspect")
    bearer.add_argument("--token")
    parser.add_argument("--ca")
    parser.add_argument("--scope", default="mail")
    parser.add_argument("--record")
    parser.add_argument("--drop-every", type=int, default=0)
    args = parser.parse_args()
    tls_context = None
    if args.starttls or args.implicit_tls:
        if not (args.tls_cert and args.tls_key):
            parser.error("--starttls and --implicit-tls need --tls-cert and --tls-key")
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)
    if "," not in args.login_prompts:
        parser.error('--login-prompts takes "USER PROMPT,PASSWORD PROMPT"')
    if args.drop_every < 0:
        parser.error("--drop-every takes a positive count")
    mechanisms = None
    if args.mechanisms is not None:
        mechanisms = [m.strip().upper() for m in args.mechanisms.split(",") if m.strip()]
        unknown = [m for m in mechanisms if m not in MECHANISMS]
        if unknown or not mechanisms:
            parser.error(f"--mechanisms takes a comma list of {', '.join(MECHANISMS)}")
    elif args.user is not None:
        mechanisms = ["LOGIN"]
    if mechanisms:
        if {"PLAIN", "LOGIN"} & set(mechanisms) and args.user is None:
            parser.error("PLAIN and LOGIN need --user (and --password)")
        if {"XOAUTH2", "OAUTHBEARER"} & set(mechanisms):
            if not (args.introspect or args.token):
                parser.error("XOAUTH2 and OAUTHBEARER need --introspect URL or --token")
            if args.token and args.user is None:
                parser.error("--token needs --user")
    # AUTH without TLS is the point of a loopback test server.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    # aiosmtpd warns about its own use of the field each successful login sets.
    warnings.filterwarnings("ignore", message="Session.login_data is deprecated")

    options = {}
    if mechanisms:
        options = dict(
            sasl_config=AuthConfig(args, set(mechanisms)),
            auth_required=True,
            # With STARTTLS the login waits for the encryption; implicit TLS has it from the
            # start (aiosmtpd only knows of its own STARTTLS).
            auth_require_tls=args.starttls,
            auth_exclude_mechanism=[m for m in MECHANISMS if m not in mechanisms],
        )
    else:
        # No login configured: AUTH stays as aiosmtpd has it (offered after STARTTLS only,
        # and never successful).
        options = dict(auth_exclude_mechanism=["XOAUTH2", "OAUTHBEARER"])
    if args.starttls:
        options.update(tls_context=tls_context, require_starttls=True)
    controller = SinkController(
        Handler(args.maildir, args.delay, args.refuse, args.drop_every),
        hostname=LOCALHOST,
        port=args.port,
        ready_timeout=10,
        server_kwargs=options,
        ssl_context=tls_context if args.implicit_tls else None,
    )
    if args.port == 0:
        # aiosmtpd cannot report the port the system chose, so take a free one first.
        import socket

        with socket.socket() as probe:
            probe.bind((LOCALHOST, 0))
            controller.port = probe.getsockname()[1]
    controller.start()
    print(controller.port, flush=True)

    stop = False

    def on_signal(signum, frame):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    stop_with_parent()
    while not stop:
        signal.pause()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
