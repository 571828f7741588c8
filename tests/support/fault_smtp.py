"""A fault-injecting SMTP server on loopback for end-to-end tests of the send program.

It speaks enough of RFC 5321 (greeting, HELO/EHLO, MAIL, RCPT, DATA, RSET, NOOP, QUIT) for a
real client, and a plan decides per connection and per command which fault to produce:

  at connect:  "refuse" (accept and reset at once), "421" or "554" greeting, "stall",
               "garbage", "endless"
  per command: "421" (reply, then close), "451", "452", "550", "554", "535" (reply, stay open),
               "stall" (say nothing for longer than the client's time-out, then close),
               "drop" (close), "garbage" (binary bytes and a line end), "endless" (a reply
               that never ends its line), "trickle" (a reply one byte at a time, never done
               before the client gives up), "mixed" (a multi-line reply "250-..." whose last
               line is "554 ..."), "lf" (the normal reply, ended by a bare LF), "251" (RCPT
               only: "251 will forward", which accepts the recipient)
  in DATA:     "drop" (close in the middle of the message text), or a reply code, "mixed"
               or "lf" for the end of data

With pipelining=True its EHLO reply announces PIPELINING (RFC 2920): commands that arrive
together are taken one after another from what was received, each answered in order, and a
DATA after a transaction without recipients is refused with 503 as section 3.1 asks.

Run as a program (python3 fault_smtp.py --port 0 [--tls-cert PEM --tls-key KEY] [--read-rate
BYTES] [--pipelining]) it serves without faults until SIGTERM, with TLS from the first byte
when given a certificate, reading at most BYTES per second; the port in use is its first line
of output.

A message counts as accepted only when the server answered its end of data with 250. Every
byte received on every connection is kept for inspection."""

import random
import socket
import threading
import time

CONNECT_FAULTS = ("refuse", "421", "554", "stall", "garbage", "endless")
COMMAND_FAULTS = ("421", "451", "452", "550", "554", "stall", "drop", "garbage", "endless",
                  "mixed", "lf")
END_FAULTS = ("421", "451", "452", "554", "stall", "drop")
# What a hostile server adds: replies that trickle, carry a rejection behind "250-", end with
# a bare LF, and 251 for a recipient (RCPT only).
HOSTILE_COMMAND_FAULTS = COMMAND_FAULTS + ("trickle",)
HOSTILE_END_FAULTS = END_FAULTS + ("mixed", "lf", "trickle")
SLOW_FAULTS = ("stall", "trickle")  # each costs the client a whole time-out or deadline
ENDLESS_LIMIT = 4 * 1024 * 1024  # bytes; the client must give up long before this
TRICKLE_GAP = 0.2  # seconds between the bytes of a trickled reply


class Plan:
    """No faults; subclasses (or the callables given) choose them."""

    def __init__(self, on_connect=None, on_command=None):
        self._connect = on_connect
        self._command = on_command

    def connect(self, conn_no):
        return self._connect(conn_no) if self._connect else None

    def command(self, conn_no, verb, argument):
        """verb is the upper-case command word, or "BODY" (in the middle of the message text)
        or "." (the end of data)."""
        return self._command(conn_no, verb, argument) if self._command else None


class RandomPlan(Plan):
    """About `rate` of all transactions fail at one random point, in a random way (seeded)."""

    STAGES = ("MAIL", "RCPT", "DATA", "BODY", ".")

    def __init__(self, seed, rate=0.2, connect_rate=0.03, stall_weight=0.04, hostile=False):
        super().__init__()
        self.command_faults = HOSTILE_COMMAND_FAULTS if hostile else COMMAND_FAULTS
        self.end_faults = HOSTILE_END_FAULTS if hostile else END_FAULTS
        self.rcpt_faults = self.command_faults + (("251",) if hostile else ())
        self.rng = random.Random(seed)
        self.rate = rate
        self.connect_rate = connect_rate
        self.stall_weight = stall_weight
        self.lock = threading.Lock()
        self.pending = {}  # conn_no -> (stage, fault) of the current transaction
        self.injected = 0
        self.delivered_since_connect_fault = True

    def _pick(self, choices):
        # Stalls and trickles cost a whole client time-out each: keep them rare.
        slow = [c for c in choices if c in SLOW_FAULTS]
        if slow and self.rng.random() < self.stall_weight:
            return self.rng.choice(slow)
        return self.rng.choice([c for c in choices if c not in SLOW_FAULTS])

    def connect(self, conn_no):
        with self.lock:
            # A connection fault only after a message got through since the last one: three
            # greeting failures with nothing delivered between is the run's stop rule, which
            # its own tests check; a soak is about the faults a run rides out.
            if self.delivered_since_connect_fault and self.rng.random() < self.connect_rate:
                self.injected += 1
                self.delivered_since_connect_fault = False
                return self._pick(CONNECT_FAULTS)
        return None

    def command(self, conn_no, verb, argument):
        with self.lock:
            if verb == "MAIL":
                self.pending.pop(conn_no, None)
                if self.rng.random() < self.rate:
                    stage = self.rng.choice(self.STAGES)
                    if stage == "BODY":
                        fault = "drop"
                    elif stage == ".":
                        fault = self._pick(self.end_faults)
                    elif stage == "RCPT":
                        fault = self._pick(self.rcpt_faults)
                    else:
                        fault = self._pick(self.command_faults)
                    self.pending[conn_no] = (stage, fault)
                    self.injected += 1
            stage, fault = self.pending.get(conn_no, (None, None))
            if stage == verb:
                del self.pending[conn_no]
                return fault
            if verb == ".":
                self.delivered_since_connect_fault = True
        return None


class ThrottlePlan(Plan):
    """A provider's limit: `messages` transactions (MAIL commands) in any `window` seconds; a
    MAIL beyond it is answered with `fault` ("throttle": 451 4.7.1, the connection stays;
    "421": 421 4.3.0 and the connection ends). Keeps the times of the MAILs it allowed."""

    def __init__(self, messages, window, fault="throttle"):
        super().__init__()
        self.messages, self.window, self.fault = messages, window, fault
        self.lock = threading.Lock()
        self.allowed = []  # time.monotonic() of each MAIL allowed
        self.refused = 0

    def command(self, conn_no, verb, argument):
        if verb != "MAIL":
            return None
        with self.lock:
            now = time.monotonic()
            if sum(1 for t in self.allowed if now - t < self.window) >= self.messages:
                self.refused += 1
                return self.fault
            self.allowed.append(now)
            return None

    def most_in_a_window(self, window=None):
        """The most MAILs allowed within any span shorter than `window` (default: the plan's)."""
        window = window or self.window
        times = sorted(self.allowed)
        most, first = 0, 0
        for last, t in enumerate(times):
            while t - times[first] >= window:
                first += 1
            most = max(most, last - first + 1)
        return most


class FaultSmtpServer:
    def __init__(self, plan=None, stall_seconds=2.5, tls_context=None, read_rate=None,
                 pipelining=False, max_connections=None):
        self.plan = plan or Plan()
        # Connections open at once beyond this are greeted with 421 and closed, as servers
        # that limit the connections of one client do; None: no limit.
        self.max_connections = max_connections
        self.open_connections = 0
        self.most_open = 0  # the most connections open at once so far
        self.pipelining = pipelining  # announce PIPELINING in the EHLO reply
        self.stall_seconds = stall_seconds
        self.tls_context = tls_context  # ssl.SSLContext: TLS from the first byte
        self.read_rate = read_rate  # bytes per second the server reads at most, or None
        self.lock = threading.Lock()
        self.accepted = []  # (sender, [recipients], message bytes)
        self.raw = []  # bytes received per connection, in connection order
        self.commands = []  # command lines received (outside the message text)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if read_rate:
            # A small receive buffer keeps what waits unread near the rate, not megabytes.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 * 1024)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.threads = []
        self.acceptor = threading.Thread(target=self._accept_loop, daemon=True)

    def __enter__(self):
        self.acceptor.start()
        return self

    def __exit__(self, *exc):
        self.stopping = True
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
        except OSError:
            pass
        self.acceptor.join(5)
        self.listener.close()
        for t in self.threads:
            t.join(self.stall_seconds + 5)

    # -- results

    def count_by_recipient(self):
        counts = {}
        with self.lock:
            for _, rcpts, _ in self.accepted:
                for r in rcpts:
                    counts[r] = counts.get(r, 0) + 1
        return counts

    def raw_bytes(self):
        with self.lock:
            return b"".join(bytes(r) for r in self.raw)

    # -- the protocol

    def _accept_loop(self):
        conn_no = 0
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            if self.stopping:
                sock.close()
                return
            with self.lock:
                record = bytearray()
                self.raw.append(record)
            t = threading.Thread(target=self._serve, args=(sock, conn_no, record), daemon=True)
            self.threads = [x for x in self.threads if x.is_alive()] + [t]
            t.start()
            conn_no += 1

    def _serve(self, sock, conn_no, record):
        with self.lock:
            refused = (self.max_connections is not None
                       and self.open_connections >= self.max_connections)
            if not refused:
                self.open_connections += 1
                self.most_open = max(self.most_open, self.open_connections)
        try:
            if refused:
                sock.sendall(b"421 4.7.0 Too many connections from your address\r\n")
                return
            if self.tls_context is not None:
                sock.settimeout(30)
                sock = self.tls_context.wrap_socket(sock, server_side=True)
            session = _Session(self, sock, conn_no, record)
            session.run()
        except OSError:
            pass
        finally:
            sock.close()
            if not refused:
                with self.lock:
                    self.open_connections -= 1


class _Session:
    def __init__(self, server, sock, conn_no, record):
        self.server = server
        self.sock = sock
        self.conn_no = conn_no
        self.record = record
        self.buffer = b""
        sock.settimeout(30)

    def send(self, text):
        self.sock.sendall(text if isinstance(text, bytes) else text.encode())

    def recv_line(self):
        rate = self.server.read_rate
        while b"\r\n" not in self.buffer:
            # A slow reader takes a twentieth of its rate at a time, then waits its share.
            chunk = self.sock.recv(max(1, rate // 20) if rate else 65536)
            if not chunk:
                return None
            if rate:
                time.sleep(len(chunk) / rate)
            self.record += chunk
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def fault(self, fault, code_text="Requested action aborted", normal="250 OK"):
        """Produces the fault; returns False when the connection is to end. normal is the
        reply the command would have had, for the faults that bend it."""
        if fault in ("421",):
            self.send(f"421 4.3.0 {code_text}\r\n")
            return False
        if fault in ("451", "452", "550", "554"):
            self.send(f"{fault} {code_text}\r\n")
            return True
        if fault == "535":
            self.send("535 5.7.8 Authentication credentials invalid\r\n")
            return True
        if fault == "throttle":
            self.send("451 4.7.1 Rate limited, try again later\r\n")
            return True
        if fault == "stall":
            time.sleep(self.server.stall_seconds)
            return False
        if fault == "drop":
            return False
        if fault == "refuse":
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
            return False
        if fault == "garbage":
            rng = random.Random(self.conn_no)
            self.send(bytes(rng.randrange(256) for _ in range(200)) + b"\r\n")
            return False
        if fault == "mixed":
            self.send(f"250-Thanks\r\n554 5.7.1 {code_text}\r\n")
            return True
        if fault == "lf":
            self.send(normal + "\n")
            return True
        if fault == "251":
            self.send("251 2.1.5 User not local; will forward\r\n")
            return True
        if fault == "trickle":
            for byte in b"250 " + b"x" * 4096 + b"\r\n":
                self.sock.sendall(bytes([byte]))
                time.sleep(TRICKLE_GAP)
            return False
        if fault == "endless":
            chunk = b"250-" + b"x" * 65532
            sent = 0
            while sent < ENDLESS_LIMIT:
                self.send(chunk)
                sent += len(chunk)
            return False
        raise ValueError(fault)

    def run(self):
        plan = self.server.plan
        fault = plan.connect(self.conn_no)
        if fault in ("421", "554"):
            self.send(f"{fault} mx.test Service not available\r\n")
            return
        if fault and not self.fault(fault):
            return
        self.send("220 mx.test ESMTP fault server\r\n")
        sender, rcpts = None, []
        while True:
            line = self.recv_line()
            if line is None:
                return
            with self.server.lock:
                self.server.commands.append(line)
            text = line.decode("latin-1")
            verb = text.split(" ", 1)[0].split(":", 1)[0].upper()
            argument = text[len(verb):]
            fault = plan.command(self.conn_no, verb, argument)
            if fault in ("251", "lf") and verb == "RCPT":  # the recipient is accepted
                rcpts.append(_address(argument))
            if fault == "lf" and verb == "MAIL":
                sender, rcpts = argument, []
            elif fault and verb == "MAIL":  # a refused MAIL leaves no transaction open
                sender, rcpts = None, []
            if fault:
                if not self.fault(fault, normal=NORMAL_REPLIES.get(verb, "250 OK")):
                    return
                continue
            if verb == "EHLO" and self.server.pipelining:
                self.send("250-mx.test\r\n250 PIPELINING\r\n")
            elif verb in ("HELO", "EHLO"):
                self.send("250 mx.test\r\n")
            elif verb == "MAIL":
                sender, rcpts = argument, []
                self.send("250 2.1.0 OK\r\n")
            elif verb == "RCPT" and sender is None:
                self.send("503 5.5.1 MAIL first\r\n")
            elif verb == "RCPT":
                rcpts.append(_address(argument))
                self.send("250 2.1.5 OK\r\n")
            elif verb == "DATA":
                if not rcpts:
                    self.send("503 5.5.1 No recipients\r\n")
                    continue
                self.send("354 End data with <CR><LF>.<CR><LF>\r\n")
                if not self.receive_data(sender, rcpts):
                    return
                sender, rcpts = None, []
            elif verb == "RSET":
                sender, rcpts = None, []
                self.send("250 OK\r\n")
            elif verb == "NOOP":
                self.send("250 OK\r\n")
            elif verb == "QUIT":
                self.send("221 Bye\r\n")
                return
            else:
                self.send("500 5.5.2 Command unrecognised\r\n")

    def receive_data(self, sender, rcpts):
        plan = self.server.plan
        body_fault = plan.command(self.conn_no, "BODY", "")
        lines = []
        while True:
            line = self.recv_line()
            if line is None:
                return False
            if line == b".":
                break
            if body_fault and len(lines) >= 3:
                self.fault(body_fault)
                return False
            lines.append(line[1:] if line.startswith(b".") else line)
        fault = plan.command(self.conn_no, ".", "")
        if fault == "lf":
            with self.server.lock:
                self.server.accepted.append((sender, list(rcpts), b"\r\n".join(lines) + b"\r\n"))
            self.send("250 2.0.0 Queued\n")
            return True
        if fault:
            return self.fault(fault)
        with self.server.lock:
            self.server.accepted.append((sender, list(rcpts), b"\r\n".join(lines) + b"\r\n"))
        self.send("250 2.0.0 Queued\r\n")
        return True


# The reply each command has without a fault (a bare-LF fault sends it with LF alone).
NORMAL_REPLIES = {"HELO": "250 mx.test", "EHLO": "250 mx.test", "MAIL": "250 2.1.0 OK",
                  "RCPT": "250 2.1.5 OK", "RSET": "250 OK", "NOOP": "250 OK"}


def _address(argument):
    # " TO:<a@b>" -> "a@b"
    start, end = argument.find("<"), argument.rfind(">")
    return argument[start + 1:end] if 0 <= start < end else argument.split(":", 1)[-1].strip()


def main():
    import argparse
    import signal
    import ssl
    import sys

    parser = argparse.ArgumentParser(description="A fault-free run of the fault server.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--read-rate", type=int)
    parser.add_argument("--pipelining", action="store_true")
    args = parser.parse_args()
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    server = FaultSmtpServer(tls_context=context, read_rate=args.read_rate,
                             pipelining=args.pipelining)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with server:
        print(server.port, flush=True)
        while not stop.wait(0.1):
            pass
    sys.exit(0)


if __name__ == "__main__":
    main()
