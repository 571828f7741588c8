"""End-to-end runs of parlendo's job commands (list, show, resume) on jobs that the real send
program has run against aiosmtpd, with the member table in SQLite through unixODBC."""

import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "app", "e2e"))
from harness import DataDir, Sink, SmtpServer, SqliteMembers, wait_until  # noqa: E402


def members(n):
    return [(f"m{i:02d}@example.org", f"Member {i}") for i in range(n)]


class JobsBase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_jobs_")
        self.addCleanup(self.tmp.cleanup)

    def serve(self, **sink_args):
        self.sink = Sink(**sink_args)
        self.server = SmtpServer(self.sink)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)

    def job(self, member_list, **kw):
        if not hasattr(self, "server"):
            self.serve()
        self.db = SqliteMembers(self.tmp.name)
        self.db.add(member_list)
        self.dir = DataDir(self.tmp.name, self.db.dblink, self.server.port, **kw)
        return self.dir

    def parlendo(self, *args):
        return subprocess.run([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini), *args],
                              capture_output=True, text=True, timeout=60)

    def rows(self):
        """The rows of `job list` by (JOBID, STATE), each a dict of the columns."""
        result = self.parlendo("job", "list")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        header = re.split(r"\s{2,}", lines[0])
        self.assertEqual(header, ["JOBID", "STATE", "RCPT", "SENT", "ERR", "PEND", "LIST",
                                  "SUBJECT"])
        return [dict(zip(header, re.split(r"\s{2,}", line, maxsplit=7))) for line in lines[1:]]

    def row(self, job_id="17"):
        rows = [r for r in self.rows() if r["JOBID"] == job_id]
        self.assertEqual(len(rows), 1, rows)
        return rows[0]

    def show(self, job_id="17"):
        result = self.parlendo("job", "show", job_id)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def command_in(self, text, label):
        """The command after `label` in `job show`, run as a person would paste it."""
        line = next(l for l in text.splitlines() if l.startswith(label + ":"))
        return line.split(":", 1)[1].strip()

    def run_shell(self, command):
        env = dict(os.environ)
        env["PATH"] = os.path.dirname(os.environ["SEND_PROGRAM"]) + os.pathsep + env["PATH"]
        return subprocess.run(command, shell=True, capture_output=True, text=True, timeout=120,
                              env=env)


class JobStatesTest(JobsBase):
    def test_each_state_as_send_leaves_the_job(self):
        """A job is waiting until send has counted it, stopped when a signal ended the run with
        members pending, and filed at the end; the counts are those of its files."""
        self.serve(delay=0.05)
        d = self.job(members(40))
        row = self.row()
        self.assertEqual((row["STATE"], row["RCPT"], row["SENT"], row["ERR"], row["PEND"]),
                         ("waiting", "0", "0", "0", "-"))
        self.assertEqual((row["LIST"], row["SUBJECT"]), ("Parlendo News", "Hello [NAME]"))
        self.assertIn(f"To send:        send --ini {d.ini} {d.job_path}\n", self.show())

        proc = d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= 3))
        self.assertEqual(self.row()["STATE"], "being sent")
        self.assertIn(f"Sent by:        send, process {proc.pid}\n", self.show())
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 14, err)

        reached = len(self.sink.accepted)
        row = self.row()
        self.assertEqual((row["STATE"], row["RCPT"], row["SENT"], row["ERR"], row["PEND"]),
                         ("stopped", "40", str(reached), "0", str(40 - reached)))
        shown = self.show()
        self.assertIn(f"Status file:    {d.outbox('.db')}: 40 recipients, {reached} delivered, "
                      f"{40 - reached} pending\n", shown)
        self.assertRegex(shown, r"First sent:     \d{4}-\d\d-\d\d \d\d:\d\d\n")
        # A stopped job is no filed one: resume leaves it to send.
        result = self.parlendo("job", "resume", "17")
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("is in the outbox, not filed", result.stderr)

        result = self.run_shell(self.command_in(shown, "To go on"))
        self.assertEqual(result.returncode, 0, result.stderr)
        row = self.row()
        self.assertEqual((row["STATE"], row["RCPT"], row["SENT"], row["ERR"], row["PEND"]),
                         ("filed", "40", "40", "0", "0"))
        self.assertEqual(set(self.sink.count_by_recipient().values()), {1})
        self.assertIn(f"Job 17 in sent\nState:          filed\n", self.show())

    def test_a_job_held_by_its_lists_daily_cap(self):
        """MAXPERDAY stops a run with members pending (exit 9): the job is paused while the
        list's day is full, and merely stopped once the day has room again."""
        d = self.job(members(4), smtp_extra=["MAXPERDAY=2"])
        self.assertEqual(d.run("--plain").returncode, 9)
        self.assertEqual(self.row()["STATE"], "paused by the daily cap")
        shown = self.show()
        self.assertIn("Daily cap:      2 messages in the last 24 hours (MAXPERDAY=2)\n", shown)
        self.assertRegex(shown, r"To go on:       from \d{4}-\d\d-\d\d \d\d:\d\d UTC \(in 2[34] h "
                                r"\d+ min\): send --ini ")
        ledger = d.data / "ledger" / "news.list.sent"
        ledger.write_text("".join(f"{int(t) - 86400}\n" for t in ledger.read_text().split()))
        self.assertEqual(self.row()["STATE"], "stopped")

    def test_unknown_jobs_and_an_empty_data_directory(self):
        d = self.job(members(1))
        d.job_path.unlink()
        d.outbox(".vmsg").unlink()
        result = self.parlendo("job", "list")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"No jobs in {d.data}/outbox or {d.data}/sent.\n")
        result = self.parlendo("job", "show", "17")
        self.assertEqual(result.returncode, 7)
        self.assertIn("parlendo: no such job: 17", result.stderr)
        self.assertEqual(result.stdout, "")


class ResumeAndSendTest(JobsBase):
    def file_with_refusals(self, count, refused):
        """A job run to its end while the server refuses some members: filed with their lines
        still "0" after every retry pass."""
        self.serve(refuse=refused)
        d = self.job(members(count))
        result = d.run("--plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(d.sent(".job").exists())
        self.assertIn(f"Total:{count} Sent:{count - len(refused)} Errors:{len(refused)}",
                      d.log_text())
        return d

    def test_resume_then_send_reaches_everyone_once(self):
        """The filed job goes back to the outbox whole; the next send recounts its status file,
        sends to the members still pending only, and files it again: every member has received
        exactly one message."""
        refused = {"m02@example.org", "m05@example.org", "m07@example.org"}
        d = self.file_with_refusals(10, refused)
        row = self.row()
        self.assertEqual((row["STATE"], row["RCPT"], row["SENT"], row["ERR"], row["PEND"]),
                         ("filed, 3 pending", "10", "7", "3", "3"))
        first = d.job()
        filed = {ext: d.sent(ext).read_bytes() for ext in (".job", ".vmsg", ".db", ".failed.csv")}
        to_go_on = self.command_in(self.show(), "To go on")
        self.assertTrue(to_go_on.startswith(f"parlendo --ini {d.ini} job resume 17, then send "),
                        to_go_on)

        result = self.parlendo("job", "resume", "17")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Job 17 is back in the outbox with 3 members pending. "
                         f"To go on with them: send --ini {d.ini} {d.job_path}\n")
        self.assertEqual(list((d.data / "sent").iterdir()), [])
        self.assertEqual({ext: d.outbox(ext).read_bytes() for ext in filed}, filed)
        self.assertFalse(d.outbox(".lock").exists())
        self.assertEqual(self.row()["STATE"], "stopped")

        self.sink.refuse.clear()
        result = self.run_shell(self.command_in(self.show(), "To go on"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("7 / 10   Sent: 7   Errors: 0   Retry: 0", result.stdout)
        counts = self.sink.count_by_recipient()
        self.assertEqual(counts, {a: 1 for a, _ in members(10)})
        self.assertEqual(d.status_lines(), [f"1 {a}" for a, _ in members(10)])
        self.assertEqual(self.db.received(), {a: 1 for a, _ in members(10)})
        job = d.job()
        self.assertEqual((job["RECIPIENTS"], job["SENT"], job["ERRORS"]), ("10", "10", "0"))
        self.assertEqual((job["START_DATE"], job["START_TIME"]),
                         (first["START_DATE"], first["START_TIME"]))
        self.assertFalse(d.sent(".failed.csv").exists())
        # The second run went on from the status file: the members were not counted again.
        log = d.log_text()
        self.assertEqual(log.count("Query recipients from database"), 1)
        self.assertIn("Count recipients from database file", log.split("Total:10 Sent:7")[1])
        self.assertEqual(self.row()["STATE"], "filed")

        result = self.parlendo("job", "resume", "17")
        self.assertEqual(result.returncode, 7)
        self.assertIn("job 17 has nothing pending", result.stderr)
        self.assertFalse(d.outbox(".job").exists())

    def test_resume_waits_for_a_run_that_holds_the_job(self):
        """While send runs a job of the same JOBID (a new job 17 in the outbox), the filed job
        is not touched: exit 8 names the run's process."""
        d = self.file_with_refusals(4, {"m01@example.org"})
        filed = {p.name: p.read_bytes() for p in (d.data / "sent").iterdir()}
        # Slow enough that the run is still at work when resume is tried, however busy the
        # machine.
        self.sink.delay = 1.0
        d.write_job()
        d.write_message(subject="Second news")
        proc = d.start("--plain", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertTrue(wait_until(lambda: len(self.sink.accepted) >= 4))
        rows = {r["STATE"]: r for r in self.rows() if r["JOBID"] == "17"}
        self.assertEqual(sorted(rows), ["being sent", "filed, 1 pending"])
        self.assertEqual(rows["being sent"]["SUBJECT"], "Second news")

        result = self.parlendo("job", "resume", "17")
        self.assertEqual(result.returncode, 8, result.stderr)
        self.assertIn(f"job 17 is being sent by a run of send (process {proc.pid}): nothing was "
                      "changed", result.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in (d.data / "sent").iterdir()}, filed)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)


if __name__ == "__main__":
    unittest.main()
