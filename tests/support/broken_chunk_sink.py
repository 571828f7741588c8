#!/usr/bin/python3
"""tools/chunk-sink.py with the faults of broken servers, for the window's end-to-end tests.

Usage: broken_chunk_sink.py [chunk-sink's options] [--enhanced] [--extra-reply-after N]
                            [--join-open-transaction] [--bdat-unknown]

--enhanced announces ENHANCEDSTATUSCODES (RFC 2034); chunk-sink's replies carry enhanced codes
already. --extra-reply-after N sends one reply too many, "250 2.0.0 Ok", right after the reply
to the Nth message accepted in the server's life (once). --join-open-transaction keeps a
transaction open after its data was refused: a MAIL then gets "503 nested MAIL", and the
recipients and the message that follow join the open transaction, whose recipients all get the
message (a recipient of --refuse-data is refused once). --bdat-unknown announces CHUNKING and answers every BDAT with 502 without reading its
octets, which are then read as commands.

Everything else is chunk-sink's, which is loaded from the tools folder."""

import argparse
import importlib.util
import pathlib
import sys

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))
_spec = importlib.util.spec_from_file_location("chunk_sink", TOOLS / "chunk-sink.py")
chunk_sink = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(chunk_sink)

EXTRA_REPLY = "250 2.0.0 Ok"
NOT_IMPLEMENTED = "502 5.5.1 Error: command not implemented"


class BrokenSink(chunk_sink.Sink):
    cues = None  # this program's own options, set by main

    def __init__(self, args):
        super().__init__(args)
        self.extra_sent = False
        if self.cues.enhanced:
            head, last = self.ehlo.rsplit("\r\n", 1)
            self.ehlo = head + "\r\n250-ENHANCEDSTATUSCODES\r\n" + last


class BrokenConnection(chunk_sink.Connection):
    async def finish(self, message, via):
        await super().finish(message, via)
        sink = self.sink
        after = sink.cues.extra_reply_after
        if after and not sink.extra_sent and sink.accepted == after:
            sink.extra_sent = True
            self.reply(EXTRA_REPLY)

    def refuse(self, reply, via, octets):
        if not self.sink.cues.join_open_transaction:
            return super().refuse(reply, via, octets)
        # The transaction stays as it was, open for whatever comes next, and takes it: its
        # recipients are refused only once.
        self.sink.refuse_data -= {r.lower() for r in self.rcpts}
        self.unanswered += 1
        self.sink.record(self.number, self.sender, self.rcpts, "refused", reply, octets, via,
                         self.unanswered)
        self.chunks = []
        self.reply(reply)

    async def smtp_BDAT(self, argument):
        if self.sink.cues.bdat_unknown:
            return self.reply(NOT_IMPLEMENTED)
        return await super().smtp_BDAT(argument)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--enhanced", action="store_true")
    parser.add_argument("--extra-reply-after", type=int, default=0)
    parser.add_argument("--join-open-transaction", action="store_true")
    parser.add_argument("--bdat-unknown", action="store_true")
    BrokenSink.cues, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    chunk_sink.Sink = BrokenSink
    chunk_sink.Connection = BrokenConnection
    return chunk_sink.main()


if __name__ == "__main__":
    sys.exit(main())
