"""Fixtures for end-to-end runs of the send program: a data directory, a member database
reached through ODBC, a real SMTP server (aiosmtpd) on loopback, and the program itself."""

import asyncio
import email
import email.policy
import glob
import html.parser
import os
import pathlib
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

MARK_INFO = "<<<__VESK__INFO__PART__>>>"
MARK_TEXT = "<<<__VESK__TEXT__PART__>>>"
MARK_HTML = "<<<__VESK__HTML__PART__>>>"
MARK_FILE = "<<<__VESK__FILE__PART__>>>"
MARK_CID = "<<<__VESK__CID__PART__>>>"

MEMBER_TABLE_SQL = (
    "CREATE TABLE {t} (VESK_EMAIL VARCHAR(255), VESK_STATUS INTEGER, VESK_NAME VARCHAR(255),"
    " VESK_DATE VARCHAR(32), VESK_RCVD INTEGER)"
)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sink:
    """aiosmtpd handler keeping every accepted message; can refuse addresses or be slow."""

    def __init__(self, refuse=(), delay=0.0):
        self.refuse = set(refuse)
        self.delay = delay
        self.lock = threading.Lock()
        self.accepted = []  # (recipients, raw bytes)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.delay:
            await asyncio.sleep(self.delay)
        with self.lock:
            self.accepted.append((list(envelope.rcpt_tos), envelope.content))
        return "250 Message accepted"

    def messages(self):
        with self.lock:
            return [(r, email.message_from_bytes(c, policy=email.policy.default))
                    for r, c in self.accepted]

    def count_by_recipient(self):
        counts = {}
        with self.lock:
            for rcpts, _ in self.accepted:
                for r in rcpts:
                    counts[r] = counts.get(r, 0) + 1
        return counts


class _LoginSMTP(SMTP):
    # The AUTH LOGIN prompts most servers send (base64-encoded on the wire).
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class _LoginController(Controller):
    def factory(self):
        return _LoginSMTP(self.handler, **self.SMTP_kwargs)


class SmtpServer:
    """aiosmtpd on a free loopback port; with an SSL context it offers and requires STARTTLS.
    With login=(user, password) it requires AUTH LOGIN, after STARTTLS when it offers it."""

    def __init__(self, sink, tls_context=None, smtputf8=True, login=None):
        self.sink = sink
        self.port = free_port()
        kwargs = {}
        if tls_context is not None:
            kwargs = {"tls_context": tls_context, "require_starttls": True}
        controller = Controller
        if login is not None:
            user, password = login

            def authenticate(server, session, envelope, mechanism, auth_data):
                return AuthResult(success=isinstance(auth_data, LoginPassword)
                                  and auth_data.login.decode() == user
                                  and auth_data.password.decode() == password)

            warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
            kwargs.update(authenticator=authenticate, auth_required=True,
                          auth_require_tls=tls_context is not None,
                          auth_exclude_mechanism=["PLAIN"])
            controller = _LoginController
        # aiosmtpd's controller announces SMTPUTF8 (RFC 6531) and takes UTF-8 addresses unless
        # told otherwise.
        self.controller = controller(sink, hostname="127.0.0.1", port=self.port,
                                     server_kwargs=kwargs, enable_SMTPUTF8=smtputf8)

    def __enter__(self):
        self.controller.start()
        return self

    def __exit__(self, *exc):
        self.controller.stop()


def make_test_ca(directory):
    """The test certificate authority and server certificates of tools/make-test-ca.sh."""
    root = pathlib.Path(__file__).resolve().parents[3]
    subprocess.run(["bash", str(root / "tools" / "make-test-ca.sh"), str(directory)], check=True)
    return pathlib.Path(directory)


def server_tls_context(certs, name="server"):
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs / f"{name}.pem", certs / f"{name}.key")
    return context


class CorruptTlsServer:
    """An SMTP server that upgrades with STARTTLS and then answers the client's EHLO with a
    TLS record that cannot be decrypted (bytes written past the TLS layer), on every
    connection: the client's reply wait must end with the TLS step named."""

    def __init__(self, tls_context):
        self.context = tls_context
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=10)
        self.listener.close()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            try:
                self._session(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def _session(self, conn):
        conn.settimeout(10)
        reader = conn.makefile("rb")
        conn.sendall(b"220 corrupt.example ESMTP\r\n")
        while True:
            line = reader.readline().upper()
            if not line or line.startswith(b"QUIT"):
                return
            if line.startswith(b"EHLO"):
                conn.sendall(b"250-corrupt.example\r\n250 STARTTLS\r\n")
            elif line.startswith(b"STARTTLS"):
                conn.sendall(b"220 go ahead\r\n")
                break
            else:
                conn.sendall(b"503 STARTTLS first\r\n")
        with self.context.wrap_socket(conn, server_side=True) as tls:
            tls.recv(4096)  # the EHLO inside TLS
            # An application-data record of the right shape with bytes no key made.
            os.write(tls.fileno(), b"\x17\x03\x03\x00\x40" + bytes(range(64)))
            # The client gives up on its own; its closing bytes are not awaited for long.
            tls.settimeout(5)
            try:
                tls.recv(4096)
            except (OSError, ValueError):
                pass


class SqliteMembers:
    """Members in a SQLite file, reached by the program through the SQLite3 ODBC driver."""

    def __init__(self, directory, table="members"):
        self.path = os.path.join(directory, "members.db")
        self.table = table
        self.dblink = f"DRIVER=SQLite3;Database={self.path}"
        with sqlite3.connect(self.path) as db:
            db.execute(MEMBER_TABLE_SQL.format(t=f'"{table}"'))
            db.execute(f'CREATE INDEX ix_email ON "{table}"(VESK_EMAIL)')

    def add(self, members):
        with sqlite3.connect(self.path) as db:
            db.executemany(
                f'INSERT INTO "{self.table}" VALUES (?, ?, ?, ?, ?)',
                [(m[0], m[2] if len(m) > 2 else 0, m[1], "2026-01-01", 0) for m in members])

    def delete(self, address):
        with sqlite3.connect(self.path) as db:
            db.execute(f'DELETE FROM "{self.table}" WHERE VESK_EMAIL = ?', (address,))

    def received(self):
        with sqlite3.connect(self.path) as db:
            return dict(db.execute(f'SELECT VESK_EMAIL, VESK_RCVD FROM "{self.table}"'))


class PostgresMembers:
    """A throw-away PostgreSQL cluster on a free loopback port, with the member table."""

    def __init__(self, directory, table="members"):
        bindir = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
        self.bindir = bindir
        self.table = table
        self.port = free_port()
        self.root = tempfile.mkdtemp(prefix="send_pg_")
        self.data = os.path.join(self.root, "data")
        self.as_postgres = [] if os.geteuid() != 0 else ["runuser", "-u", "postgres", "--"]
        if os.geteuid() == 0:
            shutil.chown(self.root, "postgres", "postgres")
        self._run(["initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "-E", "UTF8"])
        self.start()
        self._psql("postgres", "CREATE DATABASE lists")
        self._psql("lists", MEMBER_TABLE_SQL.format(t=f'"{table}"'))
        self._psql("lists", f'CREATE INDEX ix_email ON "{table}"(VESK_EMAIL)')
        # psqlODBC as registered by Debian writes a communication log per process; an
        # odbcinst.ini of our own turns that off.
        self.odbcsysini = os.path.join(directory, "odbc")
        os.makedirs(self.odbcsysini, exist_ok=True)
        with open(os.path.join(self.odbcsysini, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n")
        self.dblink = (f"DRIVER=PostgreSQL Unicode;Server=127.0.0.1;Port={self.port};"
                       "Database=lists;Uid=postgres;Pwd=unused")

    def env(self):
        return {"ODBCSYSINI": self.odbcsysini}

    def _run(self, args):
        subprocess.run(self.as_postgres + [os.path.join(self.bindir, args[0])] + args[1:],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd="/")

    def _psql(self, db, sql, capture=False):
        r = subprocess.run(self.as_postgres + [os.path.join(self.bindir, "psql"), "-h", self.root,
                           "-p", str(self.port), "-U", "postgres", "-d", db, "-At", "-v",
                           "ON_ERROR_STOP=1", "-c", sql],
                           check=True, capture_output=True, text=True, cwd="/")
        return r.stdout

    def add(self, members):
        values = ",".join("('{}', {}, '{}', '2026-01-01', 0)".format(
            m[0].replace("'", "''"), m[2] if len(m) > 2 else 0, m[1].replace("'", "''"))
            for m in members)
        self._psql("lists", f'INSERT INTO "{self.table}" VALUES {values}')

    def received(self):
        out = self._psql("lists", f'SELECT VESK_EMAIL, VESK_RCVD FROM "{self.table}"')
        return {line.split("|")[0]: int(line.split("|")[1]) for line in out.splitlines() if line}

    def stop(self):
        self._run(["pg_ctl", "-D", self.data, "-w", "-m", "fast", "stop"])

    def start(self):
        self._run(["pg_ctl", "-D", self.data, "-w", "-l", os.path.join(self.root, "log"), "-o",
                   f"-p {self.port} -k {self.root} -c listen_addresses=127.0.0.1", "start"])

    def close(self):
        subprocess.run(self.as_postgres + [os.path.join(self.bindir, "pg_ctl"), "-D", self.data,
                       "-m", "immediate", "stop"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd="/")
        shutil.rmtree(self.root, ignore_errors=True)


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


class DataDir:
    """A suite data directory with one list and one job, as the manager leaves them."""

    def __init__(self, root, dblink, smtp_port, job_id="17", list_id="7", charset="utf-8",
                 smtp_extra=None, timeout=10, list_extra=None, email="news@example.org"):
        self.root = pathlib.Path(root)
        self.data = self.root / "data"
        for sub in ("lists", "outbox", "sent", "logs"):
            (self.data / sub).mkdir(parents=True, exist_ok=True)
        self.job_id = job_id
        self.ini = self.root / "Parlendo.ini"
        self.ini.write_bytes(crlf(["[VESK]", f"DATADIR={self.data}/", f"DBLINK={dblink}"]))
        smtp = ["[SMTP]", "SERVER=127.0.0.1", f"PORT={smtp_port}", "AUTH=0", f"TIMEOUT={timeout}",
                f"CHARSET={charset}"] + list(smtp_extra or [])
        (self.data / "lists" / "news.list").write_bytes(crlf(
            ["[LIST]", "NAME=Parlendo News", f"EMAIL={email}", "FNAME=Parlendo News",
             f"LISTID={list_id}"] + list(list_extra or []) + ["[DB]", "TABLE=members"] + smtp))
        self.write_job()
        self.write_message()

    def outbox(self, ext):
        return self.data / "outbox" / f"{self.job_id}{ext}"

    def sent(self, ext):
        return self.data / "sent" / f"{self.job_id}{ext}"

    @property
    def job_path(self):
        return self.outbox(".job")

    def write_job(self, list_id="7", send_keys=None):
        lines = ["[MESSAGE]", "DATE=2026-12-16", f"FILE={self.job_id}.vmsg", f"JOBID={self.job_id}",
                 f"LISTID={list_id}", "TIME=10:00"]
        if send_keys:
            lines += ["[SEND]"] + [f"{k}={v}" for k, v in send_keys.items()]
        self.job_path.write_bytes(crlf(lines))

    def write_message(self, subject="Hello [NAME]", text="Dear [NAME],\nyour address is [EMAIL].",
                      html="", attachments=(), inline=()):
        lines = [MARK_INFO, "1", subject, "Parlendo News", "4", "", MARK_TEXT]
        lines += text.split("\n") if text else []
        lines += [MARK_HTML] + (html.split("\n") if html else []) + [MARK_FILE]
        for path in attachments:
            lines += [str(path), "x", "x"]
        lines += [MARK_CID]
        for path, cid, ctype in inline:
            lines += [str(path), cid, ctype, "x"]
        self.outbox(".vmsg").write_bytes(crlf(lines))

    def job(self, where="sent"):
        path = self.sent(".job") if where == "sent" else self.job_path
        values = {}
        for line in path.read_bytes().decode().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                values[k.strip()] = v.strip()
        return values

    def status_lines(self, where="sent"):
        path = self.sent(".db") if where == "sent" else self.outbox(".db")
        return path.read_bytes().decode().split("\r\n")[:-1]

    def log_text(self):
        files = sorted((self.data / "logs").glob("*.txt"), key=lambda p: p.stat().st_mtime)
        return b"".join(p.read_bytes() for p in files).decode("utf-8", "replace")

    def run(self, *extra, timeout=120, env=None):
        return subprocess.run(self.command(*extra), capture_output=True, text=True,
                              timeout=timeout, env=self.environment(env))

    def start(self, *extra, env=None, **kwargs):
        return subprocess.Popen(self.command(*extra), env=self.environment(env), **kwargs)

    def command(self, *extra):
        return [os.environ["SEND_PROGRAM"], "--ini", str(self.ini), *extra, str(self.job_path)]

    @staticmethod
    def environment(extra):
        env = dict(os.environ)
        env.update(extra or {})
        return env


class Links(html.parser.HTMLParser):
    """The values of one attribute of one kind of element in an HTML text, references
    resolved: the href of every link, by default."""

    @classmethod
    def of(cls, text, tag="a", attribute="href"):
        parser = cls()
        parser.wanted = (tag, attribute)
        parser.found = []
        parser.feed(text)
        parser.close()
        return parser.found

    def handle_starttag(self, tag, attrs):
        if tag == self.wanted[0]:
            self.found += [value for name, value in attrs if name == self.wanted[1]]


def wait_until(predicate, timeout=30.0, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return False
