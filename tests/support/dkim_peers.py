"""Two independent DKIM verifiers for the tests, each given the public key locally.

- Python's dkim package (Debian python3-dkim; python3-nacl for Ed25519): dkim.verify with a
  dnsfunc that answers the TXT record.
- OpenDKIM's opendkim-testmsg (Debian opendkim-tools), which asks the resolver: it runs in a
  private mount namespace whose /etc/resolv.conf names a loopback DNS server of our own that
  answers the TXT record. That needs root (unshare); without it the check reports itself
  unavailable.

Keys are made at test time by tools/dkim-keygen.sh, never kept.
"""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KEYGEN = os.path.join(SOURCE_DIR, "tools", "dkim-keygen.sh")
# Loopback addresses of their own, away from any resolver; each server takes a free one, so
# that tests running side by side never meet on port 53.
DNS_NETWORK = "127.53"


def make_key(kind, directory, domain, selector):
    """Runs the key helper; answers (private key path, TXT record text with strings joined)."""
    out = subprocess.run(["bash", KEYGEN, "--type", kind, domain, selector, directory],
                         check=True, capture_output=True, text=True).stdout.strip()
    name, _, strings = out.partition(" TXT ")
    assert name == f"{selector}._domainkey.{domain}", out
    text = "".join(part for part in strings.split('"')[1::2])
    return os.path.join(directory, f"{selector}.private.pem"), text


def unstuff(wire):
    """The message as the server stores it: the data's final CR LF added, dot-stuffing undone."""
    data = wire if wire.endswith(b"\r\n") else wire + b"\r\n"
    lines = data.split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)


def verify_python(message, records):
    import dkim

    def dnsfunc(name, timeout=5):
        return records.get(name.decode().rstrip("."), "").encode()

    return dkim.verify(message, dnsfunc=dnsfunc)


class FakeDns:
    """A UDP DNS server on port 53 of a free address of DNS_NETWORK (self.address), answering
    TXT queries from `records`."""

    def __init__(self, records):
        import random
        self.records = records
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for attempt in range(100):
            self.address = f"{DNS_NETWORK}.{random.randrange(256)}.{random.randrange(1, 255)}"
            try:
                self.sock.bind((self.address, 53))
                break
            except OSError:
                if attempt == 99:
                    raise
        self.sock.settimeout(0.2)
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            try:
                query, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            self.sock.sendto(self.answer(query), peer)

    def answer(self, query):
        ident = query[:2]
        pos, labels = 12, []
        while query[pos]:
            labels.append(query[pos + 1:pos + 1 + query[pos]].decode())
            pos += 1 + query[pos]
        question = query[12:pos + 5]
        qtype = struct.unpack("!H", query[pos + 1:pos + 3])[0]
        text = self.records.get(".".join(labels).lower())
        if text is None or qtype != 16:
            return ident + struct.pack("!HHHHH", 0x8183, 1, 0, 0, 0) + question
        data = text.encode()
        rdata = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                         for i in range(0, len(data), 255))
        answer = struct.pack("!HHHIH", 0xC00C, 16, 1, 60, len(rdata)) + rdata
        return ident + struct.pack("!HHHHH", 0x8180, 1, 1, 0, 0) + question + answer

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def opendkim_missing():
    """Why opendkim-testmsg cannot be run here, or None."""
    if shutil.which("opendkim-testmsg") is None and not os.path.exists("/usr/sbin/opendkim-testmsg"):
        return "opendkim-testmsg is not installed (opendkim-tools)"
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return "opendkim-testmsg asks the resolver: a private resolv.conf needs root and unshare"
    return None


class OpenDkim:
    """opendkim-testmsg in a mount namespace of its own that resolves through FakeDns."""

    def __init__(self, records):
        self.dns = FakeDns(records)
        self.dir = tempfile.mkdtemp(prefix="opendkim-")
        self.resolv = os.path.join(self.dir, "resolv.conf")
        with open(self.resolv, "w") as f:
            f.write(f"nameserver {self.dns.address}\noptions timeout:2 attempts:1\n")

    def verify(self, message):
        """(passed, output): opendkim-testmsg says nothing and ends with 0 for a good signature."""
        script = 'mount --bind "$1" /etc/resolv.conf && exec /usr/sbin/opendkim-testmsg -t "$2"'
        run = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", self.resolv,
                              self.dir], input=message, capture_output=True, timeout=60)
        output = (run.stdout + run.stderr).decode(errors="replace")
        return run.returncode == 0 and not output.strip(), output

    def close(self):
        self.dns.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def failed_verifications(messages, records, opendkim_every=0):
    """The names of the messages whose signature does not verify, each message given as (name,
    text as the server stored it): every one with Python's dkim, and with opendkim-testmsg every
    `opendkim_every`-th one as well (one process per message) when it can run here."""
    failed = []
    opendkim = None
    if opendkim_every and opendkim_missing() is None:
        opendkim = OpenDkim(records)
    try:
        for i, (name, message) in enumerate(messages):
            if not verify_python(message, records):
                failed.append(f"{name} (dkim)")
            elif opendkim and i % opendkim_every == 0 and not opendkim.verify(message)[0]:
                failed.append(f"{name} (opendkim-testmsg)")
    finally:
        if opendkim:
            opendkim.close()
    return failed
