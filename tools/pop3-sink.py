#!/usr/bin/python3
"""Loopback POP3 login server for tests and demos: greeting, USER, PASS, QUIT (RFC 1939), with
STLS (RFC 2595) or TLS from the first byte (port 995 style). It holds no mail.

Usage: pop3-sink.py [--port N] [--user U --password P] [--record FILE] [--greeting TEXT]
                    [--tls-cert PEM --tls-key PEM (--stls | --implicit-tls)]

--port 0 (the default) takes a free port; the port in use is printed as the first line of
standard output. --user/--password: the only login accepted (default: any). --record appends
each command line received to FILE, prefixed "tls " or "plain " by how it arrived. --stls
accepts STLS; without it STLS is refused with -ERR. --greeting replaces the text after "+OK "
of the greeting. SIGTERM and SIGINT stop the server.
"""

import argparse
import signal
import socket
import ssl
import sys

LOCALHOST = "127.0.0.1"
# RFC 1939 section 3: a command line is at most 255 octets; allow generous room.
MAX_LINE = 4096


class Client:
    def __init__(self, conn, record):
        self.conn = conn
        self.record = record
        self.tls = False
        self.buffer = b""

    def send(self, text):
        self.conn.sendall(text.encode("latin-1") + b"\r\n")

    def start_tls(self, context):
        self.conn = context.wrap_socket(self.conn, server_side=True)
        self.tls = True
        self.buffer = b""  # nothing said in clear carries over (RFC 2595 section 4)

    def read_line(self):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > MAX_LINE:
                return None
            data = self.conn.recv(4096)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        text = line.decode("latin-1")
        if self.record:
            with open(self.record, "a", encoding="latin-1") as out:
                out.write(("tls " if self.tls else "plain ") + text + "\n")
        return text


def serve(conn, args, context):
    client = Client(conn, args.record)
    if args.implicit_tls:
        client.start_tls(context)
    client.send("+OK " + args.greeting)
    user = None
    while True:
        line = client.read_line()
        if line is None:
            return
        command, _, argument = line.partition(" ")
        command = command.upper()
        if command == "STLS":
            if args.stls and not client.tls:
                client.send("+OK Begin TLS negotiation")
                client.start_tls(context)
            else:
                client.send("-ERR STLS not available")
        elif command == "USER":
            user = argument
            client.send("+OK")
        elif command == "PASS":
            accepted = args.user is None or (user == args.user and argument == args.password)
            client.send("+OK logged in" if accepted else "-ERR invalid login")
        elif command == "QUIT":
            client.send("+OK bye")
            return
        else:
            client.send("-ERR unknown command")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--record")
    parser.add_argument("--greeting", default="POP3 ready")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    tls_kind = parser.add_mutually_exclusive_group()
    tls_kind.add_argument("--stls", action="store_true")
    tls_kind.add_argument("--implicit-tls", action="store_true")
    args = parser.parse_args()
    context = None
    if args.stls or args.implicit_tls:
        if not (args.tls_cert and args.tls_key):
            parser.error("--stls and --implicit-tls need --tls-cert and --tls-key")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.tls_cert, args.tls_key)

    def on_signal(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    with socket.create_server((LOCALHOST, args.port)) as listener:
        print(listener.getsockname()[1], flush=True)
        while True:
            conn, _ = listener.accept()
            try:
                with conn:
                    conn.settimeout(30)
                    serve(conn, args, context)
            except (OSError, ssl.SSLError):
                pass  # a client that gave up or refused our certificate


if __name__ == "__main__":
    sys.exit(main())
