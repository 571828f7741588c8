#!/usr/bin/env python3
"""Creates a demo data directory for the send program: the settings file, one list, a job with
an HTML and a text body, an inline image and an attachment, and a CSV of about 50 members
(UTF-8 names with accents, one member without a name) for loading into the member table.

Usage: demo_data.py ROOT SMTP_PORT DBLINK [TLS_CA_FILE]
Writes ROOT/Parlendo.ini, ROOT/data/{lists,outbox,sent,logs}/..., ROOT/members.csv.
With TLS_CA_FILE the list requires STARTTLS, trusts that authority and logs in with AUTH LOGIN
as user "demo", password "demo-secret"."""

import base64

import csv
import pathlib
import struct
import sys
import zlib

FIRST = ["Anaïs", "Björn", "Chloé", "Dörte", "Émile", "François", "Gülsen", "Håkon", "Inés",
         "Jürgen", "Katalin", "Łukasz", "Márta", "Noël", "Øystein", "Pilar"]
LAST = ["Åberg", "Brontë", "Çelik", "Dvořák", "Núñez", "Schröder", "Weiß"]


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def png(width, height):
    """A small gradient picture as PNG bytes."""
    rows = b"".join(b"\x00" + b"".join(bytes((x * 255 // width, y * 255 // height, 160))
                                        for x in range(width)) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    port, dblink = sys.argv[2], sys.argv[3]
    smtp_login = ["AUTH=0"]
    if len(sys.argv) > 4:
        password = base64.b64encode(b"demo-secret").decode()
        smtp_login = ["AUTH=2", "USER=demo", f"PASS={password}", "TLS=1",
                      f"TLSCAFILE={sys.argv[4]}"]
    data = root / "data"
    for sub in ("lists", "outbox", "sent", "logs", "files"):
        (data / sub).mkdir(parents=True, exist_ok=True)

    (root / "Parlendo.ini").write_bytes(crlf(["[VESK]", f"DATADIR={data}/", f"DBLINK={dblink}"]))
    (data / "lists" / "demo.list").write_bytes(crlf([
        "[LIST]", "NAME=Parlendo Demo", "EMAIL=news@demo.example", "FNAME=Parlendo Nachrichten",
        "LISTID=demo", "[DB]", "TABLE=members",
        "[SMTP]", "SERVER=127.0.0.1", f"PORT={port}", *smtp_login, "TIMEOUT=30",
        "CHARSET=utf-8"]))

    image = data / "files" / "logo.png"
    image.write_bytes(png(64, 32))
    agenda = data / "files" / "agenda.txt"
    agenda.write_bytes(crlf(["Agenda", "", "1. Welcome", "2. News of the month", "3. Questions"]))

    (data / "outbox" / "1.job").write_bytes(crlf([
        "[MESSAGE]", "DATE=2026-12-16", "FILE=1.vmsg", "JOBID=1", "LISTID=demo", "TIME=09:00"]))
    (data / "outbox" / "1.vmsg").write_bytes(crlf([
        "<<<__VESK__INFO__PART__>>>", "demo", "Neuigkeiten für [NAME]", "Parlendo Demo", "", "",
        "<<<__VESK__TEXT__PART__>>>",
        "Hallo [NAME],", "", "this is the demo message of Parlendo, sent to [EMAIL].",
        "Grüße aus dem Büro!",
        "<<<__VESK__HTML__PART__>>>",
        "<html><body>", "<p>Hallo <b>[NAME]</b>,</p>",
        "<p>this is the demo message of Parlendo, sent to [EMAIL].</p>",
        "<p><img src=\"cid:logo@demo.example\" alt=\"logo\"></p>",
        "<p>Grüße aus dem Büro!</p>", "</body></html>",
        "<<<__VESK__FILE__PART__>>>", str(agenda), "agenda.txt", "0",
        "<<<__VESK__CID__PART__>>>", str(image), "<logo@demo.example>", "image/png", "logo.png"]))

    with open(root / "members.csv", "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["email", "name"])
        out.writerow(["nobody.named@demo.example", ""])
        for i in range(49):
            first, last = FIRST[i % len(FIRST)], LAST[i % len(LAST)]
            out.writerow([f"member{i + 1:02d}@demo.example", f"{first} {last}"])


if __name__ == "__main__":
    main()
