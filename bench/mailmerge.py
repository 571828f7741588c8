#!/usr/bin/python3
"""The reference mail merge in Python: every pending member of a SQLite member table gets one
personalised message with a text and an HTML alternative, over one SMTP connection.

Usage: mailmerge.py DATABASE TABLE PORT MESSAGE.json
MESSAGE.json holds "from", "subject", "text" and "html"; [NAME] and [EMAIL] are replaced."""

import json
import smtplib
import sqlite3
import sys
from email.message import EmailMessage


def personalise(template, name, address):
    return template.replace("[NAME]", name).replace("[EMAIL]", address)


def main():
    database, table, port, message_path = sys.argv[1:5]
    with open(message_path, encoding="utf-8") as f:
        message = json.load(f)
    members = sqlite3.connect(database).execute(
        f'SELECT VESK_EMAIL, VESK_NAME FROM "{table}" WHERE VESK_STATUS = 0')
    sent = 0
    with smtplib.SMTP("127.0.0.1", int(port)) as smtp:
        for address, name in members:
            name = name or address
            mail = EmailMessage()
            mail["From"] = message["from"]
            mail["To"] = f'"{name}" <{address}>'
            mail["Subject"] = personalise(message["subject"], name, address)
            mail.set_content(personalise(message["text"], name, address), cte="quoted-printable")
            mail.add_alternative(personalise(message["html"], name, address), subtype="html",
                                 cte="quoted-printable")
            smtp.send_message(mail)
            sent += 1
    print(sent)


if __name__ == "__main__":
    main()
