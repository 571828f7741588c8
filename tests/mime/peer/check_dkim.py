"""Peer check of DKIM signatures with two independent verifiers.

For an RSA-2048 and an Ed25519 key made by tools/dkim-keygen.sh, runs the renderer (every
message shape signed as delivery signs it), undoes the SMTP dot-stuffing as a server does and
has Python's dkim package and OpenDKIM's opendkim-testmsg verify every message. Each message
is then altered by one byte in the body and in a signed header field: both must fail, which
shows the verifiers really check.

Usage: check_dkim.py RENDERER
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import dkim_peers  # noqa: E402

DOMAIN = "club.example"
SELECTOR = "peer"


def altered(message):
    """The message with one body byte changed and with one byte of the Subject changed."""
    head, _, body = message.partition(b"\r\n\r\n")
    pos = next((i for i, b in enumerate(body) if chr(b).isalnum()), None)
    if pos is None:  # an empty body gains one byte
        body_changed = head + b"\r\n\r\nx" + body
    else:
        body_changed = head + b"\r\n\r\n" + body[:pos] + bytes([body[pos] ^ 1]) + body[pos + 1:]
    at = head.index(b"\r\nSubject: ") + len(b"\r\nSubject: ")
    header_changed = head[:at] + bytes([head[at] ^ 1]) + head[at + 1:] + b"\r\n\r\n" + body
    return {"body": body_changed, "Subject": header_changed}


def main():
    renderer = sys.argv[1]
    failures = []
    missing = dkim_peers.opendkim_missing()
    if missing:
        print("opendkim-testmsg skipped:", missing)
    checked = 0
    for kind in ("rsa", "ed25519"):
        with tempfile.TemporaryDirectory() as tmp:
            key, record = dkim_peers.make_key(kind, os.path.join(tmp, "keys"), DOMAIN, SELECTOR)
            records = {f"{SELECTOR}._domainkey.{DOMAIN}": record}
            out = os.path.join(tmp, "out")
            os.mkdir(out)
            subprocess.run([renderer, key, out], check=True)
            opendkim = None if missing else dkim_peers.OpenDkim(records)
            try:
                for name in sorted(n for n in os.listdir(out) if n.endswith(".wire")):
                    with open(os.path.join(out, name), "rb") as f:
                        message = dkim_peers.unstuff(f.read())
                    if not message.startswith(b"DKIM-Signature: v=1; a=" +
                                              (b"rsa-sha256;" if kind == "rsa" else b"ed25519-sha256;")):
                        failures.append(f"{kind} {name}: the signature is not the first field")
                    verifiers = [("dkim", lambda m: (dkim_peers.verify_python(m, records), ""))]
                    if opendkim:
                        verifiers.append(("opendkim-testmsg", opendkim.verify))
                    for verifier, verify in verifiers:
                        ok, output = verify(message)
                        if not ok:
                            failures.append(f"{kind} {name}: {verifier} refused it {output}")
                        for what, changed in altered(message).items():
                            if verify(changed)[0]:
                                failures.append(f"{kind} {name}: {verifier} took a changed {what}")
                        checked += 1
            finally:
                if opendkim:
                    opendkim.close()
    for failure in failures:
        print("FAIL", failure)
    print(f"{checked} verifications of signed messages, {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
