#!/usr/bin/python3
"""A reference SMTP client for the window rows of the benchmark: the conversation of send with
[SMTP] PIPELINING=1 and WINDOW=W, over raw sockets, with nothing else to do.

Usage: window_client.py --port PORT --count N --size OCTETS --window W [--host HOST]

EHLO, then for each message one write of MAIL FROM, RCPT TO, "BDAT <octets> LAST" (RFC 3030)
and the message text, with at most W transactions whose replies have not been read yet
(RFC 2920 lets every one of these commands be pipelined, and BDAT needs no reply before its
octets); the replies are read in order, three a transaction, and QUIT ends the connection.
Every message is OCTETS long and goes to its own recipient. Prints the number of messages the
server took; exits 1 when the server lacks PIPELINING or CHUNKING or refused anything."""

import argparse
import socket
import sys

SENDER = "bench@example.org"
RECIPIENT = "member{:06d}@example.org"
# One read: a window of 64 transactions answers in about 64 x 3 short lines, far below this.
READ_SIZE = 64 * 1024
# Lines of the made-up body: 76 characters, as base64 and quoted-printable lines are.
LINE = b"x" * 76 + b"\r\n"


class Replies:
    """Reads SMTP replies (RFC 5321 section 4.2) off a socket: (code, last line) one by one."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.lines = []  # the lines read so far of a reply of several

    def next(self):
        while True:
            end = self.buffer.find(b"\r\n")
            while end >= 0:
                line, rest = self.buffer[:end], self.buffer[end + 2:]
                if len(line) < 4 or line[3:4] == b" ":  # the last line of the reply
                    self.buffer = rest
                    self.lines.append(line)
                    lines, self.lines = self.lines, []
                    return int(line[:3]), lines
                self.lines.append(line)
                self.buffer = rest
                end = self.buffer.find(b"\r\n")
            chunk = self.sock.recv(READ_SIZE)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.buffer += chunk


def message(size):
    """A message of exactly `size` octets: a header block, then lines of text."""
    head = (f"From: <{SENDER}>\r\nTo: <member@example.org>\r\nSubject: window bench\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n").encode()
    body_size = max(0, size - len(head))
    body = LINE * (body_size // len(LINE))
    rest = body_size - len(body)
    if rest >= 2:
        body += b"x" * (rest - 2) + b"\r\n"
    elif rest:
        body += b"\n"
    return head + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--window", type=int, required=True)
    args = parser.parse_args()
    text = message(args.size)
    window = max(1, args.window)

    with socket.create_connection((args.host, args.port)) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        replies = Replies(sock)
        code, _ = replies.next()
        if code != 220:
            print(f"greeting {code}", file=sys.stderr)
            return 1
        sock.sendall(b"EHLO bench.example.org\r\n")
        code, lines = replies.next()
        keywords = {line[4:].split(b" ")[0].upper() for line in lines[1:]}
        if code != 250 or not {b"PIPELINING", b"CHUNKING"} <= keywords:
            print("the server does not announce PIPELINING and CHUNKING", file=sys.stderr)
            return 1

        envelope = f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{{}}>\r\nBDAT {len(text)} LAST\r\n"
        in_flight = accepted = refused = 0

        def read_transaction():
            nonlocal accepted, refused
            codes = [replies.next()[0] for _ in range(3)]
            if all(200 <= c < 300 for c in codes):
                accepted += 1
            else:
                refused += 1

        for i in range(args.count):
            sock.sendall(envelope.format(RECIPIENT.format(i)).encode() + text)
            in_flight += 1
            if in_flight == window:
                read_transaction()
                in_flight -= 1
        for _ in range(in_flight):
            read_transaction()
        sock.sendall(b"QUIT\r\n")
        replies.next()
    print(accepted)
    if refused:
        print(f"{refused} refused", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
