#!/usr/bin/python3
"""Loopback SMTP server that speaks PIPELINING (RFC 2920) and CHUNKING (RFC 3030 BDAT).

Usage: chunk-sink.py [--port N] [--maildir DIR] [--record FILE] [--count-only]
                     [--no-chunking] [--no-pipelining] [--keep-failed-transaction]
                     [--refuse-rcpt ADDRESS ...] [--tempfail-rcpt ADDRESS ...]
                     [--refuse-data ADDRESS ...] [--drop-at-mail N] [--drop-after-accept N]
                     [--reply-421-at-mail N] [--delay SECONDS]

--port 0 (the default) takes a free port; the port in use is printed as the first line of
standard output. EHLO announces PIPELINING, CHUNKING, SIZE, 8BITMIME and SMTPUTF8;
--no-chunking and --no-pipelining leave out the one or the other. The server takes HELO, EHLO,
MAIL, RCPT, DATA, BDAT n [LAST], RSET, NOOP and QUIT. Pipelined commands are answered in order,
and the replies of a group go out together once the input read so far is used up, as real
servers write them.

--maildir stores each accepted message in DIR/new, one file per message, headed by
"Return-Path: <sender>" and one "X-Envelope-To: <recipient>" per recipient. --record appends
one JSON line per finished transaction to FILE: {"connection", "mail", "rcpts", "outcome"
("accepted" or "refused"), "code", "octets", "via" ("BDAT" or "DATA"), "in_flight"}, where
in_flight counts the ends of data answered in the group of replies not yet written, this one
included: above 1, the client sent a message before it had the verdict on the one before.
--count-only stores nothing (for benchmarks); the number accepted is printed when the server
stops.

BDAT n reads exactly n octets after its line, whatever the segmentation. A BDAT without MAIL
is answered 503, one without an accepted recipient 554, and its octets are read and discarded
all the same (RFC 3030 section 2). A refused BDAT ends the transaction, as RSET does; with
--keep-failed-transaction it stays open until RSET instead, and a MAIL before that gets "503
5.5.1 Error: nested MAIL command" (servers differ here, and a client has to survive both).

Cues: --refuse-rcpt answers RCPT TO for the address with 550 5.1.1, --tempfail-rcpt with 451
4.3.0; --refuse-data refuses a transaction with the address among its recipients at the end of
its data (BDAT LAST or DATA's ".") with 554 5.7.1. --drop-at-mail N closes the connection when
the Nth MAIL of the server's life arrives, without a reply to it (the replies before it are
written); --drop-after-accept N closes it after storing the Nth accepted message, without its
reply (a lost reply); --reply-421-at-mail N answers the Nth MAIL with 421 and closes. Each
fires once. --delay waits that long before answering each end of data.

SIGTERM and SIGINT stop the server cleanly, and so does the end of the process that started it.
"""

import argparse
import asyncio
import itertools
import json
import os
import signal
import sys
import time

from peer_process import stop_with_parent

LOCALHOST = "127.0.0.1"
HOSTNAME = "chunk-sink.test.example"
# Postfix's default message_size_limit, announced with SIZE (RFC 1870) and not enforced.
SIZE_LIMIT = 10240000
# Large reads keep a long pipelined group to a few system calls.
READ_SIZE = 1 << 18
# A command line longer than this cannot be one: the connection is closed (RFC 5321 section
# 4.5.3.1.4 allows 512 octets; extensions add some).
COMMAND_LINE_LIMIT = 1 << 16

NEED_HELO = "503 5.5.1 Error: send HELO/EHLO first"
NEED_MAIL = "503 5.5.1 Error: need MAIL command"
NEED_RCPT = "503 5.5.1 Error: need RCPT command"
NESTED_MAIL = "503 5.5.1 Error: nested MAIL command"
NO_RECIPIENTS = "554 5.5.1 Error: no valid recipients"
FAILED_TRANSACTION = "503 5.5.1 Error: transaction failed, send RSET"
# RFC 3030 section 2: DATA and BDAT are not mixed in one transaction.
DATA_AFTER_BDAT = "503 5.5.1 Error: DATA after BDAT"
BDAT_SYNTAX = "501 5.5.4 Syntax: BDAT count [LAST]"
NOT_IMPLEMENTED = "502 5.5.1 Error: command not implemented"
UNKNOWN = "502 5.5.2 Error: command not recognized"
REFUSED_RCPT = "550 5.1.1 <{}>: Recipient address rejected: User unknown"
TEMPFAIL_RCPT = "451 4.3.0 <{}>: Temporary lookup failure"
REFUSED_DATA = "554 5.7.1 Error: message refused for <{}>"
TRY_LATER = "421 4.7.0 Try again later"
QUEUED = "250 2.0.0 Ok: queued as {}"


class Closed(Exception):
    """The client went away, or a cue closed the connection."""


class Sink:
    """What all connections share: the settings, the counters of the server's life and the
    places messages and records go."""

    def __init__(self, args):
        self.args = args
        self.refuse_rcpt = {a.lower() for a in args.refuse_rcpt}
        self.tempfail_rcpt = {a.lower() for a in args.tempfail_rcpt}
        self.refuse_data = {a.lower() for a in args.refuse_data}
        self.connections = itertools.count(1)
        self.mails = 0
        self.accepted = 0
        self.queue_ids = itertools.count(1)
        self.maildir = None
        if args.maildir and not args.count_only:
            self.maildir = args.maildir
            for sub in ("tmp", "new", "cur"):
                os.makedirs(os.path.join(args.maildir, sub), exist_ok=True)
        self.record_file = open(args.record, "a", encoding="utf-8") if args.record else None
        self.ehlo = self._ehlo_reply()

    def _ehlo_reply(self):
        lines = [HOSTNAME]
        if not self.args.no_pipelining:
            lines.append("PIPELINING")
        lines.append(f"SIZE {SIZE_LIMIT}")
        lines.append("8BITMIME")
        if not self.args.no_chunking:
            lines.append("CHUNKING")
        lines.append("SMTPUTF8")
        return "\r\n".join(f"250-{line}" for line in lines[:-1]) + f"\r\n250 {lines[-1]}"

    def store(self, sender, rcpts, message):
        """Writes the message through tmp/ into new/, so that a reader never sees half of
        it; answers its queue ID."""
        queue_id = f"{next(self.queue_ids):010X}"
        if self.maildir is not None:
            head = f"Return-Path: <{sender}>\r\n" + "".join(
                f"X-Envelope-To: <{r}>\r\n" for r in rcpts)
            name = f"{time.time_ns()}.{queue_id}.{HOSTNAME}"
            temporary = os.path.join(self.maildir, "tmp", name)
            with open(temporary, "wb") as f:
                f.write(head.encode("utf-8"))
                f.write(message)
            os.rename(temporary, os.path.join(self.maildir, "new", name))
        self.accepted += 1
        return queue_id

    def record(self, connection, sender, rcpts, outcome, reply, octets, via, in_flight):
        if self.record_file is None:
            return
        self.record_file.write(json.dumps({
            "connection": connection, "mail": sender, "rcpts": list(rcpts),
            "outcome": outcome, "code": int(reply[:3]), "octets": octets, "via": via,
            "in_flight": in_flight}) + "\n")
        self.record_file.flush()


def angle_address(argument):
    """The address between the first "<" and the next ">" of a MAIL or RCPT argument."""
    start = argument.find("<")
    end = argument.find(">", start + 1)
    if start < 0 or end < 0:
        return None
    return argument[start + 1:end]


class Connection:
    """One client: a buffer of what it sent, the replies not yet written, one transaction."""

    def __init__(self, sink, reader, writer):
        self.sink = sink
        self.args = sink.args
        self.reader = reader
        self.writer = writer
        self.number = next(sink.connections)
        self.buffer = bytearray()
        self.pos = 0
        self.replies = []
        # Ends of data answered in the replies not yet written: more than one shows a client
        # that sent a message before it had the verdict on the one before.
        self.unanswered = 0
        self.greeted = False
        self.reset()

    def reset(self):
        self.sender = None
        self.rcpts = []
        self.chunks = []
        self.failed = False

    # -- input and output ----------------------------------------------------------------------

    async def flush(self):
        if self.replies:
            self.writer.write("".join(self.replies).encode("utf-8"))
            self.replies.clear()
            self.unanswered = 0
            await self.writer.drain()

    async def fill(self):
        """Reads more input; first writes the replies so far, since the client may wait for
        them before it sends more."""
        await self.flush()
        data = await self.reader.read(READ_SIZE)
        if not data:
            raise Closed()
        if self.pos:
            del self.buffer[:self.pos]
            self.pos = 0
        self.buffer += data

    async def read_line(self):
        searched = 0  # what was searched already, from pos on
        while True:
            end = self.buffer.find(b"\n", self.pos + searched)
            if end >= 0:
                line = bytes(self.buffer[self.pos:end])
                self.pos = end + 1
                return line.rstrip(b"\r").decode("utf-8", "replace")
            searched = len(self.buffer) - self.pos
            if searched > COMMAND_LINE_LIMIT:
                await self.close_with("500 5.5.0 Error: line too long")
            await self.fill()

    async def read_exactly(self, count):
        while len(self.buffer) - self.pos < count:
            await self.fill()
        data = bytes(self.buffer[self.pos:self.pos + count])
        self.pos += count
        return data

    async def read_dot_message(self):
        """DATA's text up to the line with a lone "." (RFC 5321 section 4.1.1.4), with the
        dot-stuffing of section 4.5.2 undone; the last line keeps its CRLF."""
        searched = 0
        while True:
            if self.buffer.startswith(b".\r\n", self.pos):
                self.pos += 3
                return b""
            end = self.buffer.find(b"\r\n.\r\n", self.pos + searched)
            if end >= 0:
                text = b"\r\n" + bytes(self.buffer[self.pos:end + 2])
                self.pos = end + 5
                return text.replace(b"\r\n..", b"\r\n.")[2:]
            # The end mark may have begun in the last four octets.
            searched = max(0, len(self.buffer) - self.pos - 4)
            await self.fill()

    def reply(self, text):
        self.replies.append(text + "\r\n")

    async def close_with(self, text=None):
        """Writes the replies so far (and `text`, if any) and closes: without a text, the
        connection drops with nothing after the replies already given."""
        if text is not None:
            self.reply(text)
        await self.flush()
        raise Closed()

    # -- commands ------------------------------------------------------------------------------

    async def run(self):
        self.reply(f"220 {HOSTNAME} ESMTP chunk-sink")
        try:
            while True:
                line = await self.read_line()
                verb, _, argument = line.partition(" ")
                handler = getattr(self, "smtp_" + verb.upper(), None)
                if handler is None:
                    self.reply(UNKNOWN)
                else:
                    await handler(argument.strip())
        except (Closed, ConnectionError):
            pass
        finally:
            self.writer.close()

    async def smtp_HELO(self, argument):
        self.greeted = True
        self.reset()
        self.reply(f"250 {HOSTNAME}")

    async def smtp_EHLO(self, argument):
        self.greeted = True
        self.reset()
        self.reply(self.sink.ehlo)

    async def smtp_NOOP(self, argument):
        self.reply("250 2.0.0 Ok")

    async def smtp_RSET(self, argument):
        self.reset()
        self.reply("250 2.0.0 Ok")

    async def smtp_QUIT(self, argument):
        await self.close_with("221 2.0.0 Bye")

    async def smtp_MAIL(self, argument):
        sink = self.sink
        sink.mails += 1
        if sink.mails == self.args.drop_at_mail:
            await self.close_with()
        if sink.mails == self.args.reply_421_at_mail:
            await self.close_with(TRY_LATER)
        if not self.greeted:
            return self.reply(NEED_HELO)
        if self.sender is not None:
            return self.reply(NESTED_MAIL)
        sender = angle_address(argument[5:] if argument.upper().startswith("FROM:") else "")
        if sender is None:
            return self.reply("501 5.5.4 Syntax: MAIL FROM:<address>")
        self.sender = sender
        self.reply("250 2.1.0 Ok")

    async def smtp_RCPT(self, argument):
        if self.sender is None:
            return self.reply(NEED_MAIL)
        address = angle_address(argument[3:] if argument.upper().startswith("TO:") else "")
        if not address:
            return self.reply("501 5.5.4 Syntax: RCPT TO:<address>")
        if address.lower() in self.sink.refuse_rcpt:
            return self.reply(REFUSED_RCPT.format(address))
        if address.lower() in self.sink.tempfail_rcpt:
            return self.reply(TEMPFAIL_RCPT.format(address))
        self.rcpts.append(address)
        self.reply("250 2.1.5 Ok")

    async def smtp_DATA(self, argument):
        if self.sender is None:
            return self.reply(NEED_RCPT if self.greeted else NEED_HELO)
        if self.failed:
            return self.reply(FAILED_TRANSACTION)
        if self.chunks:
            return self.reply(DATA_AFTER_BDAT)
        if not self.rcpts:
            return self.reply(NO_RECIPIENTS)
        self.reply("354 End data with <CR><LF>.<CR><LF>")
        message = await self.read_dot_message()
        await self.finish(message, "DATA")

    async def smtp_BDAT(self, argument):
        if self.args.no_chunking:
            return self.reply(NOT_IMPLEMENTED)
        words = argument.split()
        if (not 1 <= len(words) <= 2 or not (words[0].isascii() and words[0].isdigit())
                or (len(words) == 2 and words[1].upper() != "LAST")):
            return self.reply(BDAT_SYNTAX)
        count, last = int(words[0]), len(words) == 2
        # The chunk is read whatever the answer, so that the next command is found where it
        # starts (RFC 3030 section 2).
        chunk = await self.read_exactly(count)
        if self.sender is None:
            return self.reply(NEED_MAIL if self.greeted else NEED_HELO)
        if self.failed:
            return self.reply(FAILED_TRANSACTION)
        if not self.rcpts:
            return self.refuse(NO_RECIPIENTS, "BDAT", count)
        self.chunks.append(chunk)
        if not last:
            return self.reply(f"250 2.0.0 Ok: {count} octets received")
        await self.finish(b"".join(self.chunks), "BDAT")

    async def finish(self, message, via):
        """The end of a transaction's data: refused for a --refuse-data recipient, otherwise
        stored and answered with its queue ID."""
        if self.args.delay > 0:
            await asyncio.sleep(self.args.delay)
        refused = [r for r in self.rcpts if r.lower() in self.sink.refuse_data]
        if refused:
            return self.refuse(REFUSED_DATA.format(refused[0]), via, len(message))
        sink = self.sink
        queue_id = sink.store(self.sender, self.rcpts, message)
        reply = QUEUED.format(queue_id)
        self.unanswered += 1
        sink.record(self.number, self.sender, self.rcpts, "accepted", reply, len(message), via,
                    self.unanswered)
        self.reset()
        if sink.accepted == self.args.drop_after_accept:
            await self.close_with()
        self.reply(reply)

    def refuse(self, reply, via, octets):
        self.unanswered += 1
        self.sink.record(self.number, self.sender, self.rcpts, "refused", reply, octets, via,
                         self.unanswered)
        if via == "BDAT" and self.args.keep_failed_transaction:
            self.failed = True
        else:
            self.reset()
        self.reply(reply)


async def serve(args):
    sink = Sink(args)
    connections = set()

    async def on_connect(reader, writer):
        task = asyncio.current_task()
        connections.add(task)
        try:
            await Connection(sink, reader, writer).run()
        finally:
            connections.discard(task)

    server = await asyncio.start_server(on_connect, LOCALHOST, args.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    stop_with_parent()
    await stop.wait()
    server.close()
    for task in list(connections):
        task.cancel()
    await asyncio.gather(*connections, return_exceptions=True)
    if sink.record_file is not None:
        sink.record_file.close()
    print(f"{sink.accepted} accepted", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--maildir")
    parser.add_argument("--record")
    parser.add_argument("--count-only", action="store_true")
    parser.add_argument("--no-chunking", action="store_true")
    parser.add_argument("--no-pipelining", action="store_true")
    parser.add_argument("--keep-failed-transaction", action="store_true")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--tempfail-rcpt", action="append", default=[])
    parser.add_argument("--refuse-data", action="append", default=[])
    parser.add_argument("--drop-at-mail", type=int, default=0)
    parser.add_argument("--drop-after-accept", type=int, default=0)
    parser.add_argument("--reply-421-at-mail", type=int, default=0)
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    if min(args.drop_at_mail, args.drop_after_accept, args.reply_421_at_mail) < 0:
        parser.error("the cues take a positive count")
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
