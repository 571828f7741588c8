"""A private Postfix instance on loopback for end-to-end tests: a strict real mail server.

It runs from a temporary folder of its own (configuration, queue, data, log and mail folders),
started with `postfix -c DIR start` and stopped with `postfix -c DIR stop`; the machine's own
Postfix configuration, if any, is neither read nor required. The instance listens on one free
loopback port (an smtpd service in its master.cf), does no DNS look-ups, offers no SASL and no
TLS, and delivers every recipient of its virtual domains through the `virtual` agent into one
Maildir (`<mail>/inbox/new/...`); the Delivered-To header that the agent adds tells whose
message each file is.

The settings are the strict ones of a careful provider: a fully-qualified greeting name is
required (reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname), 8-bit header text is
refused unless the client asks for SMTPUTF8 (strict_7bit_headers), envelope addresses must be in
angle brackets (strict_rfc821_envelopes), and a message size limit is announced with SIZE
(RFC 1870) and enforced.

Postfix logs to a file in its folder (maillog_file and the postlog service, Postfix 3.4 and
later), so a failing test can show what the server complained about.

The master process must be started as root (it takes the `postfix` user's identity for its
services); without root, `unavailable()` names the reason and the tests skip. As root every
failure to start is an error that shows Postfix's own messages."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import time

POSTFIX = "/usr/sbin/postfix"
DAEMON_DIRECTORY = "/usr/lib/postfix/sbin"
# The services the instance runs; master.cf names each of them.
DAEMONS = ("master", "smtpd", "cleanup", "qmgr", "trivial-rewrite", "bounce", "anvil", "virtual",
           "error", "postlogd")
# The Debian package creates this user and group; Postfix's services run as the one, its
# submission folders belong to the other.
MAIL_OWNER = "postfix"
SETGID_GROUP = "postdrop"
# The user the virtual agent delivers as: any ordinary account above virtual_minimum_uid (100).
MAILBOX_USER = "nobody"

MYHOSTNAME = "mta.test.example"
# Large enough for a message with a few small attachments, small enough for a test to exceed
# with a file of a few hundred kilobytes.
MESSAGE_SIZE_LIMIT = 200000
# How long `postfix start` and `postfix stop` may take: the start-up check walks the queue
# folders, and stop waits up to five seconds for the master before it kills it.
START_TIMEOUT = 60
STOP_TIMEOUT = 30
# How long to wait for the port to accept and for the queue manager to deliver a message.
PORT_TIMEOUT = 10
DELIVERY_TIMEOUT = 30

# Postfix's complaints about a client that the strict settings produce: every refusal and
# warning of the SMTP server and of cleanup (which judges the message text), and the texts of
# those that matter most here, wherever they are logged. None may appear for a well-behaved
# client.
COMPLAINT_SOURCES = re.compile(r"/(smtpd|cleanup)\[\d+\]: (\S+: )?(reject|warning):")
CLIENT_COMPLAINTS = (
    "need fully-qualified hostname",
    "Helo command rejected",
    "Invalid name",
    "non-FQDN",
    "Illegal address syntax",
    "improper use of 8-bit data",
    "mime-error",
    "Message size exceeds fixed limit",
    "queue file size limit exceeded",
    "improper command pipelining",
    "bare <LF> received",
    "non-SMTP command",
)


def is_complaint(line):
    return bool(COMPLAINT_SOURCES.search(line)) or any(c in line for c in CLIENT_COMPLAINTS)


MAIN_CF = """\
# A private instance for tests: its own folders, loopback only, no DNS, no SASL, no TLS.
compatibility_level = 3.6
config_directory = {conf}
queue_directory = {queue}
data_directory = {data}
mail_owner = {mail_owner}
setgid_group = {setgid_group}
maillog_file = {log}
maillog_file_prefixes = {root}
syslog_name = postfix-test

myhostname = {myhostname}
mydomain = test.example
myorigin = $myhostname
mydestination =
relay_domains =
relayhost =
mynetworks_style = host
mynetworks = 127.0.0.0/8
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
alias_maps =
alias_database =
local_recipient_maps =
default_transport = error:this test server delivers to its virtual domains only
smtp_dns_support_level = disabled
smtpd_peername_lookup = no
# Headers stay as the client wrote them: no Message-ID, Date or From is added on its behalf, so
# a message that lacks one arrives without it.
local_header_rewrite_clients =
always_add_missing_headers = no
biff = no

virtual_mailbox_domains = {domains}
virtual_mailbox_base = {mail}
virtual_mailbox_maps = static:{inbox}/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}

smtpd_banner = $myhostname ESMTP
smtpd_sasl_auth_enable = no
smtpd_tls_security_level = none
smtpd_helo_required = yes
smtpd_delay_reject = yes
smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname
smtpd_sender_restrictions = reject_non_fqdn_sender
smtpd_relay_restrictions = reject_non_fqdn_recipient, reject_unauth_destination
strict_7bit_headers = yes
strict_rfc821_envelopes = yes
message_size_limit = {size_limit}
"""

# Every service without chroot, so that the folders of the test are the only ones used.
MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
anvil     unix  - - n - 1 anvil
virtual   unix  - n n - - virtual
error     unix  - - n - - error
retry     unix  - - n - - error
postlog   unix-dgram n - n - 1 postlogd
"""

# The one Maildir of every recipient (the trailing slash in the map asks for Maildir format).
INBOX = "inbox"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def unavailable():
    """Why a private Postfix cannot run on this machine, or None when it can. Only the lack
    of root is a reason to skip: as root a missing piece is an installation fault, reported by
    start() as an error."""
    if os.geteuid() != 0:
        return "a Postfix master process must be started as root"
    return None


class PrivatePostfix:
    """A running private Postfix: port, log text, delivered messages; stop() removes all."""

    def __init__(self, domains=("example.org",), size_limit=MESSAGE_SIZE_LIMIT):
        self.domains = tuple(domains)
        self.size_limit = size_limit
        self.port = None
        self.root = None
        self.running = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self):
        missing = [d for d in DAEMONS if not os.access(os.path.join(DAEMON_DIRECTORY, d), os.X_OK)]
        if missing or not os.access(POSTFIX, os.X_OK):
            raise RuntimeError(f"Postfix is not installed whole (missing: {POSTFIX} or "
                               f"{', '.join(missing)}); scripts/install-deps.sh installs it")
        self.root = tempfile.mkdtemp(prefix="send_postfix_", dir=_reachable_temp())
        try:
            self._configure()
            self._postfix("start", timeout=START_TIMEOUT)
            self.running = True
            self._wait_for_port()
        except BaseException:
            self.stop()
            raise

    def _configure(self):
        # The services, running as the mail owner or the mailbox user, must reach their folders
        # through this one.
        os.chmod(self.root, 0o755)
        for sub in ("conf", "queue", "data", "mail"):
            os.mkdir(self.path(sub), 0o755)
        owner = pwd.getpwnam(MAIL_OWNER)
        shutil.chown(self.path("data"), owner.pw_uid, owner.pw_gid)
        mailbox = pwd.getpwnam(MAILBOX_USER)
        shutil.chown(self.path("mail"), mailbox.pw_uid, mailbox.pw_gid)
        self.port = free_port()
        files = {
            "main.cf": MAIN_CF.format(
                root=self.root, conf=self.path("conf"), queue=self.path("queue"),
                data=self.path("data"), mail=self.path("mail"), log=self.path("maillog"),
                mail_owner=MAIL_OWNER, setgid_group=SETGID_GROUP, myhostname=MYHOSTNAME,
                domains=", ".join(self.domains), uid=mailbox.pw_uid, gid=mailbox.pw_gid,
                inbox=INBOX, size_limit=self.size_limit),
            "master.cf": MASTER_CF.format(port=self.port),
        }
        for name, text in files.items():
            with open(self.path("conf", name), "w") as f:
                f.write(text)

    def _postfix(self, command, timeout):
        try:
            result = subprocess.run([POSTFIX, "-c", self.path("conf"), command],
                                    capture_output=True, text=True, timeout=timeout, cwd="/",
                                    env=self._environment())
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"postfix {command} did not end within {timeout} s\n"
                               f"--- Postfix log:\n{self.log()}") from None
        if result.returncode != 0:
            raise RuntimeError(f"postfix {command} failed ({result.returncode}):\n"
                               f"{result.stdout}{result.stderr}\n--- Postfix log:\n{self.log()}")

    @staticmethod
    def _environment():
        # Postfix's commands take their configuration from -c alone, never from a MAIL_CONFIG
        # of the caller.
        env = {k: v for k, v in os.environ.items() if not k.startswith("MAIL_")}
        env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
        return env

    def _wait_for_port(self):
        end = time.monotonic() + PORT_TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > end:
                    raise RuntimeError(f"Postfix does not accept on 127.0.0.1:{self.port}\n"
                                       f"--- Postfix log:\n{self.log()}")
                time.sleep(0.05)

    def master_pid(self):
        try:
            with open(self.path("queue", "pid", "master.pid")) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def stop(self):
        """Stops the master (and with it every service) and removes the folder; safe to call
        twice and after a failed start."""
        if self.root is None:
            return
        pid = self.master_pid()
        if self.running:
            try:
                self._postfix("stop", timeout=STOP_TIMEOUT)
            except RuntimeError:
                pass  # the master is killed below
            self.running = False
        # Whatever stop did, no master of this instance outlives the test.
        if pid is not None and _alive(pid):
            try:
                os.killpg(pid, 9)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
        self.root = None

    def log(self, since=0):
        """Postfix's log (smtpd, cleanup, qmgr, virtual ...) from byte offset `since` on."""
        if self.root is None:
            return ""
        try:
            with open(self.path("maillog"), "rb") as f:
                f.seek(since)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_size(self):
        """Where the log ends now: an offset for log(since=...)."""
        try:
            return os.path.getsize(self.path("maillog"))
        except OSError:
            return 0

    def complaints(self):
        """The log lines in which Postfix complains about its client."""
        return [line for line in self.log().splitlines() if is_complaint(line)]

    def inbox(self):
        """Every delivered message as (recipient, raw bytes), in delivery order. The recipient is
        the one the virtual agent names in the Delivered-To header it puts on top."""
        folder = self.path("mail", INBOX, "new")
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            return []
        paths = sorted((os.path.join(folder, n) for n in names), key=os.path.getmtime)
        result = []
        for path in paths:
            with open(path, "rb") as f:
                raw = f.read()
            result.append((_delivered_to(raw), raw))
        return result

    def empty_inbox(self):
        """Removes every delivered message, so that a next test starts with an empty inbox."""
        folder = self.path("mail", INBOX, "new")
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))

    def wait_for_queue(self, timeout=DELIVERY_TIMEOUT):
        """Waits until the queue holds no message (every accepted one is delivered or bounced);
        answers whether it emptied in time."""
        folders = [self.path("queue", q) for q in ("incoming", "active", "deferred", "hold")]
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not any(_has_files(f) for f in folders):
                return True
            time.sleep(0.05)
        return False


def _reachable_temp():
    """The temporary folder when the services, which run as unprivileged users, can pass
    through every folder above it; otherwise /tmp."""
    folder = os.path.realpath(tempfile.gettempdir())
    here = folder
    while True:
        if not os.stat(here).st_mode & 0o001:
            return "/tmp"
        parent = os.path.dirname(here)
        if parent == here:
            return folder
        here = parent


def _delivered_to(raw):
    head = raw.split(b"\n\n", 1)[0]
    for line in head.split(b"\n"):
        if line.lower().startswith(b"delivered-to:"):
            return line.split(b":", 1)[1].strip().decode("utf-8", "replace")
    return None


def _has_files(folder):
    for _, _, names in os.walk(folder):
        if names:
            return True
    return False


def _alive(pid):
    """Whether the process runs; a zombie (ended, not yet reaped by init) does not."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"
