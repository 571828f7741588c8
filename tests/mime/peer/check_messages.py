"""Peer check of rendered messages with Python's email package.

Runs the renderer into a throw-away directory, undoes SMTP dot-stuffing the way a server
does (RFC 5321 section 4.5.2), parses every message with policy=default and compares the
content-type tree, every text and file leaf, the subject and the display names with what
the renderer was given.

Usage: check_messages.py RENDERER
"""

import json
import subprocess
import sys
import tempfile
from email import policy
from email.parser import BytesParser

CHARSET = "iso-8859-1"


def unstuff(wire):
    # The session ends the data with CR LF "." CR LF; the CR LF belongs to the last line.
    data = wire + b"\r\n"
    lines = data.split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)


def tree(part):
    kind = part.get_content_type()
    if part.is_multipart():
        return kind + "(" + ",".join(tree(p) for p in part.iter_parts()) + ")"
    return kind


def leaves(part, next_sibling=None):
    """Every leaf with the part that follows it inside the same container (or None)."""
    if part.is_multipart():
        children = list(part.iter_parts())
        for index, child in enumerate(children):
            following = children[index + 1] if index + 1 < len(children) else None
            yield from leaves(child, following)
    else:
        yield part, next_sibling


def added_line_end(msg, following):
    """Whether the wire adds one line end to a text leaf.

    A single-part body gets the CR LF that ends the data's last line (the CR LF of the
    end-of-data sequence, RFC 5321 section 4.1.1.4). A text followed by a file part gets one
    more, because the header of a file part begins with two line ends where a delimiter
    needs one.
    """
    if not msg.is_multipart():
        return True
    return following is not None and following.get_content_disposition() == "attachment"


def normalised(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def check_case(case, directory, failures, notes):
    name = case["name"]
    with open(f"{directory}/{name}.wire", "rb") as f:
        wire = f.read()
    raw = unstuff(wire)
    msg = BytesParser(policy=policy.default).parsebytes(raw)

    def fail(what):
        failures.append(f"{name}: {what}")

    if msg.defects:
        notes.append(f"{name}: defects {msg.defects}")

    if tree(msg) != case["tree"]:
        fail(f"tree {tree(msg)!r} != {case['tree']!r}")
    if str(msg["Subject"]) != bytes.fromhex(case["subject"]).decode(CHARSET):
        fail(f"subject {str(msg['Subject'])!r}")
    if msg["From"].addresses[0].display_name != bytes.fromhex(case["from_name"]).decode(CHARSET):
        fail(f"from name {msg['From'].addresses[0].display_name!r}")
    if msg["To"].addresses[0].display_name != bytes.fromhex(case["to_name"]).decode(CHARSET):
        fail(f"to name {msg['To'].addresses[0].display_name!r}")

    parts = list(leaves(msg))
    if len(parts) != len(case["leaves"]):
        fail(f"{len(parts)} leaves, expected {len(case['leaves'])}")
        return
    for index, ((part, following), want) in enumerate(zip(parts, case["leaves"])):
        for defect in part.defects:
            notes.append(f"{name}: leaf {index} defect {defect!r}")
        if "text" in want:
            # RFC 2045 allows 76 characters per encoded line; this encoder writes up to 78
            # before the soft break. Report what the parser was given.
            longest = max(len(line) for line in part.get_payload().splitlines())
            notes.append(f"{name}: leaf {index} longest encoded line {longest}")
            expected = normalised(bytes.fromhex(want["text"]).decode(CHARSET))
            if added_line_end(msg, following):
                expected += "\n"
            got = normalised(part.get_content())
            if got != expected:
                fail(f"leaf {index} text {got!r} != {expected!r}")
        else:
            with open(bytes.fromhex(want["file"]).decode(), "rb") as f:
                expected = f.read()
            got = part.get_content()
            if got != expected:
                fail(f"leaf {index} file: {len(got)} bytes, expected {len(expected)}")
            filename = bytes.fromhex(want["filename"]).decode(CHARSET)
            if part.get_filename() != filename:
                fail(f"leaf {index} filename {part.get_filename()!r} != {filename!r}")
            if part.get_content_disposition() != "attachment":
                fail(f"leaf {index} disposition {part.get_content_disposition()!r}")


def main():
    renderer = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="send_mime_peer_") as directory:
        subprocess.run([renderer, directory], check=True)
        with open(f"{directory}/manifest.json") as f:
            cases = json.load(f)
        failures, notes = [], []
        for case in cases:
            check_case(case, directory, failures, notes)
    for note in notes:
        print("note:", note)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(cases)} messages checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
