#!/usr/bin/python3
"""A TCP proxy that puts a fixed delay on each direction, to measure SMTP clients as if their
server were across a wide-area network instead of on loopback.

Usage: latency_proxy.py --rtt MS --to HOST:PORT [--listen HOST:PORT]

Every piece of data is stamped when it arrives and forwarded once half the round trip has
passed since then, in arrival order, so the delay is the same for every piece and never adds
up: a burst of writes arrives one half round trip later as the same burst, and the bandwidth is
whatever loopback and this process give (no cap, no window of its own). The end of a stream
travels the same way, behind the data that preceded it. The upstream connection opens half a
round trip after the client's, so a greeting reaches the client one round trip after it
connected. Prints "listening on PORT" once it accepts connections; runs until stopped."""

import argparse
import asyncio
import collections
import os
import selectors
import signal
import socket
import struct
import sys
import time

# Data held back per direction before the proxy stops reading that side: far above any
# bandwidth-delay product it is used for (1 GB/s over a 40 ms round trip is 40 MB), so it never
# limits throughput, but a stalled receiver cannot make the proxy grow without bound.
HOLD_LIMIT = 64 * 1024 * 1024
# One read: large enough that a bulk transfer costs a wake-up per quarter megabyte at most.
READ_SIZE = 256 * 1024
# Priority boost asked for (a nice value below the default), so that the proxy's timers fire on
# time on a busy machine: it stands for the network, which does not wait for a free core. The
# programs measured keep their normal priority. Without the permission the proxy runs as it is.
NICE_BOOST = -10
# The proxy wakes this long before a piece is due and waits out the rest on the clock: waking
# up from a timer takes about 0.1-0.3 ms on a busy machine (measured), which would otherwise be
# added to every delay.
WAKE_LEAD = 0.0003
# Linux socket(7): SO_TIMESTAMPNS hands over, with each read, the time the kernel received the
# data (a struct timespec, CLOCK_REALTIME), so a late wake-up of the proxy does not lengthen
# the delay. The socket module does not name these constants.
SO_TIMESTAMPNS = 35
TIMESPEC = struct.Struct("@ll")
STAMP_SPACE = socket.CMSG_SPACE(TIMESPEC.size)


class Direction:
    """One direction of one connection: pieces waiting for their time, in arrival order, then
    the bytes the target socket has not yet taken."""

    def __init__(self, link, source, delay):
        self.link, self.loop, self.delay = link, link.loop, delay
        self.source, self.target = source, None  # target: None until the upstream is connected
        self.queue = collections.deque()  # (due time on the loop's clock, bytes; b"" = end)
        self.pending = collections.deque()  # pieces released, not yet taken, in order
        self.held = 0
        self.timer = None
        self.reading = self.writing = False
        self.finished = False  # the source's end of stream has been read
        self.ending = self.ended = False  # it has been released to the target; passed on
        self.stamped = sys.platform.startswith("linux")
        if self.stamped:
            try:
                source.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            except OSError:
                self.stamped = False
        self.read(True)

    def read(self, on):
        if on and not self.reading and not self.finished:
            self.loop.add_reader(self.source, self.on_readable)
        elif not on and self.reading:
            self.loop.remove_reader(self.source)
        self.reading = on and not self.finished

    def arrival(self, ancillary):
        """When the data arrived, on the loop's clock."""
        now = self.loop.time()
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= TIMESPEC.size:
                seconds, nanoseconds = TIMESPEC.unpack_from(data)
                return now - max(0.0, time.time() - (seconds + nanoseconds / 1e9))
        return now

    def on_readable(self):
        try:
            if self.stamped:
                data, ancillary, _, _ = self.source.recvmsg(READ_SIZE, STAMP_SPACE)
            else:
                data, ancillary = self.source.recv(READ_SIZE), []
        except (BlockingIOError, InterruptedError):
            return
        except OSError:  # reset by the peer: the stream ends here
            data, ancillary = b"", []
        self.queue.append((self.arrival(ancillary) + self.delay, data))
        self.held += len(data)
        self.finished = not data
        if self.finished or self.held > HOLD_LIMIT:
            self.read(False)
        self.schedule()

    def connected(self, target):
        self.target = target
        self.schedule()

    def schedule(self):
        if self.timer is None and self.queue and self.target is not None:
            self.timer = self.loop.call_at(self.queue[0][0] - WAKE_LEAD, self.release)

    def release(self):
        """Hands every piece whose time has come to the target socket."""
        self.timer = None
        due = self.queue[0][0]
        while self.loop.time() < due:  # woken on time: wait out the lead without a second wake
            pass
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now:
            _, data = self.queue.popleft()
            if data:
                self.pending.append(memoryview(data))
            self.ending |= not data
        self.write()
        self.schedule()

    def write(self):
        while self.pending:
            head = self.pending[0]
            try:
                sent = self.target.send(head)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:  # the far end is gone: nothing more can be delivered either way
                self.link.close()
                return
            self.held -= sent
            if sent < len(head):
                self.pending[0] = head[sent:]
                break
            self.pending.popleft()
        if self.held <= HOLD_LIMIT // 2:
            self.read(True)
        if self.pending:
            if not self.writing:
                self.writing = True
                self.loop.add_writer(self.target, self.write)
            return
        if self.writing:
            self.writing = False
            self.loop.remove_writer(self.target)
        if self.ending and not self.ended:
            self.ended = True
            try:
                self.target.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            self.link.half_closed()

    def stop(self):
        if self.timer is not None:
            self.timer.cancel()
        self.read(False)
        if self.writing:
            self.loop.remove_writer(self.target)
            self.writing = False


class Link:
    """One proxied connection: the client's socket, the server's, and both directions."""

    def __init__(self, loop, client, to, delay):
        self.loop, self.client, self.server = loop, client, None
        self.up = Direction(self, client, delay)  # client to server
        self.down = None  # server to client, once the server is reached
        self.closed = False
        loop.create_task(self.open_upstream(to, delay))

    async def open_upstream(self, to, delay):
        # The client's first bytes cannot reach the server before half a round trip.
        await asyncio.sleep(delay)
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setblocking(False)
        server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await self.loop.sock_connect(server, to)
        except OSError:
            server.close()
            self.close()
            return
        if self.closed:
            server.close()
            return
        self.server = server
        self.down = Direction(self, server, delay)
        self.down.connected(self.client)
        self.up.connected(server)

    def half_closed(self):
        if self.up.ended and self.down is not None and self.down.ended:
            self.close()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for direction in (self.up, self.down):
            if direction is not None:
                direction.stop()
        for sock in (self.client, self.server):
            if sock is not None:
                sock.close()


async def serve(listen, to, rtt_ms):
    loop = asyncio.get_running_loop()
    delay = rtt_ms / 2000.0
    listener = socket.create_server(listen)
    listener.setblocking(False)
    links = []

    def accept():
        try:
            client, _ = listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        client.setblocking(False)
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        links[:] = [link for link in links if not link.closed]
        links.append(Link(loop, client, to, delay))

    loop.add_reader(listener, accept)
    print(f"listening on {listener.getsockname()[1]}", flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    loop.remove_reader(listener)
    listener.close()
    for link in links:
        link.close()


def host_port(text):
    host, _, port = text.rpartition(":")
    return host or "127.0.0.1", int(port)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt", type=float, required=True, help="round trip to add, in ms")
    parser.add_argument("--to", type=host_port, required=True, help="server HOST:PORT")
    parser.add_argument("--listen", type=host_port, default=("127.0.0.1", 0),
                        help="HOST:PORT to accept on (default 127.0.0.1 and a free port)")
    args = parser.parse_args()
    try:
        os.nice(NICE_BOOST)
    except OSError:
        pass
    # select() takes its time-out in microseconds; epoll and poll round it up to whole
    # milliseconds, which would add up to a millisecond to every delayed piece.
    loop = asyncio.SelectorEventLoop(selectors.SelectSelector())
    try:
        loop.run_until_complete(serve(args.listen, args.to, args.rtt))
    finally:
        loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
