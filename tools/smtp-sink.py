#!/usr/bin/python3
"""Loopback SMTP server for tests and demos: stores every message it accepts in a Maildir.

Usage: smtp-sink.py [--port N] [--maildir DIR] [--user U --password P] [--delay SECONDS]
                    [--refuse ADDRESS ...]
                    [--tls-cert PEM --tls-key PEM (--starttls | --implicit-tls)]

--port 0 (the default) takes a free port; the port in use is printed as the first line of
standard output. --user/--password enable AUTH LOGIN (also without TLS) and require it.
--delay waits that long before answering the end of each message. --refuse answers RCPT TO
for that address with 550, every time. --starttls offers STARTTLS (RFC 3207) and requires
it before anything but EHLO, NOOP and QUIT, and before AUTH; --implicit-tls speaks TLS from the
first byte (port 465 style); both serve the certificate chain --tls-cert with its key
--tls-key. SIGTERM and SIGINT stop the server cleanly.
"""

import argparse
import asyncio
import mailbox
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

LOCALHOST = "127.0.0.1"


class SinkSMTP(SMTP):
    # The prompts most servers send for AUTH LOGIN (base64-encoded on the wire).
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)


class Handler:
    def __init__(self, maildir, delay, refused):
        self.maildir = None
        if maildir:
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(maildir, sub), exist_ok=True)
            self.maildir = mailbox.Maildir(maildir, create=False)
        self.delay = delay
        self.refused = {a.lower() for a in refused}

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
        return "250 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode() == user
            and auth_data.password.decode() == password
        )
        return AuthResult(success=ok)

    return authenticate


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
    args = parser.parse_args()
    tls_context = None
    if args.starttls or args.implicit_tls:
        if not (args.tls_cert and args.tls_key):
            parser.error("--starttls and --implicit-tls need --tls-cert and --tls-key")
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)
    # AUTH without TLS is the point of a loopback test server.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")

    options = {}
    if args.user is not None:
        options = dict(
            authenticator=make_authenticator(args.user, args.password or ""),
            auth_required=True,
            # With STARTTLS the login waits for the encryption; implicit TLS has it from the
            # start (aiosmtpd only knows of its own STARTTLS).
            auth_require_tls=args.starttls,
            auth_exclude_mechanism=["PLAIN"],
        )
    if args.starttls:
        options.update(tls_context=tls_context, require_starttls=True)
    controller = SinkController(
        Handler(args.maildir, args.delay, args.refuse),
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
    while not stop:
        signal.pause()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
