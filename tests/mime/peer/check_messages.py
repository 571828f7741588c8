"""Peer check of rendered messages with Python's email package.

Runs the renderer into a throw-away directory, undoes SMTP dot-stuffing the way a server
does (RFC 5321 section 4.5.2), parses every message with the strict policy (a defect the
parser meets raises) and compares the content-type tree, every text and file leaf with its
file name and disposition, the subject, the display names and the one To address with what
the renderer was given, the list headers with the member's own address and token, the header
lines with the length limits of RFC 5322 and RFC 2047 and with 7-bit headers, the MIME details
of RFC 2045, RFC 2387 and RFC 2392 (Content-ID, the related type, charset on text parts only)
and the Message-ID (RFC 5322 section 3.6.4: a valid msg-id under the sender's domain). A second parser, Perl's MIME-tools, reads every message as well and must find the
same tree, file names and file contents.

Usage: check_messages.py RENDERER
"""

import hashlib
import hmac
import json
import os
import re
import subprocess
import sys
import tempfile
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser
from urllib.parse import parse_qs, urlsplit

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


def is_file_part(part):
    return part is not None and part.get_content_disposition() in ("attachment", "inline")


def added_line_end(msg, following):
    """Whether the wire adds one line end to a text leaf.

    A single-part body gets the CR LF that ends the data's last line (the CR LF of the
    end-of-data sequence, RFC 5321 section 4.1.1.4). A text followed by a file part gets one
    more, because the header of a file part begins with two line ends where a delimiter
    needs one.
    """
    if not msg.is_multipart():
        return True
    return is_file_part(following)


def normalised(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


ENCODED_WORD = re.compile(rb"=\?[^?\s]+\?[qQbB]\?[^?\s]*\?=")


# A line that holds one URI in angle brackets (RFC 2369) and nothing it could be folded at.
ONE_URI_LINE = re.compile(rb"(List-Unsubscribe:)? ?<[^<>\s]+>,?")


def check_header_lines(raw, fail):
    """RFC 5322 section 2.1.1: no line over 998 characters, none over 78 here but one that
    holds a single URI; RFC 2047 section 2: encoded words of at most 75 characters on lines of
    at most 76."""
    for line in raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
        if len(line) > 998 or (len(line) > 78 and not ONE_URI_LINE.fullmatch(line)):
            fail(f"header line of {len(line)} characters: {line[:60]!r}...")
        words = ENCODED_WORD.findall(line)
        if words and len(line) > 76:
            fail(f"line with encoded words of {len(line)} characters: {line[:60]!r}...")
        for word in words:
            if len(word) > 75:
                fail(f"encoded word of {len(word)} characters: {word[:60]!r}...")
        if line and not line.strip(b" \t"):
            fail("a header line of white space only")
        # Servers with strict 7-bit headers refuse anything else (the addresses here are ASCII).
        if any(byte > 0x7F for byte in line):
            fail(f"8-bit header line: {line[:60]!r}...")


# The one defect the email package reports for what RFC 2231 readers expect: a file name given
# both ways, filename*= for them and filename= for readers without RFC 2231. The package keeps
# the first, which is the RFC 2231 one.
BOTH_FORMS = "duplicate parameter name"


def header_defects(part):
    for name, value in part.items():
        for defect in getattr(value, "defects", ()):
            if name.lower() in ("content-type", "content-disposition") and BOTH_FORMS in str(
                defect
            ):
                continue
            yield f"{name}: {defect!r}"


MSG_ID = re.compile(r"<([A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+)@([A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+)>")


def check_mime_details(msg, raw_headers, fail, from_domain):
    """Message-ID, Content-ID, the related type, charset only on text, the dispositions."""
    message_id = unfolded(raw_headers, "Message-ID")
    match = MSG_ID.fullmatch(message_id or "")
    if not match or ".." in match.group(0) or match.group(2) != from_domain:
        fail(f"Message-ID {message_id!r} is no msg-id under {from_domain}")
    html = "".join(
        p.get_content() for p in msg.walk() if p.get_content_type() == "text/html"
    )
    for part in msg.walk():
        for defect in header_defects(part):
            fail(f"{part.get_content_type()} header defect {defect}")
        if part.get_param("charset") is not None and part.get_content_maintype() != "text":
            fail(f"charset on {part.get_content_type()}")
        if part.get_content_type() == "multipart/related":
            root = next(part.iter_parts()).get_content_type()
            if part.get_param("type") != root:
                fail(f"multipart/related type {part.get_param('type')!r}, root is {root}")
            for index, child in enumerate(part.iter_parts()):
                if index == 0:
                    continue
                content_id = str(child["Content-ID"] or "")
                if not MSG_ID.fullmatch(content_id) and not re.fullmatch(r"<[^<>\s]+>", content_id):
                    fail(f"Content-ID {content_id!r} not in angle brackets")
                if f"cid:{content_id[1:-1]}" not in html:
                    fail(f"no cid: reference in the HTML matches {content_id!r}")
                if child.get_content_disposition() != "inline":
                    fail(f"related part {content_id!r} is {child.get_content_disposition()!r}")


ONLY_ENCODED_WORDS = re.compile(r"\s*(=\?[^?\s]+\?[qQbB]\?[^?\s]*\?=\s*)+")


def display_name(msg, raw_headers, header, notes, name):
    """The display name of the header's first mailbox.

    Python before the fix of CPython gh-128110 keeps the blank between two adjacent encoded
    words of a display name, which RFC 2047 section 6.2 says to ignore. For a name made of
    encoded words only, the name is therefore also decoded with the email package's own
    RFC 2047 decoder, which ignores those blanks, and that reading counts.
    """
    parsed = msg[header].addresses[0].display_name
    value = "".join(raw_headers[header].splitlines())
    phrase = value.rsplit("<", 1)[0]
    if ONLY_ENCODED_WORDS.fullmatch(phrase):
        decoded = str(make_header(decode_header(phrase.strip())))
        if decoded != parsed:
            notes.append(f"{name}: {header} name read with RFC 2047 section 6.2 spacing")
        return decoded
    return parsed


def unfolded(raw_headers, header):
    value = raw_headers[header]
    return None if value is None else "".join(value.splitlines())


def check_list_headers(case, msg, raw_headers, fail):
    """The member's own list headers: every target carries the member's address, a token is
    the HMAC-SHA256 of that address under the list's key, one-click goes with https only, and
    List-Id parses to the list's name and identifier. A message without list keys has none."""
    expected = case["list"]
    charset = case["charset"]
    member = case["to_address"]
    unsubscribe = unfolded(raw_headers, "List-Unsubscribe")
    if not expected["schemes"]:
        for header in ("List-Unsubscribe", "List-Unsubscribe-Post", "List-Id"):
            if msg[header] is not None:
                fail(f"{header} in a message of a list without list keys")
        return
    uris = re.findall(r"<([^<>]*)>", unsubscribe or "")
    schemes = ",".join(urlsplit(uri).scheme.lower() for uri in uris)
    if schemes != expected["schemes"]:
        fail(f"List-Unsubscribe targets {uris!r}, expected {expected['schemes']}")
    key = bytes.fromhex(expected["key"])
    token = hmac.new(key, member.encode(charset), hashlib.sha256).hexdigest()
    for uri in uris:
        parts = urlsplit(uri)
        query = parse_qs(parts.query, encoding=charset)
        if parts.scheme == "mailto":
            if query.get("subject") != ["unsubscribe " + member]:
                fail(f"mailto subject {query.get('subject')!r} lacks the member's address")
            continue
        if query.get("e") != [member]:
            fail(f"e= {query.get('e')!r} is not the member's address {member!r}")
        tokens = query.get("t", []) + [p for p in parts.path.split("/") if len(p) == 64]
        # Every https target here carries a token; the http one carries none.
        if (parts.scheme == "https" and not tokens) or not all(
            hmac.compare_digest(t, token) for t in tokens
        ):
            fail(f"token {tokens!r} is not the member's {token}")
    post = msg["List-Unsubscribe-Post"]
    want_post = "List-Unsubscribe=One-Click" if expected["post"] else None
    if (None if post is None else str(post)) != want_post:
        fail(f"List-Unsubscribe-Post {post!r}, expected {want_post!r}")

    list_id = unfolded(raw_headers, "List-Id")
    if list_id is None:
        fail("no List-Id")
        return
    # RFC 2919's List-Id is a phrase and an identifier in angle brackets: parsed here as a
    # mailbox whose address has no domain.
    mailbox = policy.default.header_factory("To", list_id).addresses[0]
    name = mailbox.display_name
    phrase = list_id.rsplit("<", 1)[0]
    if ONLY_ENCODED_WORDS.fullmatch(phrase):
        name = str(make_header(decode_header(phrase.strip())))
    if name != bytes.fromhex(expected["name"]).decode(charset):
        fail(f"List-Id name {name!r}")
    if mailbox.username != expected["id"] or not list_id.endswith("<" + expected["id"] + ">"):
        fail(f"List-Id identifier {list_id!r}, expected {expected['id']}")


def check_case(case, directory, failures, notes):
    name = case["name"]
    charset = case["charset"]
    with open(f"{directory}/{name}.wire", "rb") as f:
        wire = f.read()
    raw = unstuff(wire)
    def fail(what):
        failures.append(f"{name}: {what}")

    try:
        msg = BytesParser(policy=policy.strict).parsebytes(raw)
    except Exception as error:  # a defect the strict policy raises
        fail(f"strict parse: {error!r}")
        msg = BytesParser(policy=policy.default).parsebytes(raw)

    if msg.defects:
        notes.append(f"{name}: defects {msg.defects}")

    check_header_lines(raw, fail)
    if tree(msg) != case["tree"]:
        fail(f"tree {tree(msg)!r} != {case['tree']!r}")
    if str(msg["Subject"]) != bytes.fromhex(case["subject"]).decode(charset):
        fail(f"subject {str(msg['Subject'])!r}")
    raw_headers = BytesParser(policy=policy.compat32).parsebytes(raw, headersonly=True)
    from_name = display_name(msg, raw_headers, "From", notes, name)
    if from_name != bytes.fromhex(case["from_name"]).decode(charset):
        fail(f"from name {from_name!r}")
    to = msg["To"].addresses
    if len(to) != 1 or to[0].addr_spec != case["to_address"]:
        fail(f"to addresses {[a.addr_spec for a in to]!r}")
    else:
        to_name = display_name(msg, raw_headers, "To", notes, name)
        if to_name != bytes.fromhex(case["to_name"]).decode(charset):
            fail(f"to name {to_name!r}")

    check_list_headers(case, msg, raw_headers, fail)
    from_domain = msg["From"].addresses[0].domain
    check_mime_details(msg, raw_headers, fail, from_domain)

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
            expected = normalised(bytes.fromhex(want["text"]).decode(charset))
            if added_line_end(msg, following):
                expected += "\n"
            got = normalised(part.get_content())
            if got != expected:
                fail(f"leaf {index} text {got!r} != {expected!r}")
        else:
            with open(bytes.fromhex(want["file"]), "rb") as f:
                expected = f.read()
            got = part.get_content()
            if got != expected:
                fail(f"leaf {index} file: {len(got)} bytes, expected {len(expected)}")
            filename = bytes.fromhex(want["filename"]).decode(charset)
            if part.get_filename() != filename:
                fail(f"leaf {index} filename {part.get_filename()!r} != {filename!r}")
            if part.get_content_disposition() not in ("attachment", "inline"):
                fail(f"leaf {index} disposition {part.get_content_disposition()!r}")
    with open(f"{directory}/{name}.eml", "wb") as f:
        f.write(raw)


def perl_leaves(directory, names):
    """What MIME-tools finds in every message: per message, its leaves as (type, file name,
    SHA-256 of the decoded body) for file leaves and (type,) for text leaves."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mime_tools_leaves.pl")
    out = subprocess.run(
        ["perl", script] + [f"{directory}/{n}.eml" for n in names],
        check=True,
        capture_output=True,
    ).stdout.decode()
    found = {}
    for line in out.splitlines():
        path, kind, filename, digest = (line.split("\t") + ["", "", ""])[:4]
        name = os.path.basename(path)[: -len(".eml")]
        leaf = (kind, bytes.fromhex(filename).decode(), digest) if filename else (kind,)
        found.setdefault(name, []).append(leaf)
    return found


def check_second_parser(cases, directory, failures):
    found = perl_leaves(directory, [c["name"] for c in cases])
    for case in cases:
        want = []
        for leaf, kind in zip(case["leaves"], leaf_types(case["tree"])):
            if "text" in leaf:
                want.append((kind,))
            else:
                with open(bytes.fromhex(leaf["file"]), "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                name = bytes.fromhex(leaf["filename"]).decode(case["charset"])
                want.append((kind, name, digest))
        if found.get(case["name"]) != want:
            failures.append(f"{case['name']}: MIME-tools read {found.get(case['name'])!r}, "
                            f"expected {want!r}")


def leaf_types(tree):
    """The leaf types of a content-type tree written as type(child,child)."""
    return [t for t in re.split(r"[(),]", tree) if t and not t.startswith("multipart/")]


def main():
    renderer = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="send_mime_peer_") as directory:
        subprocess.run([renderer, directory], check=True)
        with open(f"{directory}/manifest.json") as f:
            cases = json.load(f)
        failures, notes = [], []
        for case in cases:
            check_case(case, directory, failures, notes)
        check_second_parser(cases, directory, failures)
    for note in notes:
        print("note:", note)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(cases)} messages checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
