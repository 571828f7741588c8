"""The send program under faults: a server that fails in random ways, kills at random moments,
resources that fail in the middle of a run, and hostile input files and member data."""

import os
import pathlib
import random
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from fault_smtp import FaultSmtpServer, Plan, RandomPlan, ThrottlePlan  # noqa: E402
from harness import (DataDir, PostgresMembers, Sink, SmtpServer, SqliteMembers,  # noqa: E402
                     make_test_ca, server_tls_context, wait_until)


def members(n):
    return [(f"m{i:04d}@example.org", f"Member {i}") for i in range(n)]


def seed_for(name):
    seed = int(os.environ.get("SEND_TEST_SEED", random.randrange(1 << 30)))
    print(f"{name} seed {seed} (SEND_TEST_SEED={seed} repeats it)", file=sys.stderr)
    return seed


class FaultBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="send_faults_")
        self.addCleanup(self.tmp.cleanup)

    def fault_server(self, plan=None, stall_seconds=2.5, pipelining=False, max_connections=None):
        server = FaultSmtpServer(plan, stall_seconds=stall_seconds, pipelining=pipelining,
                                 max_connections=max_connections)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def aiosmtpd(self, **sink_args):
        self.sink = Sink(**sink_args)
        server = SmtpServer(self.sink)
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def job(self, port, members_list, db=None, fresh=False, **kw):
        """A job in the test's folder, or with `fresh` in a new folder of its own (for a test
        that runs several jobs)."""
        root = tempfile.mkdtemp(dir=self.tmp.name) if fresh else self.tmp.name
        self.db = db or SqliteMembers(root)
        if members_list:
            self.db.add(members_list)
        self.dir = DataDir(root, self.db.dblink, port, **kw)
        return self.dir

    def requeue(self):
        """Moves a filed job back to the outbox, as the manager does to resume it."""
        d = self.dir
        for ext in (".job", ".vmsg", ".db"):
            if d.sent(ext).exists():
                shutil.move(d.sent(ext), d.outbox(ext))

    def status_file(self):
        d = self.dir
        return d.outbox(".db") if d.outbox(".db").exists() else d.sent(".db")

    def job_file(self):
        d = self.dir
        return d.job_path if d.job_path.exists() else d.sent(".job")

    def status(self):
        lines = self.status_file().read_bytes().decode().split("\r\n")[:-1]
        return {line[2:]: line[0] for line in lines}

    def job_values(self):
        values = {}
        for line in self.job_file().read_bytes().decode().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                values[k.strip()] = v.strip()
        return values

    def assertDeliveredExactlyOnce(self, counts, status):
        """Status 1: accepted exactly once; status 0: never accepted; VESK_RCVD agrees."""
        for address, mark in status.items():
            expected = 1 if mark == "1" else 0
            self.assertEqual(counts.get(address, 0), expected, f"{address} status {mark}")
        self.assertEqual(set(counts) - set(status), set())
        received = self.db.received()
        for address, mark in status.items():
            self.assertEqual(received[address], counts.get(address, 0), address)

    def assertCountersAgree(self, status):
        job = self.job_values()
        delivered = sum(1 for m in status.values() if m == "1")
        self.assertEqual(int(job["RECIPIENTS"]), len(status))
        self.assertEqual(int(job["SENT"]) - int(job["ERRORS"]), delivered, job)

    def assertSoakEndsWhole(self, server, plan):
        """After a faulty run: the status file equals the set the server accepted, nobody
        twice; a restart without faults then reaches everyone still pending, once."""
        status = self.status()
        self.assertEqual({a for a, m in status.items() if m == "1"},
                         set(server.count_by_recipient()))
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        self.assertCountersAgree(status)
        if any(m == "0" for m in status.values()):
            self.requeue()
            plan.rate = plan.connect_rate = 0.0
            result = self.dir.run("--plain", timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            status = self.status()
        self.assertEqual([a for a, m in status.items() if m == "0"], [])
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        return status


class SoakTest(FaultBase):
    def test_thousand_members_with_a_fifth_of_transactions_failing(self):
        seed = seed_for("soak")
        plan = RandomPlan(seed, rate=0.2)
        server = self.fault_server(plan, stall_seconds=1.5)
        d = self.job(server.port, members(1000), timeout=1)
        result = subprocess.run(d.command("--plain"), capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        log = d.log_text()
        self.assertIn("Retry Errors...", log)
        print(f"soak: {plan.injected} faults injected, {len(server.accepted)} accepted in the "
              f"first run", file=sys.stderr)
        self.assertGreater(plan.injected, 100)

        status = self.status()
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        self.assertCountersAgree(status)
        left = [a for a, m in status.items() if m == "0"]
        if left:
            self.requeue()
            plan.rate = plan.connect_rate = 0.0
            result = d.run("--plain", timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            status = self.status()
        self.assertEqual([a for a, m in status.items() if m == "0"], [])
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        self.assertCountersAgree(status)
        self.assertIn("Total:1000 Sent:1000 Errors:0" if left else "Errors:0", d.log_text())


    def test_three_hundred_members_against_a_hostile_server(self):
        """Replies that trickle, hide a rejection behind "250-", end with a bare LF or forward
        with 251, among the usual failures: the status file ends equal to the set the server
        accepted, nobody twice, nobody lost."""
        seed = seed_for("hostile soak")
        plan = RandomPlan(seed, rate=0.3, stall_weight=0.03, hostile=True)
        server = self.fault_server(plan, stall_seconds=1.5)
        d = self.job(server.port, members(300), timeout=1)
        result = subprocess.run(d.command("--plain"), capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        print(f"hostile soak: {plan.injected} faults injected, {len(server.accepted)} accepted",
              file=sys.stderr)
        self.assertGreater(plan.injected, 50)
        status = self.assertSoakEndsWhole(server, plan)
        self.assertEqual(sorted(status), sorted(a for a, _ in members(300)))


class PipeliningFaultTest(FaultBase):
    """PIPELINING=1 against a server that announces it: each member's envelope follows the
    previous member's end-of-data mark, and no failure inside a group leaks into another
    member's outcome."""

    def test_failures_inside_pipelined_groups(self):
        # The fault of each transaction, chosen by the member it is for; each fires once.
        faults = {("RCPT", "m0003@example.org"): "550",  # refused after riding on a mark
                  (".", "m0007@example.org"): "554",  # verdict refused, next envelope sent
                  ("MAIL", "m0012@example.org"): "421",  # 421 in the middle of a group
                  ("BODY", "m0016@example.org"): "drop"}  # lost after its 354
        fired = set()
        mails = []  # the member of each MAIL on each connection, in order of the commands

        def plan_command(conn, verb, argument):
            # The server reads a group command by command: a MAIL's member is known once its
            # RCPT comes, so the MAIL fault is keyed by the member of the MAIL before it.
            if verb == "MAIL":
                mails.append(None)
                previous = [m for m in mails[:-1] if m]
                key = ("MAIL", nxt(previous[-1])) if previous else None
                if key in faults and key not in fired:
                    fired.add(key)
                    return faults[key]
                return None
            if verb == "RCPT":
                mails[-1] = argument[argument.find("<") + 1:argument.rfind(">")]
                key = ("RCPT", mails[-1])
            else:
                key = (verb, mails[-1] if mails else None)
            if key in faults and key not in fired:
                fired.add(key)
                return faults[key]
            return None

        def nxt(address):
            number = int(address[1:5]) + 1
            return f"m{number:04d}@example.org"

        server = self.fault_server(Plan(on_command=plan_command), pipelining=True)
        d = self.job(server.port, members(20), timeout=5, smtp_extra=["PIPELINING=1"])
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(fired, set(faults))
        status = self.status()
        self.assertEqual([a for a, m in status.items() if m == "0"], [])
        counts = server.count_by_recipient()
        self.assertDeliveredExactlyOnce(counts, status)
        self.assertCountersAgree(status)
        # No partial or empty message was completed for a member whose envelope rode on a
        # failed transaction's mark: every message accepted is a whole one for its member.
        for _, rcpts, text in server.accepted:
            self.assertIn(f"<{rcpts[0]}>".encode(), text)
            self.assertIn(b"Dear Member", text)
        # The log names each member once per attempt: the failed ones twice (the first
        # pass and the retry), the one whose envelope was dropped with the connection once.
        log = d.log_text()
        failed = {"m0003@example.org", "m0007@example.org", "m0012@example.org",
                  "m0016@example.org"}
        for address, _ in members(20):
            self.assertEqual(log.count(f"<{address}>"), 2 if address in failed else 1,
                             address)
        self.assertIn("Retry Errors... (4)", log)
        self.assertIn("Total:20 Sent:20 Errors:0", log)
        # Pipelined: envelopes went out behind the marks.
        self.assertIn(b".\r\nMAIL FROM:", server.raw_bytes())

    def test_five_hundred_members_with_a_fifth_of_transactions_failing(self):
        seed = seed_for("pipelined soak")
        plan = RandomPlan(seed, rate=0.2)
        server = self.fault_server(plan, stall_seconds=1.5, pipelining=True)
        d = self.job(server.port, members(500), timeout=1, smtp_extra=["PIPELINING=1"])
        result = subprocess.run(d.command("--plain"), capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        print(f"pipelined soak: {plan.injected} faults injected, {len(server.accepted)} "
              f"accepted in the first run", file=sys.stderr)
        self.assertGreater(plan.injected, 50)
        self.assertSoakEndsWhole(server, plan)
        self.assertIn(b".\r\nMAIL FROM:", server.raw_bytes())


class SessionsFaultTest(FaultBase):
    """SESSIONS=4: the members of each pass are shared out among four connections, and the
    run records exactly what the server accepted, as one connection does."""

    SESSIONS = ["PIPELINING=1", "SESSIONS=4"]

    def test_server_that_takes_two_connections_of_four(self):
        """The sessions refused with 421 hand their member to the others and stay closed for
        the pass: nobody fails for it."""
        server = self.fault_server(pipelining=True, max_connections=2)
        d = self.job(server.port, members(200), smtp_extra=self.SESSIONS)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        self.assertCountersAgree(status)
        self.assertEqual(server.most_open, 2)  # in parallel, and never more than allowed
        log = d.log_text()
        self.assertIn("Total:200 Sent:200 Errors:0", log)
        self.assertIn("Response: 421 4.7.0 Too many connections from your address", log)
        self.assertIn("This connection stays closed for the pass", log)

    def test_five_hundred_members_with_a_fifth_of_transactions_failing(self):
        seed = seed_for("sessions soak")
        plan = RandomPlan(seed, rate=0.2)
        server = self.fault_server(plan, stall_seconds=1.5, pipelining=True)
        d = self.job(server.port, members(500), timeout=1, smtp_extra=self.SESSIONS)
        result = subprocess.run(d.command("--plain"), capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        print(f"sessions soak: {plan.injected} faults injected, {len(server.accepted)} "
              f"accepted in the first run, {server.most_open} connections at once",
              file=sys.stderr)
        self.assertGreater(plan.injected, 50)
        self.assertGreater(server.most_open, 1)
        self.assertSoakEndsWhole(server, plan)


class ProviderLimitTest(FaultBase):
    """A provider's server that rations: the list's RATE keeps under its limit, BACKOFF waits
    when it says "not now", and MAXPERDAY pauses the job for the day instead of failing it."""

    def run_throttled(self, members_count, plan, smtp_extra):
        server = self.fault_server(plan, pipelining=True)
        d = self.job(server.port, members(members_count), smtp_extra=smtp_extra, fresh=True)
        started = time.monotonic()
        result = d.run("--plain", timeout=600)
        seconds = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
        self.assertCountersAgree(status)
        self.assertIn(f"Total:{members_count} Sent:{members_count} Errors:0", d.log_text())
        return seconds, d

    def test_rate_keeps_under_the_servers_limit(self):
        """300 members through a server that takes 20 messages in 2 seconds: all delivered
        once, none refused, in about the ideal 28 seconds (14 full windows after the first)."""
        for extra in ([], ["SESSIONS=4"]):
            with self.subTest(extra=extra):
                plan = ThrottlePlan(20, 2.0)
                seconds, _ = self.run_throttled(
                    300, plan, ["PIPELINING=1", "RATE=20/2", "BACKOFF=60", *extra])
                print(f"rate 20/2 {extra}: {seconds:.1f} s, {plan.refused} refused",
                      file=sys.stderr)
                self.assertLessEqual(plan.most_in_a_window(), 20)
                self.assertLessEqual(seconds, 1.2 * 30)

    def test_rate_holds_in_every_window_of_the_servers_clock(self):
        """RATE=10/3: the server's own times of the MAIL commands show no 3-second span with
        more than 10, with one session and with four."""
        for extra in ([], ["SESSIONS=4"]):
            with self.subTest(extra=extra):
                plan = ThrottlePlan(1000, 3.0)  # counts, refuses nothing
                seconds, d = self.run_throttled(25, plan, ["PIPELINING=1", "RATE=10/3", *extra])
                self.assertEqual(len(plan.allowed), 25)
                self.assertLessEqual(plan.most_in_a_window(3.0), 10)
                self.assertGreaterEqual(seconds, 6.0)  # 25 messages need three windows

    def test_backoff_rides_out_a_throttling_server(self):
        """No RATE: the server refuses beyond 10 messages a second, with 451 and with 421 and
        a closed connection; the run waits and tries the same member again, and nobody
        fails."""
        for fault in ("throttle", "421"):
            with self.subTest(fault=fault):
                plan = ThrottlePlan(10, 1.0, fault=fault)
                _, d = self.run_throttled(60, plan, ["BACKOFF=120", "SESSIONS=2"])
                self.assertGreater(plan.refused, 0)
                log = d.log_text()
                self.assertRegex(log, r"Waiting \d+ s: the server said: (451 4\.7\.1|421 4\.3\.0)")
                self.assertNotIn("Retry Errors", log)

    def test_permanent_refusal_still_fails_at_once(self):
        def plan_command(conn, verb, argument):
            return "550" if verb == "RCPT" and "m0002@" in argument else None
        server = self.fault_server(Plan(on_command=plan_command))
        d = self.job(server.port, members(5), smtp_extra=["BACKOFF=120"])
        started = time.monotonic()
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertLess(time.monotonic() - started, 10)
        log = d.log_text()
        self.assertNotIn("Waiting", log)
        self.assertEqual(log.count("Recipient: \"Member 2\" <m0002@example.org>"), 4)
        self.assertIn("Total:5 Sent:4 Errors:1", log)

    def test_daily_cap_pauses_and_resumes_without_second_copies(self):
        """MAXPERDAY=100 on 250 members: three starts deliver 100, 100 and 50, the day's ledger
        moved back a day between them (as a day passing would)."""
        server = self.fault_server(pipelining=True)
        d = self.job(server.port, members(250),
                     smtp_extra=["MAXPERDAY=100", "SESSIONS=4", "PIPELINING=1"])
        ledger = d.data / "ledger" / "news.list.sent"
        for run, delivered in enumerate((100, 200, 250)):
            result = d.run("--plain", timeout=300)
            expected = 9 if delivered < 250 else 0
            self.assertEqual(result.returncode, expected, result.stderr[-3000:])
            status = self.status()
            self.assertEqual(sum(1 for m in status.values() if m == "1"), delivered)
            self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)
            self.assertCountersAgree(status)
            times = [int(t) for t in ledger.read_text().split()]
            self.assertEqual(len(times), 100 if run < 2 else 50)
            if delivered < 250:
                self.assertTrue(d.job_path.exists())
                self.assertIn("Paused: 100 messages went through this list's server",
                              d.log_text())
                self.assertIn("Paused:", result.stderr)
                # A second start the same day sends nothing and pauses again.
                again = d.run("--plain", timeout=60)
                self.assertEqual(again.returncode, 9, again.stderr[-3000:])
                self.assertEqual(len(server.count_by_recipient()), delivered)
                ledger.write_text("".join(f"{t - 86400}\n" for t in times))
        self.assertTrue(d.sent(".job").exists())
        self.assertEqual(len(server.count_by_recipient()), 250)

    def test_daily_cap_holds_for_two_jobs_at_once(self):
        """Two jobs of one list with MAXPERDAY=30, started together against a slow server with
        two sessions each: together they send exactly 30 messages, both pause with exit 9, and
        the day's ledger holds 30 lines."""
        cap = 30
        extra = [f"MAXPERDAY={cap}", "SESSIONS=2"]
        server = self.aiosmtpd(delay=0.2)
        first = self.job(server.port, members(60), smtp_extra=extra)
        second = DataDir(self.tmp.name, self.db.dblink, server.port, job_id="18",
                         smtp_extra=extra)
        runs = [d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for d in (first, second)]
        outputs = [run.communicate(timeout=120) for run in runs]
        for run, (_, stderr) in zip(runs, outputs):
            self.assertEqual(run.returncode, 9, stderr[-3000:])
            self.assertIn("Paused:", stderr)
        self.assertEqual(len(self.sink.accepted), cap)
        delivered = []
        for d in (first, second):
            self.assertTrue(d.job_path.exists())
            lines = d.outbox(".db").read_bytes().decode().split("\r\n")[:-1]
            delivered.append(sum(1 for line in lines if line.startswith("1")))
        self.assertEqual(sum(delivered), cap, delivered)
        ledger = first.data / "ledger" / "news.list.sent"
        self.assertEqual(len(ledger.read_text().split()), cap)


class ConnectFailureTest(FaultBase):
    """A server that turns every connection away the same way stops the run after the third
    time: the job stays in the outbox, nobody is reached twice, and a start after the cause is
    put right goes on where the run stopped."""

    def assertStoppedAndResumable(self, result, server, stop_text, d):
        self.assertEqual(result.returncode, 11, result.stderr[-3000:])
        self.assertTrue(d.job_path.exists())
        self.assertIn(stop_text, result.stderr)
        log = d.log_text()
        self.assertIn(stop_text, log.strip().splitlines()[-1])
        self.assertNotIn("Retry Errors", log)
        self.assertEqual(set(self.status().values()), {"0"})
        self.assertEqual(server.count_by_recipient(), {})

    def login_job(self, server, *extra):
        # PASS is read base64-encoded: "wrong", a password the server refuses.
        d = self.job(server.port, members(20), smtp_extra=["USER=owner", "PASS=d3Jvbmc=", *extra])
        self.set_auth(d, 2)
        return d

    @staticmethod
    def set_auth(d, value):
        text = d.data / "lists" / "news.list"
        text.write_bytes(re.sub(rb"AUTH=\d", b"AUTH=%d" % value, text.read_bytes()))

    def test_refused_login_is_tried_three_times_then_the_run_stops(self):
        def plan_command(conn, verb, argument):
            return "535" if verb == "AUTH" else None
        plan = Plan(on_command=plan_command)
        server = self.fault_server(plan)
        d = self.login_job(server)
        result = d.run("--plain", timeout=120)
        self.assertStoppedAndResumable(
            result, server,
            "Stopped: the server refused the login 3 times: 535 5.7.8 Authentication "
            "credentials invalid. The job stays in the outbox", d)
        self.assertEqual(sum(1 for c in server.commands if c.startswith(b"AUTH")), 3)

        # The login put right: the run goes on where it stopped and reaches everyone once.
        plan._command = None
        self.set_auth(d, 0)
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)

    def test_a_refused_login_with_a_clear_password_in_pass_says_that_pass_is_base64(self):
        plan = Plan(on_command=lambda conn, verb, argument: "535" if verb == "AUTH" else None)
        server = self.fault_server(plan)
        d = self.job(server.port, members(3), smtp_extra=["USER=owner", "PASS=s3cret!"])
        self.set_auth(d, 2)
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 11, result.stderr[-3000:])
        self.assertEqual(d.log_text().count(
            "Response: 535 5.7.8 Authentication credentials invalid (the list's PASS is read "
            "base64-encoded, and the PASS written is no base64 text: write the password "
            "base64-encoded)\r\n"), 3)
        self.assertNotIn("s3cret", d.log_text() + result.stdout + result.stderr)

    def test_greeting_that_never_comes_stops_the_run_in_three_time_outs(self):
        """TLS=1 (STARTTLS) on a port that speaks TLS from the first byte: both ends wait."""
        certs = pathlib.Path(self.tmp.name) / "certs"
        certs.mkdir()
        make_test_ca(certs)
        server = FaultSmtpServer(tls_context=server_tls_context(certs))
        server.__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        d = self.job(server.port, members(20), timeout=1,
                     smtp_extra=["TLS=1", f"TLSCAFILE={certs / 'ca.pem'}"])
        started = time.monotonic()
        result = d.run("--plain", timeout=120)
        self.assertLess(time.monotonic() - started, 15)
        self.assertStoppedAndResumable(
            result, server, "Stopped: the server did not greet this program 3 times: ", d)
        self.assertEqual(len(server.raw), 3)

    def test_a_server_name_that_does_not_resolve_says_why(self):
        d = self.job(25, members(5))
        text = d.data / "lists" / "news.list"
        text.write_bytes(text.read_bytes().replace(b"SERVER=127.0.0.1\r\n",
                                                   b"SERVER=no-such-host.invalid\r\n"))
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        log = d.log_text()
        # Each member of each pass, with the resolver's reason.
        self.assertEqual(log.count("Response: Cannot resolve the server name "
                                   "no-such-host.invalid: "), 20, log)
        self.assertNotIn("No connection to server", log)

    def test_a_wrong_password_costs_three_logins_whatever_the_sessions(self):
        """Sessions open one at a time until a login has succeeded: a wrong password is tried
        three times in all, not once per session, before the run stops."""
        def plan_command(conn, verb, argument):
            return "535" if verb == "AUTH" else None
        server = self.fault_server(Plan(on_command=plan_command))
        d = self.login_job(server, "SESSIONS=16")
        result = d.run("--plain", timeout=120)
        self.assertStoppedAndResumable(
            result, server, "Stopped: the server refused the login 3 times: 535 5.7.8", d)
        self.assertEqual(d.log_text().count("Stopped:"), 1)
        self.assertEqual(sum(1 for c in server.commands if c.startswith(b"AUTH")), 3)

    def test_refusing_sessions_hand_their_members_on(self):
        """A server that takes fewer connections than asked for (421 to the greeting) gets as
        many as it takes: the others hand their members on, and everyone is reached once."""
        def plan_connect(conn):
            return "421" if conn >= 2 else None
        server = self.fault_server(Plan(on_connect=plan_connect))
        d = self.job(server.port, members(20), smtp_extra=["SESSIONS=4"])
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        self.assertEqual(set(status.values()), {"1"})
        self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)


class FailureSummaryTest(FaultBase):
    """The end of a run with failures: the causes grouped after the totals, the members in
    <JOBID>.failed.csv, filed with the job."""

    def test_three_kinds_of_failures(self):
        refused = {"m0001@example.org", "m0003@example.org"}  # RCPT 550, every pass
        rejected = {"m0005@example.org"}  # 554 at the end of data, every pass
        dropped = {"m0007@example.org"}  # connection lost in the message, every pass
        mails = {}

        def plan_command(conn, verb, argument):
            if verb == "RCPT":
                mails[conn] = argument[argument.find("<") + 1:argument.rfind(">")]
                return "550" if mails[conn] in refused else None
            if verb == "." and mails.get(conn) in rejected:
                return "554"
            if verb == "BODY" and mails.get(conn) in dropped:
                return "drop"
            return None

        server = self.fault_server(Plan(on_command=plan_command))
        d = self.job(server.port, members(10), timeout=5)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        log = d.log_text()
        self.assertIn("Total:10 Sent:6 Errors:4", log)
        summary = log.split("Failures by cause:\r\n", 1)[1].split("\r\nEnd: ", 1)[0]
        groups = dict(line.rsplit(": ", 1) for line in summary.split("\r\n"))
        self.assertEqual(groups.pop("550"), "2 members")  # the largest group first
        self.assertTrue(summary.startswith("550: 2 members"))
        self.assertEqual(groups.pop("554"), "1 member")
        self.assertEqual(list(groups.values()), ["1 member"])  # the lost connection's cause
        self.assertIn("Failures by cause:", result.stdout)
        # Filed with the job, and readable by a spreadsheet's reader.
        import csv
        self.assertFalse(d.outbox(".failed.csv").exists())
        with open(d.sent(".failed.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["address", "name", "pass", "last reply"])
        by_address = {row[0]: row for row in rows[1:]}
        self.assertEqual(set(by_address), refused | rejected | dropped)
        self.assertEqual(by_address["m0001@example.org"][1], "Member 1")
        self.assertEqual(by_address["m0001@example.org"][2], "4")  # failed in the last pass
        self.assertTrue(by_address["m0005@example.org"][3].startswith("554 "))


LOG_LINE = re.compile(
    r"^(|/{79}|Send Message .*|Subject: .*|List: .*|JobID: .*|Query recipients from database|"
    r"Count recipients from database file|Recipients: \d+|Recipient: \".*\" <.*>|"
    r"Retry Errors\.\.\. \(\d+\)|Total:\d+ Sent:\d+ Errors:\d+|End: .*|Error.*|Response: .*|"
    r"This connection stays closed .*|Waiting \d+ s: .*|Paused: .*|Failures by cause:|"
    r"[^:]+: \d+ members?)$")


class CrashRestartTest(FaultBase):
    KILLS = 20

    def check_readable(self):
        job = self.job_values()
        self.assertEqual(job.get("JOBID"), "17", job)
        for key in ("RECIPIENTS", "SENT", "ERRORS"):
            if key in job:
                self.assertRegex(job[key], r"^\d+$")
        raw = b"".join(p.read_bytes() for p in (self.dir.data / "logs").glob("*.txt"))
        self.assertNotIn(b"\0", raw)
        for line in raw.decode("utf-8").split("\r\n"):
            self.assertRegex(line, LOG_LINE)

    def test_twenty_kills_of_a_2000_member_job(self):
        # Each message takes the server 2 ms, so that the run lasts long enough for its kills
        # to land all over it however fast the run's own work is (its received counts go in
        # batches: without the wait it sent the 2000 members within one of the pauses below).
        server = self.aiosmtpd(delay=0.002)
        self.kill_and_restart("crash", server.port, lambda: self.sink.accepted,
                              self.sink.count_by_recipient)

    def test_twenty_kills_of_a_pipelined_2000_member_job(self):
        """With PIPELINING=1 the next member's envelope is on its way at every kill between
        two messages: it is never completed, so one session still adds at most one second
        copy per kill."""
        server = self.fault_server(pipelining=True)
        self.kill_and_restart("pipelined crash", server.port, lambda: server.accepted,
                              server.count_by_recipient, smtp_extra=["PIPELINING=1"])
        self.assertIn(b".\r\nMAIL FROM:", server.raw_bytes())

    def test_twenty_kills_of_a_2000_member_job_with_four_pipelined_sessions(self):
        """Each of the four sessions has at most one message whose verdict is awaited: a kill
        adds at most four second copies. With a daily cap, the list's ledger counts at least
        every message the server took, kills and all: a message is counted before it goes."""
        server = self.fault_server(pipelining=True)
        self.kill_and_restart("sessions crash", server.port, lambda: server.accepted,
                              server.count_by_recipient,
                              smtp_extra=["PIPELINING=1", "SESSIONS=4", "MAXPERDAY=100000"],
                              sessions=4)
        self.assertGreater(server.most_open, 1)
        counted = []
        for line in (self.dir.data / "ledger").glob("*.sent").__next__().read_text().split():
            if line.startswith("-"):
                counted.remove(int(line[1:]))
            else:
                counted.append(int(line))
        self.assertGreaterEqual(len(counted), len(server.accepted))

    def kill_and_restart(self, name, port, accepted, count_by_recipient, smtp_extra=None,
                         sessions=1):
        seed = seed_for(name)
        rng = random.Random(seed)
        d = self.job(port, members(2000), smtp_extra=smtp_extra)
        kills = 0
        while kills < self.KILLS and d.job_path.exists():
            proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # A quarter of the kills land at a random time (start-up included), the rest
            # after a random number of further messages, so that they spread over the run.
            before = len(accepted())
            if rng.random() < 0.25:
                time.sleep(rng.uniform(0.0, 1.0))
            else:
                more = rng.randrange(1, 150)
                wait_until(lambda: len(accepted()) >= before + more
                           or proc.poll() is not None, timeout=120, step=0.001)
            if proc.poll() is not None:
                self.assertEqual(proc.returncode, 0, proc.stderr.read()[-3000:])
                break
            proc.send_signal(signal.SIGKILL)
            proc.communicate()
            kills += 1
            self.check_readable()
        print(f"{name}: {kills} kills, {len(accepted())} accepted before the last run",
              file=sys.stderr)
        self.assertGreaterEqual(kills, 10)
        if d.job_path.exists():
            result = d.run("--plain", timeout=600)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.check_readable()
        counts = count_by_recipient()
        self.assertEqual(len(counts), 2000)
        # Each kill adds at most one second copy per session. (A member whose message is on its
        # way at two kills in a row, the second one just after the restart sent it again, gets
        # a copy for each: only the sum is bounded.)
        duplicates = sum(c - 1 for c in counts.values())
        self.assertLessEqual(duplicates, kills * sessions)
        status = self.status()
        self.assertTrue(all(m == "1" for m in status.values()))
        received = self.db.received()
        # A kill between the status mark and the member update loses one VESK_RCVD count (in
        # each session).
        self.assertLessEqual(sum(abs(counts[a] - received[a]) for a in counts),
                             kills * sessions)



class ResourceFailureTest(FaultBase):
    def run_until_accepted(self, count, fault, env=None):
        """Starts the run, produces the fault once `count` messages were accepted, waits."""
        proc = self.dir.start("--plain", env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= count, timeout=120))
        fault()
        out, err = proc.communicate(timeout=600)
        self.assertGreaterEqual(proc.returncode, 0, err[-3000:])
        self.assertNotIn("Sanitizer", err)
        return proc.returncode, out, err

    def finish_and_check(self, total, env=None):
        """Restarts the job where it is and checks every member got exactly one message."""
        if not self.dir.job_path.exists():
            self.requeue()
        result = self.dir.run("--plain", env=env, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        counts = self.sink.count_by_recipient()
        self.assertEqual(len(counts), total)
        self.assertEqual(set(counts.values()), {1})
        self.assertEqual(set(self.status().values()), {"1"})
        self.assertTrue(self.dir.sent(".job").exists())

    def test_postgresql_stopped_in_the_middle_of_a_run(self):
        pg = PostgresMembers(self.tmp.name)
        self.addCleanup(pg.close)
        server = self.aiosmtpd(delay=0.01)
        self.job(server.port, members(300), db=pg)
        code, out, err = self.run_until_accepted(30, pg.stop, env=pg.env())
        self.assertEqual(code, 3, out + err)
        log = self.dir.log_text()
        self.assertIn("Error: Could not open ODBC DSN=", log)
        self.assertIn("Recipient: ", log)
        self.assertTrue(self.dir.job_path.exists())
        pg.start()
        self.finish_and_check(300, env=pg.env())

    def mount_tmpfs(self, path, size):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        path.mkdir(parents=True, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest(f"cannot mount tmpfs here: {r.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(path)])

    @staticmethod
    def fill(directory):
        """Fills the file system of directory; returns the filler file."""
        filler = directory / "filler"
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        return filler

    def test_disk_full_under_the_log_folder(self):
        server = self.aiosmtpd(delay=0.005)
        d = self.job(server.port, members(300))
        self.mount_tmpfs(d.data / "logs", "256k")
        holder = {}
        code, out, err = self.run_until_accepted(
            20, lambda: holder.setdefault("filler", self.fill(d.data / "logs")))
        self.assertEqual(code, 0, err[-3000:])
        self.assertIn("log", (out + err).lower())
        # The screen says why, not a line that ends at its colon.
        self.assertRegex(out + err, r"Could not write the log file in \S*/logs/: No space left")
        holder["filler"].unlink()
        self.assertEqual(set(self.status().values()), {"1"})
        self.assertEqual(set(self.sink.count_by_recipient().values()), {1})

    def test_disk_full_under_the_ledger_stops_the_run(self):
        """The daily cap holds when its ledger cannot be written: the run stops with exit 16
        instead of sending on uncounted, and the ledger misses no more than the message on its
        way when the disk filled."""
        server = self.aiosmtpd(delay=0.005)
        d = self.job(server.port, members(300), smtp_extra=["MAXPERDAY=2500"])
        ledger = d.data / "ledger"
        ledger.mkdir()
        self.mount_tmpfs(ledger, "64k")
        # Its file system is full before the run: the first message's place cannot be kept.
        filler = self.fill(ledger)
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 16, result.stderr[-3000:])
        self.assertIn("Stopped: the daily ledger could not be written", result.stderr)
        self.assertIn("Stopped: the daily ledger could not be written", d.log_text())
        self.assertTrue(d.job_path.exists())
        sent = ledger / "news.list.sent"
        counted = len(sent.read_text().split()) if sent.exists() else 0
        self.assertLessEqual(len(self.sink.accepted) - counted, 1)
        filler.unlink()
        self.finish_and_check(300)

    def test_disk_full_under_the_outbox(self):
        """The disk fills while the job is sent: the messages still go out and are marked (in
        place), but the end of the run cannot be saved in the job file. The job is then not
        filed: it stays in the outbox, whole, with nothing left beside its files, the reason on
        standard error and, where the log's disk has room, in the run log. Log lines the disk
        did not take are counted on standard error with the system's reason. Once the disk has
        room again the job is started again: it sends nothing twice and is filed with its end."""
        cases = [
            # (case, the logs folder on a disk of its own with room)
            ("one disk for the data directory", False),
            ("logs on a disk of their own", True),
        ]
        end_not_saved = ("The end of the run could not be saved in the job file (cannot write "
                         "{outbox}.job: No space left on device). The job stays in the outbox")
        for case, own_logs in cases:
            with self.subTest(case):
                self.tmp = tempfile.TemporaryDirectory(prefix="send_faults_")
                self.addCleanup(self.tmp.cleanup)
                server = self.aiosmtpd(delay=0.005)
                root = pathlib.Path(self.tmp.name) / "disk"
                root.mkdir()
                self.mount_tmpfs(root, "1m")
                self.db = SqliteMembers(self.tmp.name)
                self.db.add(members(300))
                d = self.dir = DataDir(str(root), self.db.dblink, server.port)
                if own_logs:
                    self.mount_tmpfs(d.data / "logs", "4m")
                holder = {}
                code, out, err = self.run_until_accepted(
                    20, lambda: holder.setdefault("filler", self.fill(d.data)))
                self.assertEqual(code, 17, err[-3000:])
                reason = end_not_saved.format(outbox=d.data / "outbox" / "17")
                self.assertIn(reason, err)
                lost = re.search(r"(\d+) log lines could not be written to the log file in "
                                 r"\S*/logs/: No space left on device", err)
                if own_logs:
                    self.assertIn(reason, d.log_text())
                    self.assertIsNone(lost, err[-3000:])
                else:
                    self.assertIsNotNone(lost, err[-3000:])
                    self.assertGreaterEqual(int(lost.group(1)), 300)
                # Neither the temporary file of the failed save nor the swap file stays.
                self.assertEqual(sorted(p.name for p in (d.data / "outbox").iterdir()),
                                 ["17.db", "17.job", "17.vmsg"])
                self.assertEqual(list((d.data / "sent").iterdir()), [])
                self.assertEqual(set(self.status().values()), {"1"})
                holder["filler"].unlink()

                accepted = len(self.sink.accepted)
                self.finish_and_check(300)
                self.assertEqual(len(self.sink.accepted), accepted)
                job = d.job()
                self.assertRegex(job["END_DATE"], r"^\d{4}-\d\d-\d\d$")
                self.assertRegex(job["END_TIME"], r"^\d\d:\d\d$")
                self.assertEqual((job["RECIPIENTS"], job["SENT"], job["ERRORS"]),
                                 ("300", "300", "0"))
                self.assertIn("Total:300 Sent:300 Errors:0", d.log_text())
                self.assertEqual(list((d.data / "outbox").iterdir()), [])

    def test_disk_full_before_the_status_file_is_written(self):
        server = self.aiosmtpd()
        root = self.tmp.name + "/disk"
        os.makedirs(root)
        self.mount_tmpfs(__import__("pathlib").Path(root), "1m")
        self.db = SqliteMembers(self.tmp.name)
        self.db.add(members(300))
        d = self.dir = DataDir(root, self.db.dblink, server.port)
        filler = self.fill(d.data)
        result = d.run("--plain")
        self.assertEqual(result.returncode, 6, result.stdout)
        self.assertIn("Error: Could not write the status file", result.stdout + result.stderr)
        self.assertTrue(d.job_path.exists())
        self.assertFalse(d.sent(".job").exists())
        filler.unlink()
        self.finish_and_check(300)

    def assertJobKept(self, result, code, text):
        d = self.dir
        self.assertEqual(result.returncode, code, (result.stdout + result.stderr)[-3000:])
        self.assertNotIn("Sanitizer", result.stderr)
        self.assertIn(text, result.stdout + result.stderr)
        self.assertIn(text, d.log_text())
        for ext in (".job", ".vmsg", ".db"):
            self.assertTrue(d.outbox(ext).exists(), ext)
        self.assertEqual(list((d.data / "sent").iterdir()), [])

    def test_status_mark_that_fails_stops_the_run(self):
        # The job resumes with three members pending behind 150 reached ones, whose long lines
        # put the pending marks past a file-size limit that every other file of the run stays
        # under: writing a mark there fails (EFBIG) as on a failing disk.
        server = self.aiosmtpd()
        d = self.job(server.port, members(3))
        done = [f"1 done{i:03d}-{'x' * 230}@example.org" for i in range(150)]
        pending = [f"0 {a}" for a, _ in members(3)]
        d.outbox(".db").write_bytes("".join(l + "\r\n" for l in done + pending).encode())
        d.write_job(send_keys={"START_DATE": "2026-12-15", "START_TIME": "09:00",
                               "RECIPIENTS": 153, "SENT": 150, "ERRORS": 0})
        limit = 32 * 1024
        self.assertGreater(d.outbox(".db").stat().st_size, limit)
        self.assertLess(os.path.getsize(self.db.path), limit // 2)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = subprocess.run(d.command("--plain"), capture_output=True, text=True,
                                timeout=120, preexec_fn=limit_file_size)
        self.assertJobKept(result, 6, "Error: Could not write the status file: File too large. "
                           "The delivery to m0000@example.org is not recorded there")
        self.assertEqual(self.sink.count_by_recipient(), {"m0000@example.org": 1})

        # Without the limit the job resumes; only the member named gets a second copy.
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(self.sink.count_by_recipient(),
                         {"m0000@example.org": 2, "m0001@example.org": 1, "m0002@example.org": 1})
        self.assertTrue(d.sent(".job").exists())

    def test_immutable_file_keeps_the_job_in_the_outbox(self):
        # An immutable file can be read but neither changed nor moved, even by root.
        cases = [
            # (file made immutable, exit code, text)
            (".db", 6, "Error: Could not open (RW) {outbox}.db: Operation not permitted"),
            (".vmsg", 8, "Error: The job was not filed: {outbox}.vmsg could not be moved to "
                         "{sent}.vmsg, so the job's files stay in the outbox"),
        ]
        if os.geteuid() != 0:
            self.skipTest("making a file immutable needs root")
        for ext, code, text in cases:
            with self.subTest(ext):
                self.tmp = tempfile.TemporaryDirectory(prefix="send_faults_")
                self.addCleanup(self.tmp.cleanup)
                server = self.aiosmtpd()
                d = self.job(server.port, members(3))
                # A job counted before, so that the status file exists from the start.
                d.outbox(".db").write_bytes(b"".join(f"0 {a}\r\n".encode()
                                                     for a, _ in members(3)))
                d.write_job(send_keys={"RECIPIENTS": 3, "SENT": 0, "ERRORS": 0})
                target = d.outbox(ext)
                if subprocess.run(["chattr", "+i", str(target)]).returncode != 0:
                    self.skipTest("this file system has no immutable files")
                self.addCleanup(subprocess.run, ["chattr", "-i", str(target)],
                                stderr=subprocess.DEVNULL)

                result = d.run("--plain")
                self.assertJobKept(result, code, text.format(outbox=d.data / "outbox" / "17",
                                                             sent=d.data / "sent" / "17"))
                reached = 3 if ext == ".vmsg" else 0
                self.assertEqual(len(self.sink.accepted), reached)

                subprocess.run(["chattr", "-i", str(target)], check=True)
                result = d.run("--plain")
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                self.assertEqual(sorted(self.sink.count_by_recipient().items()),
                                 [(a, 1) for a, _ in members(3)])
                self.assertFalse(d.job_path.exists())
                self.assertTrue(d.sent(".vmsg").exists())

    def test_attachment_deleted_between_two_recipients(self):
        server = self.aiosmtpd(delay=0.01)
        d = self.job(server.port, members(100))
        attachment = os.path.join(self.tmp.name, "terms.pdf")
        with open(attachment, "wb") as f:
            f.write(b"%PDF-1.4 test\n" * 100)
        d.write_message(attachments=[attachment])
        content = b"%PDF-1.4 test\n" * 100
        code, out, err = self.run_until_accepted(10, lambda: os.unlink(attachment))
        self.assertEqual(code, 0, err[-3000:])
        log = d.log_text()
        self.assertIn("Error: File of the message cannot be read: " + attachment, log)
        pending = [a for a, m in self.status().items() if m == "0"]
        self.assertTrue(pending, log[-2000:])
        with open(attachment, "wb") as f:
            f.write(content)
        self.finish_and_check(100)



BIG = 1024 * 1024
HOSTILE_FILES = [
    # (which file, bytes); each run must end cleanly, whatever it decides.
    ("list", b"\0\xff\xfe[LIST]\r\nNAME=\0x\r\nLISTID=7\r\n[DB]\r\nTABLE=members\r\n"),
    ("list", b"[LIST]\r\nLISTID=7\r\nNAME=" + b"N" * BIG + b"\r\n[DB]\r\nTABLE=members\r\n"),
    ("list", b"LISTID=7\r\nTABLE=members\r\n"),
    ("list", b"[LIST]\r\nLISTID=7\r\n[LIST]\r\nLISTID=8\r\n[DB]\r\nTABLE=x\r\n[DB]\r\n"),
    ("job", b"\0\x01\xff" * 1000),
    ("job", b"[MESSAGE]\r\nJOBID=17\r\nLISTID=7\r\nFILE=" + b"f" * BIG + b"\r\n"),
    ("job", b"[MESSAGE]\r\nJOBID=17\r\nLISTID=7\r\n[SEND]\r\nRECIPIENTS=-5\r\nSENT=99999999999"
            b"\r\nERRORS=\xff\r\n[MESSAGE]\r\nJOBID=18\r\n"),
    ("job", b"JOBID=17\r\nLISTID=7\r\n"),
    ("message", b"\0\xff" * 5000),
    ("message", b"<<<__VESK__INFO__PART__>>>\r\n1\r\n" + b"S" * BIG + b"\r\nN\r\n4\r\n\r\n"
                b"<<<__VESK__TEXT__PART__>>>\r\n" + b"t" * BIG + b"\r\n"),
    ("message", b"<<<__VESK__TEXT__PART__>>>\r\nx\r\n<<<__VESK__TEXT__PART__>>>\r\n"
                b"<<<__VESK__INFO__PART__>>>\r\n<<<__VESK__INFO__PART__>>>\r\n"
                b"<<<__VESK__FILE__PART__>>>\r\n/nonexistent\r\n"),
    ("message", b"<<<__VESK__INFO__PART__>>>\r\n"),
]

EVIL = "evil@attacker.example"
HOSTILE_MEMBERS = [
    # (address, name, delivered?)
    ("cr@example.org\rRCPT TO:<" + EVIL + ">", "CR", False),
    ("lf@example.org\nRCPT TO:<" + EVIL + ">", "LF", False),
    ("crlf@example.org\r\nDATA\r\nBcc: " + EVIL, "CRLF", False),
    ("nul@example.org\0RCPT TO:<" + EVIL + ">", "NUL", False),
    ("quote\"@example.org", "Quote", None),
    ("o'brien@example.org", "O'Brien'); DROP TABLE members; --", True),
    ("sql@example.org' OR '1'='1", "SQL", None),
    ("long" + "x" * 10240 + "@example.org", "Long", False),
    ("name-crlf@example.org", "Eve\r\nBcc: " + EVIL, True),
    ("name-lf@example.org", "Eve\nRCPT TO:<" + EVIL + ">", True),
    ("name-nul@example.org", "Eve\0Bcc: " + EVIL, True),
    ("name-long@example.org", "N" * 10240, True),
    ("name-dot@example.org", "Dot\r\n.\r\nRCPT TO:<" + EVIL + ">\r\n", True),
    ("name-quotes@example.org", "\"Q\" 'A' \\\" <x@y>", True),
    ("plain@example.org", "Plain", True),
]


class HostileInputTest(FaultBase):
    def test_hostile_list_job_and_message_files(self):
        for which, content in HOSTILE_FILES:
            with self.subTest(which=which, start=content[:40]):
                self.tmp.cleanup()
                os.makedirs(self.tmp.name)
                server = FaultSmtpServer()
                with server:
                    d = self.job(server.port, members(3))
                    path = {"list": d.data / "lists" / "news.list", "job": d.job_path,
                            "message": d.outbox(".vmsg")}[which]
                    path.write_bytes(content)
                    result = d.run("--plain", timeout=120)
                # 7: a job file that claims a count but has no status file is kept; 15: a list
                # file that reads as no list keeps its job.
                self.assertIn(result.returncode, (0, 2, 3, 5, 7, 15), result.stderr[-3000:])
                self.assertNotIn("Sanitizer", result.stderr)
                self.assertNotIn(b"\r\nRCPT TO:<" + EVIL.encode(), server.raw_bytes())

    def test_hostile_member_data_injects_nothing(self):
        server = self.fault_server()
        d = self.job(server.port, [(a, n) for a, n, _ in HOSTILE_MEMBERS])
        d.write_message(subject="Hello [NAME]\tand [EMAIL]")
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        for line in server.commands:
            self.assertRegex(line, rb"^(HELO|MAIL FROM|RCPT TO|DATA|QUIT)\b")
            self.assertNotIn(EVIL.encode(), line)
        for _, rcpts, message in server.accepted:
            self.assertEqual(len(rcpts), 1, rcpts)
            headers = message.split(b"\r\n\r\n", 1)[0]
            self.assertNotRegex(headers, rb"(?im)^bcc:")
            self.assertNotIn(b"\n" + b"RCPT", headers)
            for line in headers.split(b"\r\n"):
                self.assertNotIn(b"\r", line)
                self.assertNotIn(b"\n", line)
                self.assertNotIn(b"\0", line)
        delivered = {r[0] for _, r, _ in server.accepted}
        log = d.log_text()
        status = self.status()
        for address, name, expected in HOSTILE_MEMBERS:
            if expected is True:
                self.assertIn(address, delivered, name)
            elif expected is False:
                self.assertNotIn(address, delivered)
                shown = address.split("\r")[0].split("\n")[0].split("\0")[0][:60]
                self.assertIn(shown, log)
        self.assertNotIn(EVIL, delivered)
        self.assertEqual(sum(1 for m in status.values() if m == "1"), len(server.accepted))

    def test_control_characters_in_names_cannot_forge_log_lines(self):
        forged = [
            ("crlf@example.org", "Eve\r\nTotal:9 Sent:9 Errors:0", "Eve\\x0d\\x0aTotal:9"),
            ("cr@example.org", "Eve\rError: forged", "Eve\\x0dError: forged"),
            ("esc@example.org", "Eve\x1b[2K\x1b[1A", "Eve\\x1b[2K\\x1b[1A"),
            ("tab@example.org", "Eve\tTab", "Eve\\x09Tab"),
        ]
        server = self.aiosmtpd()
        d = self.job(server.port, [(a, n) for a, n, _ in forged])
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        log = d.log_text()
        for line in log.split("\r\n"):
            self.assertRegex(line, LOG_LINE)
            self.assertNotRegex(line, r"[\x00-\x1f\x7f]")
        self.assertEqual([line for line in log.split("\r\n") if line.startswith("Total:")],
                         ["Total:4 Sent:4 Errors:0"])
        for address, _, shown in forged:
            self.assertIn(f'Recipient: "{shown}', log)
        # The plain view shows the same escaped lines.
        self.assertNotRegex(result.stdout.replace("\n", ""), r"[\x00-\x1f\x7f]")
        self.assertIn('Recipient: "Eve\\x0dError: forged"', result.stdout)
        self.assertEqual(len(self.sink.accepted), len(forged))

    def test_key_files_that_could_hold_start_up_and_a_stop_during_start_up(self):
        """A KEYFILE that is a pipe stops start-up at once with exit 2 naming the file; a key
        others may read is used and warned of once in the run log; a SIGTERM or SIGINT while
        start-up waits on a file ends the process at once, killed by it, with the job as it
        was."""
        server = self.fault_server()
        key = pathlib.Path(self.tmp.name) / "key.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ED25519", "-out", str(key)],
                       check=True, capture_output=True)
        fifo = pathlib.Path(self.tmp.name) / "fifo.pem"
        os.mkfifo(fifo)
        for key_file, mode in ((fifo, None), (key, 0o644)):
            with self.subTest(key=key_file.name):
                d = self.job(server.port, members(2), fresh=True, list_extra=[
                    "[DKIM]", "DOMAIN=example.org", "SELECTOR=s1", f"KEYFILE={key_file}"])
                if mode is not None:
                    key.chmod(mode)
                result = d.run("--plain", timeout=30)
                self.assertNotIn("Sanitizer", result.stderr)
                if mode is None:
                    self.assertEqual(result.returncode, 2, result.stderr[-3000:])
                    self.assertIn(f'[DKIM] KEYFILE="{fifo}" (is not a regular file',
                                  result.stderr)
                    self.assertIn(str(d.data / "lists" / "news.list"), result.stderr)
                    self.assertTrue(d.job_path.exists())
                    continue
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                warning = (f"Warning: the DKIM key file {key} can be read by other users; "
                           "chmod 600 it")
                self.assertEqual(d.log_text().count(warning), 1, d.log_text()[-3000:])
        self.assertEqual(len(server.accepted), 2)

        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                d = self.job(server.port, members(2), fresh=True)
                message = d.outbox(".vmsg")
                message.unlink()
                os.mkfifo(message)
                proc = d.start("--plain", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(proc.kill)
                writer = []

                def reader_waits():
                    # The write end opens only once send holds the read end, and staying open
                    # it keeps send's read waiting.
                    try:
                        writer.append(os.open(message, os.O_WRONLY | os.O_NONBLOCK))
                    except OSError:
                        return False
                    return True

                self.assertTrue(wait_until(reader_waits))
                try:
                    proc.send_signal(stop)
                    proc.wait(timeout=30)
                finally:
                    os.close(writer[0])
                self.assertEqual(proc.returncode, -stop, proc.stderr.read()[-3000:])
                proc.stderr.close()
                self.assertTrue(d.job_path.exists())
                self.assertFalse(d.outbox(".db").exists())
        self.assertEqual(len(server.accepted), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)


class HostileServerTest(FaultBase):
    def test_a_server_that_closes_between_transactions_costs_nobody_a_failure(self):
        """Every connection takes one message and then ends without a word at the next MAIL,
        as a server that closes idle connections does: each next member goes again on a new
        connection, in the first pass, and nobody fails or gets two copies; with pipelining,
        where the next envelope follows the mark, alike."""
        for pipelining in (False, True):
            with self.subTest(pipelining=pipelining):
                mails = {}

                def plan_command(conn, verb, argument):
                    if verb != "MAIL":
                        return None
                    mails[conn] = mails.get(conn, 0) + 1
                    return "drop" if mails[conn] > 1 else None
                server = self.fault_server(Plan(on_command=plan_command), pipelining=pipelining)
                d = self.job(server.port, members(6), fresh=True,
                             smtp_extra=["PIPELINING=1"] if pipelining else [])
                result = d.run("--plain", timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                log = d.log_text()
                self.assertNotIn("Retry Errors", log)
                self.assertNotIn("no reply to MAIL FROM", log)
                self.assertIn("Total:6 Sent:6 Errors:0", log)
                status = self.status()
                self.assertEqual(set(status.values()), {"1"})
                self.assertDeliveredExactlyOnce(server.count_by_recipient(), status)

    def test_abort_during_a_trickled_reply_leaves_the_member_pending(self):
        """A reply trickled one byte at a time never trips the idle time-out; SIGTERM must end
        the wait at once, leave the member in flight pending and keep the job for a restart."""
        plan = Plan(on_command=lambda conn, verb, arg: "trickle" if verb == "RCPT" else None)
        server = self.fault_server(plan)
        d = self.job(server.port, members(3))
        proc = d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(wait_until(lambda: any(c.startswith(b"RCPT") for c in server.commands)))
        time.sleep(1.0)  # a few bytes of the reply have come
        aborted = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertLess(time.monotonic() - aborted, 5.0)
        self.assertEqual(proc.returncode, 14, err[-3000:])
        self.assertNotIn("Sanitizer", err)
        self.assertEqual(d.status_lines("outbox"),
                         [f"0 {a}" for a, _ in members(3)])  # nobody marked, nobody lost
        job = d.job("outbox")
        self.assertEqual((job["SENT"], job["ERRORS"]), ("0", "0"), job)
        log = d.log_text()
        self.assertIn("Abort: delivery to m0000@example.org stopped, the recipient stays pending",
                      log)
        self.assertNotIn("Error: Could not send", log)
        self.assertEqual(server.accepted, [])
        self.assertEqual(self.db.received(), {a: 0 for a, _ in members(3)})

    def test_second_termination_request_stops_at_once_and_the_job_resumes(self):
        """After the abort request a second SIGTERM ends the process at once, like a kill, even
        while the run waits for something the abort cannot cut (here a locked member table):
        the job stays whole in the outbox and a restart reaches every member exactly once."""
        server = self.fault_server()
        d = self.job(server.port, members(4))
        out_path = pathlib.Path(self.tmp.name) / "out.txt"
        lock = sqlite3.connect(self.db.path, isolation_level=None)
        lock.execute("BEGIN IMMEDIATE")  # readers go on, the received count waits
        with open(out_path, "w") as out:
            proc = d.start("--plain", stdout=out, stderr=subprocess.STDOUT, text=True)
        try:
            self.assertTrue(wait_until(lambda: len(server.accepted) == 1))
            proc.send_signal(signal.SIGTERM)
            self.assertTrue(wait_until(lambda: "Abort requested" in out_path.read_text()))
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        finally:
            lock.execute("ROLLBACK")
            lock.close()
        output = out_path.read_text()
        self.assertEqual(proc.returncode, -signal.SIGTERM, output[-3000:])
        self.assertIn("Second interrupt: stopping at once", output)
        self.assertTrue(d.job_path.exists())
        self.assertEqual(d.status_lines("outbox"),
                         ["1 m0000@example.org"] + [f"0 {a}" for a, _ in members(4)[1:]])
        result = d.run("--plain", timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(d.status_lines("sent"), [f"1 {a}" for a, _ in members(4)])
        self.assertEqual(server.count_by_recipient(), {a: 1 for a, _ in members(4)})

    def test_mixed_codes_bare_lf_and_251_record_the_true_outcome(self):
        """Each member meets one bent reply: a spam rejection behind "250-Thanks" is a failure
        (never marked), a bare-LF end-of-data reply and a 251 for RCPT are acceptances."""
        faults = {"m0000": ("RCPT", "251"), "m0001": (".", "lf"), "m0002": (".", "mixed"),
                  "m0003": ("RCPT", "lf"), "m0004": ("RCPT", "mixed")}
        current = {}  # connection -> local part of the recipient of its transaction

        def plan_command(conn, verb, argument):
            if verb == "RCPT":
                current[conn] = argument.split("<", 1)[-1].split("@", 1)[0]
            stage, fault = faults.get(current.get(conn), (None, None))
            return fault if stage == verb else None

        server = self.fault_server(Plan(on_command=plan_command))
        d = self.job(server.port, members(5), timeout=3)
        result = d.run("--plain", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        status = self.status()
        accepted = server.count_by_recipient()
        self.assertEqual({a for a, m in status.items() if m == "1"}, set(accepted))
        self.assertEqual(status["m0000@example.org"], "1")  # 251
        self.assertEqual(status["m0001@example.org"], "1")  # bare LF after the data
        self.assertEqual(status["m0003@example.org"], "1")  # bare LF after RCPT
        self.assertEqual(status["m0002@example.org"], "0")  # spam rejection behind 250-
        self.assertEqual(status["m0004@example.org"], "0")
        self.assertIn("Reply lines with different codes: 250-Thanks / 554", d.log_text())
        self.assertEqual(set(accepted.values()), {1})
