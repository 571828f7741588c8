"""A private Postfix instance on loopback for end-to-end tests: a strict real mail server.

It runs from a temporary folder of its own (configuration, queue, data, log and mail folders),
started with `postfix -c DIR start` and stopped with `postfix -c DIR stop`; the machine's own
Postfix configuration, if any, is neither read nor required. The instance listens on one free
loopback port (an smtpd service in its master.cf), does no DNS look-ups, offers no TLS and
(unless asked, below) no SASL, and delivers every recipient of its virtual domains through the
`virtual` agent into one Maildir (`<mail>/inbox/new/...`); the Delivered-To header that the
agent adds tells whose message each file is.

The settings are the strict ones of a careful provider: a fully-qualified greeting name is
required (reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname), 8-bit header text is
refused unless the client asks for SMTPUTF8 (strict_7bit_headers), envelope addresses must be in
angle brackets (strict_rfc821_envelopes), and a message size limit is announced with SIZE
(RFC 1870) and enforced.

With relays={domain: port} the instance also takes mail for those domains (relay_domains) and
hands it with its SMTP client to a server on that loopback port (transport_maps), as a
provider's outgoing server hands it to the members' servers; what that server refuses comes
back to the envelope sender as Postfix's own delivery report (RFC 3464), delivered like any
other mail for the virtual domains. With queue_lifetime=seconds (maximal_queue_lifetime and
bounce_queue_lifetime) a message deferred that long is returned to its sender, and deferred
mail is tried again each second; 0 tries a delivery once, so that a deferral is returned at
once. With delay_warning=seconds (delay_warning_time) the sender is also told of a message
still deferred after that long, by a report whose Action is "delayed". With maildir=PATH
every recipient of the virtual domains is delivered into that Maildir instead of the
instance's own (a POP3 server's mailbox, say), owned by the mailbox user.

Postfix logs to a file in its folder (maillog_file and the postlog service, Postfix 3.4 and
later), so a failing test can show what the server complained about.

With sasl="plain" or sasl="oauth2" the instance offers AUTH (also without TLS: loopback only)
through a private Dovecot (smtpd_sasl_type = dovecot): a Dovecot master started from a
configuration file of the instance's own folder (`dovecot -F -c FILE`), with its base and state
folders there too, no IMAP or POP3 listener (protocols =), and only the authentication service's
socket for Postfix. "plain" is Debian's default, auth_mechanisms = plain, checked against one
user in a passwd-file (sasl_user); "oauth2" adds XOAUTH2 and OAUTHBEARER, whose bearer tokens
Dovecot's oauth2 passdb checks by POSTing them to an OAuth 2.0 introspection endpoint
(introspection_url, RFC 7662; introspection_ca names the authority of its certificate), taking
the token's "username" as its user. Postfix logs the mechanism of each authenticated message
("sasl_method=PLAIN, sasl_username=..."); Dovecot logs to its own file (dovecot_log()). With
require_auth=True a client must authenticate before any recipient is accepted. Dovecot stops
with the instance. Its configuration is written for Dovecot 2.3 (2.4 changed the syntax);
start() refuses any other version.

Postfix reads a command line of at most line_length_limit octets (2048 unless the instance is
given another): an AUTH command whose initial response makes it longer is refused ("request
longer than 2048" in the log, 535 "Invalid base64 data in initial response"), while the same
response sent after the server's empty "334 " is taken.

With message_rate=(count, seconds) the instance throttles as providers do: once a client has
started `count` messages within `seconds` (anvil's smtpd_client_message_rate_limit, loopback
included), its next MAIL FROM is answered "450 4.7.1 Error: too much mail from ..." until the
period ends, and a client that gives up the connection then comes back with a new one (and a
new login).

Should the process that started an instance end without stop() (killed, say), the instance
ends too: a watchdog process kills the Postfix master and removes the folder, and Dovecot gets
SIGTERM from the system.

The master process must be started as root (it takes the `postfix` user's identity for its
services); without root, `unavailable()` names the reason and the tests skip. As root every
failure to start is an error that shows Postfix's own messages."""

import grp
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
           "error", "postlogd", "smtp")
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


# Warnings of the server about its own machine, whoever the client: cleanup finds the queue's
# file system clock a second apart from its own now and then on a loaded machine.
HOST_WARNINGS = (
    "file system clock is",
    "resetting file time stamps",
)


def is_complaint(line):
    if any(w in line for w in HOST_WARNINGS):
        return False
    return bool(COMPLAINT_SOURCES.search(line)) or any(c in line for c in CLIENT_COMPLAINTS)


MAIN_CF = """\
# A private instance for tests: its own folders, loopback only, no DNS, no TLS.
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
relay_domains = {relay_domains}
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
virtual_mailbox_base = {mailbox_base}
virtual_mailbox_maps = static:{mailbox_name}/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}

smtpd_banner = $myhostname ESMTP
{sasl}
smtpd_tls_security_level = none
smtpd_helo_required = yes
smtpd_delay_reject = yes
smtpd_helo_restrictions = reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname
smtpd_sender_restrictions = reject_non_fqdn_sender
smtpd_relay_restrictions = reject_non_fqdn_recipient, reject_unauth_destination
strict_7bit_headers = yes
strict_rfc821_envelopes = yes
message_size_limit = {size_limit}
{delivery}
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
{smtp}"""

# The SMTP client, for the relayed domains.
SMTP_SERVICE = "smtp      unix  - - n - - smtp\n"

# The relayed domains' routes, each to its server on loopback; neither a connection cache nor
# the fast flush of deferred mail (the scache and flush services the instance does not run).
RELAYS = """\
transport_maps = inline:{{ {routes} }}
smtp_connection_cache_on_demand = no
fast_flush_domains ="""
QUEUE_LIFETIME = """\
maximal_queue_lifetime = {seconds}s
bounce_queue_lifetime = {seconds}s
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 1s"""
DELAY_WARNING = "delay_warning_time = {seconds}s"

# The one Maildir of every recipient (the trailing slash in the map asks for Maildir format).
INBOX = "inbox"

NO_SASL = "smtpd_sasl_auth_enable = no"
# Throttling by anvil: the period is anvil's time unit, and the client on loopback (in
# mynetworks, exempt by default) is counted too.
MESSAGE_RATE = """\
smtpd_client_message_rate_limit = {count}
anvil_rate_time_unit = {seconds}s
smtpd_client_event_limit_exceptions ="""
# AUTH through the private Dovecot's socket; without TLS, since the instance has none and only
# listens on loopback.
DOVECOT_SASL = """\
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = {socket}
smtpd_sasl_security_options = noanonymous
smtpd_tls_auth_only = no"""
# A client must have authenticated before a recipient is taken.
AUTH_REQUIRED = "smtpd_recipient_restrictions = permit_sasl_authenticated, reject"

DOVECOT = "/usr/sbin/dovecot"
# Dovecot's own users on Debian: its internal processes run as the one, its (unused) login
# processes as the other.
DOVECOT_INTERNAL_USER = "dovecot"
DOVECOT_LOGIN_USER = "dovenull"
# The user of the passwd-file, for AUTH PLAIN.
SASL_USER = ("sender@example.org", "sender-secret")
SASL_MODES = (None, "plain", "oauth2")
# The socket's name in Dovecot's base folder.
SASL_SOCKET = "postfix-auth"
# How long Dovecot may take to put its socket in place.
DOVECOT_START_TIMEOUT = 15

DOVECOT_CONF = """\
# A private authentication server for the test's Postfix: its own folders, no mail protocol
# listeners, only the authentication socket Postfix asks.
base_dir = {run}
state_dir = {state}
instance_name = {instance}
log_path = {log}
protocols =
ssl = no
default_internal_user = {internal_user}
default_login_user = {login_user}
# The client is on loopback and the instance has no TLS.
disable_plaintext_auth = no
auth_mechanisms = {mechanisms}
# Failed logins are logged (with the reason, never the password), and answered at once: no
# delay after a failure and no growing penalty for the address (tests fail logins on purpose).
auth_verbose = yes
auth_failure_delay = 0
passdb {{
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u {passwd}
}}
{oauth2_passdb}userdb {{
  driver = static
  args = uid={userdb_user} gid={userdb_group} home=/nonexistent
}}
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service auth {{
  unix_listener {socket_name} {{
    mode = 0660
    user = {mail_owner}
    group = {mail_owner_group}
  }}
}}
"""

DOVECOT_OAUTH2_PASSDB = """\
passdb {{
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = {args}
}}
"""

# Dovecot's oauth2 passdb: every token is POSTed (token=...) to the introspection endpoint; the
# answer must say "active": true and name the user in "username".
DOVECOT_OAUTH2_ARGS = """\
introspection_mode = post
introspection_url = {url}
force_introspection = yes
tls_ca_cert_file = {ca}
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 10000
"""


def dovecot_version():
    """Dovecot's version as a tuple of numbers (2, 3, 19, 1), or None when it does not run."""
    try:
        result = subprocess.run([DOVECOT, "--version"], capture_output=True, text=True,
                                timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    match = re.match(r"(\d+(?:\.\d+)*)", result.stdout.strip())
    return tuple(int(n) for n in match.group(1).split(".")) if match else None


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

    def __init__(self, domains=("example.org",), size_limit=MESSAGE_SIZE_LIMIT, sasl=None,
                 sasl_user=SASL_USER, introspection_url=None, introspection_ca=None,
                 require_auth=False, line_length_limit=None, message_rate=None, relays=None,
                 queue_lifetime=None, delay_warning=None, maildir=None):
        if sasl not in SASL_MODES:
            raise ValueError(f"sasl must be one of {SASL_MODES}")
        if sasl == "oauth2" and not (introspection_url and introspection_ca):
            raise ValueError('sasl="oauth2" needs introspection_url and introspection_ca')
        if require_auth and sasl is None:
            raise ValueError("require_auth needs sasl")
        self.domains = tuple(domains)
        self.size_limit = size_limit
        self.sasl = sasl
        self.sasl_user = sasl_user
        self.introspection_url = introspection_url
        self.introspection_ca = introspection_ca
        self.require_auth = require_auth
        self.line_length_limit = line_length_limit
        self.message_rate = message_rate
        self.relays = dict(relays or {})
        self.queue_lifetime = queue_lifetime
        self.delay_warning = delay_warning
        self.own_maildir = maildir is None
        self.maildir = maildir
        self.port = None
        self.root = None
        self.running = False
        self.dovecot = None
        self.watchdog = None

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
        if self.sasl is not None:
            self._check_dovecot()
        self.root = tempfile.mkdtemp(prefix="send_postfix_", dir=_reachable_temp())
        if self.own_maildir:
            self.maildir = self.path("mail", INBOX)
        try:
            self._configure()
            if self.sasl is not None:
                self._start_dovecot()
            self._start_watchdog()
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
        settings = NO_SASL
        if self.sasl is not None:
            settings = DOVECOT_SASL.format(socket=self.path("dovecot", "run", SASL_SOCKET))
            if self.require_auth:
                settings += "\n" + AUTH_REQUIRED
        if self.line_length_limit is not None:
            settings += f"\nline_length_limit = {int(self.line_length_limit)}"
        if self.message_rate is not None:
            count, seconds = self.message_rate
            settings += "\n" + MESSAGE_RATE.format(count=int(count), seconds=int(seconds))
        delivery = []
        if self.relays:
            routes = " ".join(f"{domain}=smtp:[127.0.0.1]:{int(port)}"
                              for domain, port in self.relays.items())
            delivery.append(RELAYS.format(routes=routes))
        if self.queue_lifetime is not None:
            delivery.append(QUEUE_LIFETIME.format(seconds=int(self.queue_lifetime)))
        if self.delay_warning is not None:
            delivery.append(DELAY_WARNING.format(seconds=int(self.delay_warning)))
        mailbox_base, mailbox_name = os.path.split(self.maildir.rstrip("/"))
        files = {
            "main.cf": MAIN_CF.format(
                root=self.root, conf=self.path("conf"), queue=self.path("queue"),
                data=self.path("data"), mail=self.path("mail"), log=self.path("maillog"),
                mail_owner=MAIL_OWNER, setgid_group=SETGID_GROUP, myhostname=MYHOSTNAME,
                domains=", ".join(self.domains), uid=mailbox.pw_uid, gid=mailbox.pw_gid,
                mailbox_base=mailbox_base, mailbox_name=mailbox_name,
                relay_domains=", ".join(self.relays),
                size_limit=self.size_limit, sasl=settings, delivery="\n".join(delivery)),
            "master.cf": MASTER_CF.format(port=self.port,
                                          smtp=SMTP_SERVICE if self.relays else ""),
        }
        for name, text in files.items():
            with open(self.path("conf", name), "w") as f:
                f.write(text)

    @staticmethod
    def _check_dovecot():
        if not os.access(DOVECOT, os.X_OK):
            raise RuntimeError(f"Dovecot is not installed ({DOVECOT}); scripts/install-deps.sh "
                               "installs it (dovecot-core)")
        version = dovecot_version()
        if version is None or version[:2] != (2, 3):
            raise RuntimeError(f"the private Dovecot's configuration is written for Dovecot 2.3 "
                               f"(this is {'.'.join(map(str, version or ())) or 'unknown'})")

    def _configure_dovecot(self):
        """Dovecot's folder: its configuration, the passwd-file and, for oauth2, the passdb's
        settings and a copy of the provider's authority that Dovecot's user can read."""
        folder = self.path("dovecot")
        os.mkdir(folder, 0o755)
        os.mkdir(self.path("dovecot", "state"), 0o755)
        user, password = self.sasl_user
        passwd = self.path("dovecot", "passwd")
        with open(passwd, "w") as f:
            f.write(f"{user}:{{PLAIN}}{password}\n")
        internal = pwd.getpwnam(DOVECOT_INTERNAL_USER)
        # The authentication process runs as Dovecot's internal user.
        os.chmod(passwd, 0o640)
        os.chown(passwd, 0, internal.pw_gid)
        mechanisms = "plain"
        oauth2_passdb = ""
        if self.sasl == "oauth2":
            mechanisms = "plain xoauth2 oauthbearer"
            ca = self.path("dovecot", "ca.pem")
            shutil.copyfile(self.introspection_ca, ca)
            os.chmod(ca, 0o644)
            args = self.path("dovecot", "oauth2.conf.ext")
            with open(args, "w") as f:
                f.write(DOVECOT_OAUTH2_ARGS.format(url=self.introspection_url, ca=ca))
            os.chmod(args, 0o644)
            oauth2_passdb = DOVECOT_OAUTH2_PASSDB.format(args=args)
        owner = pwd.getpwnam(MAIL_OWNER)
        nobody = pwd.getpwnam(MAILBOX_USER)
        with open(self.path("dovecot", "dovecot.conf"), "w") as f:
            f.write(DOVECOT_CONF.format(
                run=self.path("dovecot", "run"), state=self.path("dovecot", "state"),
                instance=f"send-test-{os.path.basename(self.root)}",
                log=self.path("dovecot.log"), internal_user=DOVECOT_INTERNAL_USER,
                login_user=DOVECOT_LOGIN_USER, mechanisms=mechanisms, passwd=passwd,
                oauth2_passdb=oauth2_passdb, userdb_user=nobody.pw_uid,
                userdb_group=nobody.pw_gid, socket_name=SASL_SOCKET, mail_owner=owner.pw_name,
                mail_owner_group=grp.getgrgid(owner.pw_gid).gr_name))

    def _start_dovecot(self):
        """Starts the Dovecot master in the foreground as a child of this process and waits for
        its socket. The master ends when the thread that started it does (PR_SET_PDEATHSIG), so
        an instance is started from a test's main thread."""
        self._configure_dovecot()
        with open(self.path("dovecot.out"), "wb") as output:
            self.dovecot = subprocess.Popen(
                [DOVECOT, "-F", "-c", self.path("dovecot", "dovecot.conf")], cwd="/",
                env=self._environment(), stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_end_with_parent)
        socket_path = self.path("dovecot", "run", SASL_SOCKET)
        end = time.monotonic() + DOVECOT_START_TIMEOUT
        while not os.path.exists(socket_path):
            if self.dovecot.poll() is not None or time.monotonic() > end:
                raise RuntimeError(f"Dovecot did not start\n--- Dovecot:\n"
                                   f"{self._read('dovecot.out')}{self.dovecot_log()}")
            time.sleep(0.05)

    def _stop_dovecot(self):
        if self.dovecot is None:
            return
        if self.dovecot.poll() is None:
            self.dovecot.terminate()  # the master ends its services itself
            try:
                self.dovecot.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.dovecot.pid, 9)
                except OSError:
                    pass
                self.dovecot.wait()
        self.dovecot = None

    def dovecot_log(self):
        """The private Dovecot's log (empty without SASL)."""
        return self._read("dovecot.log")

    def _read(self, name):
        if self.root is None:
            return ""
        try:
            with open(self.path(name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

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
        self._stop_dovecot()
        shutil.rmtree(self.root, ignore_errors=True)
        self.root = None
        if self.own_maildir:
            self.maildir = None
        self._stop_watchdog()

    def _start_watchdog(self):
        """A small process that ends the instance should this process end without stop(): it
        waits for the end of a pipe from here, which the system closes when this process ends
        however it ends."""
        self.watchdog = subprocess.Popen(
            ["/usr/bin/python3", "-c", WATCHDOG, self.root,
             self.path("queue", "pid", "master.pid")],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd="/", start_new_session=True)

    def _stop_watchdog(self):
        watchdog, self.watchdog = self.watchdog, None
        if watchdog is not None:
            watchdog.stdin.close()  # the folder is gone: the watchdog ends without a word
            try:
                watchdog.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                watchdog.kill()
                watchdog.wait()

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

    def log_with(self, text, since=0, timeout=DELIVERY_TIMEOUT):
        """The log from offset `since` on, once it holds `text` (or when `timeout` ends): the
        services log through postlogd's datagram socket, so a line may reach the file a moment
        after the reply that it belongs to reached the client."""
        return self._log_once(lambda log: text in log, since, timeout)

    def settled_log(self, since=0, timeout=DELIVERY_TIMEOUT):
        """The log from offset `since` on, once each smtpd connection in it has logged its
        "disconnect" line (or when `timeout` ends), so its command counts can be read."""
        return self._log_once(lambda log: not _open_connections(log), since, timeout)

    def _log_once(self, done, since, timeout):
        """The log from offset `since` on, read again until done(log) or until `timeout` ends."""
        end = time.monotonic() + timeout
        log = self.log(since)
        while not done(log) and time.monotonic() < end:
            time.sleep(0.05)
            log = self.log(since)
        return log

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
        folder = os.path.join(self.maildir, "new")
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
        folder = os.path.join(self.maildir, "new")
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


# The watchdog of an instance (argv: its folder, the master's pid file): once its standard input
# ends while the folder is still there, the instance's starter ended without stopping it; it
# kills the master's process group (the master and its services) and removes the folder.
WATCHDOG = """\
import os, shutil, signal, sys
root, pid_file = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGINT, signal.SIG_IGN)
while sys.stdin.buffer.read(4096):
    pass
if os.path.isdir(root):
    try:
        with open(pid_file) as f:
            os.killpg(int(f.read().split()[0]), signal.SIGKILL)
    except (OSError, ValueError, IndexError):
        pass
    shutil.rmtree(root, ignore_errors=True)
"""


def _open_connections(log):
    """The smtpd processes whose last "connect from" line in `log` has no "disconnect" after it."""
    open_now = set()
    for match in re.finditer(r"smtpd\[(\d+)\]: (connect|disconnect) from ", log):
        pid, event = match.groups()
        if event == "connect":
            open_now.add(pid)
        else:
            open_now.discard(pid)
    return open_now


def _end_with_parent():
    """In the child, before exec: SIGTERM when the parent ends (Linux's PR_SET_PDEATHSIG)."""
    import ctypes
    import signal
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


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
