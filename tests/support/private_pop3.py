"""A private Dovecot POP3 server on loopback for end-to-end tests: one mailbox in a Maildir,
offered with STLS (RFC 2595) only.

It runs from a temporary folder of its own (`dovecot -F -c FILE`, its base and state folders
there too), listens on one free loopback port with the pop3 protocol alone, and lets one user
in from a passwd-file, after STLS: disable_plaintext_auth = yes refuses USER/PASS in clear, so a
client that skips the upgrade fails. The mailbox is `<root>/mail/Maildir`, owned by the user the
mail is read as (nobody); a test puts messages into it with add(), as a delivery agent would
(tmp/ then new/), or points a Postfix virtual agent at it. The configuration is written for
Dovecot 2.3, as private_postfix's is. Without root, `unavailable()` names the reason."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
import uuid

from private_postfix import (DOVECOT, DOVECOT_INTERNAL_USER, DOVECOT_LOGIN_USER, MAILBOX_USER,
                             STOP_TIMEOUT, _end_with_parent, _reachable_temp, dovecot_version,
                             free_port)

START_TIMEOUT = 15

CONF = """\
base_dir = {run}
state_dir = {state}
instance_name = {instance}
log_path = {log}
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
default_internal_user = {internal_user}
default_login_user = {login_user}
disable_plaintext_auth = yes
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:{maildir}
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {passwd}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={home}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
"""


def unavailable():
    if os.geteuid() != 0:
        return "a Dovecot master process must be started as root"
    return None


class PrivatePop3:
    """A running private Dovecot POP3 server: port, user, password and its Maildir."""

    def __init__(self, certs, user="list@example.org", password="list-secret"):
        self.certs = certs  # tools/make-test-ca.sh's folder: server.pem/.key for 127.0.0.1
        self.user = user
        self.password = password
        self.root = None
        self.port = None
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def maildir(self):
        return self.path("mail", "Maildir")

    def start(self):
        version = dovecot_version()
        if version is None or version[:2] != (2, 3):
            raise RuntimeError("the private POP3 server's configuration is written for Dovecot 2.3")
        if not os.access("/usr/lib/dovecot/pop3", os.X_OK):
            raise RuntimeError("Dovecot's POP3 server is not installed; scripts/install-deps.sh "
                               "installs it (dovecot-pop3d)")
        self.root = tempfile.mkdtemp(prefix="send_pop3_", dir=_reachable_temp())
        try:
            self._configure()
            self._start()
        except BaseException:
            self.stop()
            raise

    def _configure(self):
        os.chmod(self.root, 0o755)
        for sub in ("state", "mail"):
            os.mkdir(self.path(sub), 0o755)
        nobody = pwd.getpwnam(MAILBOX_USER)
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(self.maildir, sub), 0o700)
        for folder, _, _ in os.walk(self.path("mail")):
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        internal = pwd.getpwnam(DOVECOT_INTERNAL_USER)
        passwd = self.path("passwd")
        with open(passwd, "w") as f:
            f.write(f"{self.user}:{{PLAIN}}{self.password}\n")
        os.chmod(passwd, 0o640)
        os.chown(passwd, 0, internal.pw_gid)
        for name in ("server.pem", "server.key"):
            shutil.copyfile(os.path.join(self.certs, name), self.path(name))
            os.chmod(self.path(name), 0o600)
        self.port = free_port()
        with open(self.path("dovecot.conf"), "w") as f:
            f.write(CONF.format(
                run=self.path("run"), state=self.path("state"),
                instance=f"send-pop3-{os.path.basename(self.root)}", log=self.path("dovecot.log"),
                cert=self.path("server.pem"), key=self.path("server.key"),
                internal_user=DOVECOT_INTERNAL_USER, login_user=DOVECOT_LOGIN_USER,
                maildir=self.maildir, passwd=passwd, uid=nobody.pw_uid, gid=nobody.pw_gid,
                home=self.path("mail"), port=self.port))

    def _start(self):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        with open(self.path("dovecot.out"), "wb") as output:
            self.process = subprocess.Popen(
                [DOVECOT, "-F", "-c", self.path("dovecot.conf")], cwd="/", env=env,
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=_end_with_parent)
        end = time.monotonic() + START_TIMEOUT
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.recv(64).startswith(b"+OK"):
                        return
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > end:
                raise RuntimeError(f"Dovecot's POP3 server did not start\n{self.log()}")
            time.sleep(0.05)

    def log(self):
        text = ""
        for name in ("dovecot.out", "dovecot.log"):
            try:
                with open(self.path(name), "rb") as f:
                    text += f.read().decode("utf-8", "replace")
            except OSError:
                pass
        return text

    def add(self, raw):
        """Puts a message into the mailbox as a delivery agent does; answers its file name."""
        name = f"{time.time():.6f}.{uuid.uuid4().hex}.test"
        temporary = os.path.join(self.maildir, "tmp", name)
        with open(temporary, "wb") as f:
            f.write(raw)
        nobody = pwd.getpwnam(MAILBOX_USER)
        os.chown(temporary, nobody.pw_uid, nobody.pw_gid)
        os.rename(temporary, os.path.join(self.maildir, "new", name))
        return name

    def messages(self):
        """The messages in the mailbox now (new and cur), as raw bytes, in no set order."""
        found = []
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir, sub)
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    found.append(f.read())
        return found

    def empty(self):
        """Removes every message from the mailbox, so that a next test starts with none."""
        for sub in ("new", "cur"):
            folder = os.path.join(self.maildir, sub)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(self.process.pid, 9)
                    except OSError:
                        pass
                    self.process.wait()
            self.process = None
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
