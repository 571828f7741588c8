"""End-to-end runs of parlendo's members commands against the real ODBC drivers: SQLite through
unixODBC always, and a throw-away PostgreSQL cluster for the import; the members imported are
then sent a job by the real send program through aiosmtpd."""

import csv
import glob
import io
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "app", "e2e"))
from harness import DataDir, PostgresMembers, Sink, SmtpServer, crlf  # noqa: E402

SUMMARY = "{} added, {} updated, {} unchanged, {} refused"


def today():
    return time.strftime("%Y-%m-%d")


class MembersBase(unittest.TestCase):
    """A data directory whose list (news.list, TABLE=members) lives in a fresh SQLite file."""

    charset = "utf-8"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_members_")
        self.addCleanup(self.tmp.cleanup)
        self.db_path = os.path.join(self.tmp.name, "members.db")
        self.dir = DataDir(self.tmp.name, self.dblink(), 25, charset=self.charset)
        self.list_file = str(self.dir.data / "lists" / "news.list")

    def dblink(self):
        return f"DRIVER=SQLite3;Database={self.db_path};JournalMode=WAL;SyncPragma=NORMAL"

    def env(self):
        return None

    def parlendo(self, *args, check=None):
        env = dict(os.environ)
        env.update(self.env() or {})
        result = subprocess.run([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini), *args],
                                capture_output=True, timeout=300, env=env)
        result.out = result.stdout.decode("utf-8")
        result.err = result.stderr.decode("utf-8")
        if check is not None:
            self.assertEqual(result.returncode, check, result.out + result.err)
        return result

    def csv_file(self, lines, name="members.csv", encoding="utf-8"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(lines if isinstance(lines, bytes) else crlf(lines).decode().encode(encoding))
        return path

    def import_csv(self, lines, *extra, check=0, **kw):
        return self.parlendo("members", "import", self.list_file, self.csv_file(lines, **kw),
                             *extra, check=check)

    def rows(self, table="members"):
        """Every row by address: (status, name, date, rcvd), the texts as stored (bytes)."""
        with sqlite3.connect(self.db_path) as db:
            db.text_factory = bytes
            return {r[0].decode(): tuple(r[1:]) for r in db.execute(
                f'SELECT VESK_EMAIL, VESK_STATUS, VESK_NAME, VESK_DATE, VESK_RCVD FROM "{table}"')}

    def snapshot(self):
        with sqlite3.connect(self.db_path) as db:
            db.text_factory = bytes
            return list(db.execute('SELECT rowid, * FROM "members" ORDER BY rowid'))

    def export(self, *extra, list_file=None):
        result = self.parlendo("members", "export", list_file or self.list_file, *extra, check=0)
        self.assertTrue(result.out.startswith("email,name,status,date,rcvd\r\n"), result.out)
        return list(csv.DictReader(io.StringIO(result.out, newline="")))


class SqliteImportTest(MembersBase):
    def setUp(self):
        super().setUp()
        self.parlendo("members", "create", self.list_file, check=0)

    def test_a_header_in_any_order_loads_new_members_subscribed_today(self):
        result = self.import_csv(["Name,EMAIL,phone", "Ann Lee,ann@example.org,1",
                                  '"Zoë, the second",zoe@example.org,2', "Bob,bob@example.org,3"])
        self.assertIn(SUMMARY.format(3, 0, 0, 0), result.out)
        self.assertIn("Columns not read: phone", result.out)
        self.assertEqual(self.rows(), {
            "ann@example.org": (0, b"Ann Lee", today().encode(), 0),
            "zoe@example.org": (0, "Zoë, the second".encode(), today().encode(), 0),
            "bob@example.org": (0, b"Bob", today().encode(), 0)})
        listed = self.parlendo("members", "list", self.list_file, check=0).out.splitlines()
        self.assertEqual(listed, ["status 0 (subscribed): 3", "total: 3"])

    def test_duplicates_and_unsendable_addresses_are_listed_and_not_loaded(self):
        result = self.import_csv([
            "email,name",
            "ann@example.org,Ann",          # 2
            "ANN@Example.ORG,Ann again",    # 3: the same member
            "bob.example.org,Bob",          # 4
            "bob@lee@example.org,Bob",      # 5
            "bob lee@example.org,Bob",      # 6
            "bob@exa..mple.org,Bob",        # 7
            "x" * 250 + "@example.org,Long",  # 8
            ",Nobody",                      # 9
            "cat@example.org,Cat,extra",    # 10
            "dan@example.org,Dan"], check=6)  # 11
        self.assertIn(SUMMARY.format(2, 0, 0, 8), result.out)
        refused = [line for line in result.err.splitlines() if line.startswith("parlendo: line ")]
        self.assertEqual([line.split(":")[1].strip() for line in refused],
                         ["line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9",
                          "line 10"])
        self.assertIn("line 3: ANN@Example.ORG: the same member as line 2", result.err)
        self.assertIn('line 4: bob.example.org: no "@"', result.err)
        self.assertIn('line 5: bob@lee@example.org: more than one "@"', result.err)
        self.assertIn("line 6: bob lee@example.org: a blank inside the address", result.err)
        self.assertIn("line 7: bob@exa..mple.org: domain: not a host name", result.err)
        self.assertIn("longer than 254 bytes", result.err)
        self.assertIn("line 9: no address", result.err)
        self.assertIn("line 10: cat@example.org: more cells than the first line names", result.err)
        self.assertEqual(sorted(self.rows()), ["ann@example.org", "dan@example.org"])

    def test_a_new_import_never_changes_a_members_status(self):
        self.import_csv(["email,name", "ann@example.org,Ann", "bob@example.org,Bob",
                         "cat@example.org,Cat"])
        self.parlendo("members", "set", self.list_file, "Bob@Example.org", "--status", "1",
                      check=0)
        with sqlite3.connect(self.db_path) as db:
            db.execute("UPDATE members SET VESK_STATUS = 2, VESK_RCVD = 5 "
                       "WHERE VESK_EMAIL = 'cat@example.org'")
        # Last year's file again, with a status column saying "subscribed" and a new name.
        result = self.import_csv(["email,name,status", "ann@example.org,Ann,0",
                                  "BOB@example.org,Robert,0", "cat@example.org,,0",
                                  "dan@example.org,Dan,1", "eve@example.org,Eve,"])
        self.assertIn(SUMMARY.format(2, 1, 2, 0), result.out)
        rows = self.rows()
        self.assertEqual({a: (r[0], r[1]) for a, r in rows.items()}, {
            "ann@example.org": (0, b"Ann"), "bob@example.org": (1, b"Robert"),
            "cat@example.org": (2, b"Cat"), "dan@example.org": (1, b"Dan"),
            "eve@example.org": (0, b"Eve")})
        self.assertEqual(rows["cat@example.org"][3], 5)

    def test_a_dry_run_checks_and_counts_but_writes_nothing(self):
        self.import_csv(["email,name", "ann@example.org,Ann"])
        before = self.snapshot()
        lines = ["email,name", "ann@example.org,Ann Lee", "bob@example.org,Bob", "bad,Bad"]
        dry = self.import_csv(lines, "--dry-run", check=6)
        self.assertIn("Dry run, nothing written: " + SUMMARY.format(1, 1, 0, 1), dry.out)
        self.assertIn("line 4: bad:", dry.err)
        self.assertEqual(self.snapshot(), before)
        real = self.import_csv(lines, check=6)
        self.assertIn(SUMMARY.format(1, 1, 0, 1), real.out)
        self.assertNotEqual(self.snapshot(), before)

    def test_a_failure_half_way_leaves_the_table_as_it_was(self):
        self.import_csv(["email,name", "ann@example.org,Ann"])
        with sqlite3.connect(self.db_path) as db:
            db.execute("CREATE TRIGGER refuse BEFORE INSERT ON members "
                       "WHEN NEW.VESK_EMAIL = 'm0250@example.org' "
                       "BEGIN SELECT RAISE(ABORT, 'refused by the table'); END")
        before = self.snapshot()
        many = [f"m{i:04d}@example.org,Member {i}" for i in range(400)]
        # The name update and the first batches are written before the table refuses a row.
        result = self.import_csv(["email,name", "ann@example.org,Ann Lee"] + many, check=4)
        self.assertIn("refused by the table", result.err)
        self.assertIn("nothing was changed", result.err)
        self.assertEqual(self.snapshot(), before)

        # A byte that is not UTF-8 far down the file (past the first piece read, whose rows
        # are written by then) refuses the file as a whole.
        with sqlite3.connect(self.db_path) as db:
            db.execute("DROP TRIGGER refuse")
        many = [f"m{i:04d}@example.org,Member {i}" for i in range(6000)]
        text = crlf(["email,name", "ann@example.org,Ann Lee"] + many)
        text += b"zed@example.org,Andr\xe9\r\n"
        self.assertGreater(len(text), 128 * 1024)
        result = self.import_csv(text, check=5)
        self.assertIn("line 6003: not UTF-8 text (byte 0xE9)", result.err)
        self.assertIn("nothing was imported", result.err)
        self.assertEqual(self.snapshot(), before)

    def test_the_file_itself_refused(self):
        for lines, reason in [
                (["name,status", "Ann,0"], "names no email column"),
                (b"", "the file is empty"),
                (["email,name", 'ann@example.org,Ann "A" Lee'], "line 2: a quote inside"),
                (["email,name", 'ann@example.org,"Ann'], "line 2: a quoted cell that starts")]:
            with self.subTest(reason=reason):
                result = self.import_csv(lines, check=5)
                self.assertIn(reason, result.err)
        self.assertEqual(self.rows(), {})
        missing = self.parlendo("members", "import", self.list_file, "/nonexistent.csv")
        self.assertEqual(missing.returncode, 5)

    def test_set_remove_and_export_by_status(self):
        self.import_csv(["email,name,status", "ann@example.org,Ann,0", "bob@example.org,Bob,1",
                         "cat@example.org,Cat,2"])
        self.assertIn("status 3, was 0", self.parlendo(
            "members", "set", self.list_file, "ANN@example.org", "--status", "3", check=0).out)
        self.parlendo("members", "set", self.list_file, "nobody@example.org", "--status", "1",
                      check=7)
        self.parlendo("members", "set", self.list_file, "ann@example.org", "--status", "x",
                      check=2)
        self.assertEqual([r["email"] for r in self.export("--status", "1")], ["bob@example.org"])
        self.parlendo("members", "remove", self.list_file, "Bob@Example.org", check=0)
        self.parlendo("members", "remove", self.list_file, "bob@example.org", check=7)
        listed = self.parlendo("members", "list", self.list_file, check=0).out.splitlines()
        self.assertEqual(listed, ["status 2 (bounced): 1", "status 3 (complained): 1",
                                  "total: 2"])
        self.assertEqual([r["email"] for r in self.export()], ["ann@example.org",
                                                              "cat@example.org"])

    def test_create_on_a_table_that_is_there(self):
        result = self.parlendo("members", "create", self.list_file, check=0)
        self.assertIn("there already", result.out)
        with sqlite3.connect(self.db_path) as db:
            db.execute("DROP TABLE members")
            db.execute("CREATE TABLE members (address TEXT)")
        self.parlendo("members", "create", self.list_file, check=4)
        with sqlite3.connect(self.db_path) as db:
            db.execute("DROP TABLE members")
        result = self.parlendo("members", "import", self.list_file,
                               self.csv_file(["email", "a@example.org"]), check=4)
        self.assertIn("members create", result.err)


class RoundTrip(MembersBase):
    """Names with letters beyond ASCII go into the list's CHARSET and come back as UTF-8; a
    name that a spreadsheet would run as a formula is exported marked, and read back without
    the mark."""

    names = []

    def round_trip(self):
        self.parlendo("members", "create", self.list_file, check=0)
        lines = ["email,name,status"] + [
            f'm{i}@example.org,"{n.replace(chr(34), chr(34) * 2)}",{i % 2}'
            for i, n in enumerate(self.names)]
        self.import_csv(lines, check=0)
        exported = self.export()
        self.assertEqual([(r["email"], r["name"], r["status"]) for r in exported],
                         [(f"m{i}@example.org", n if not n.startswith("=") else "'" + n,
                           str(i % 2)) for i, n in enumerate(self.names)])
        # Another list's table filled from the export holds the same rows.
        copy_list = self.dir.data / "lists" / "copy.list"
        copy_list.write_bytes(pathlib.Path(self.list_file).read_bytes().replace(b"TABLE=members",
                                                                        b"TABLE=copy"))
        self.parlendo("members", "create", str(copy_list), check=0)
        path = self.csv_file(self.parlendo("members", "export", self.list_file).stdout,
                             name="export.csv")
        self.parlendo("members", "import", str(copy_list), path, check=0)
        self.assertEqual(self.rows("copy"), self.rows("members"))
        return self.rows()


class Utf8RoundTripTest(RoundTrip):
    names = ["Zoë Ångström", "Łukasz Dvořák", "=HYPERLINK(\"http://evil.test\")", 'Lee, "Ann"']

    def test_utf8_list(self):
        rows = self.round_trip()
        self.assertEqual(rows["m0@example.org"][1], "Zoë Ångström".encode("utf-8"))


class Latin1RoundTripTest(RoundTrip):
    charset = "iso-8859-1"
    names = ["Zoë Ångström", "Dörte Weiß", "=cmd|' /C calc'!A0", 'Lee, "Ann"']

    def test_iso_8859_1_list(self):
        rows = self.round_trip()
        self.assertEqual(rows["m0@example.org"][1], "Zoë Ångström".encode("iso-8859-1"))
        # A name the charset cannot hold refuses its row alone.
        result = self.import_csv(["email,name", "lukasz@example.org,Łukasz",
                                  "zed@example.org,Zed"], check=6)
        self.assertIn("line 2: lukasz@example.org: the name has a character that the list's "
                      "CHARSET cannot hold: iso-8859-1", result.err)
        self.assertIn("zed@example.org", self.rows())


class SendToImportedMembersTest(MembersBase):
    def test_send_sends_the_job_to_the_imported_subscribed_members_only(self):
        sink = Sink()
        with SmtpServer(sink) as server:
            self.dir = DataDir(self.tmp.name, self.dblink(), server.port)
            self.parlendo("members", "create", self.list_file, check=0)
            self.import_csv(["email,name,status", "ann@example.org,Ann,0",
                             "bob@example.org,Bob,1", "cat@example.org,Cat,",
                             "Ann@example.org,Ann twice,0"], check=6)
            run = self.dir.run()
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(sink.count_by_recipient(), {"ann@example.org": 1, "cat@example.org": 1})


@unittest.skipUnless(glob.glob("/usr/lib/postgresql/*/bin"), "PostgreSQL is not installed")
class PostgresImportTest(MembersBase):
    """The same import on PostgreSQL through psqlODBC, its table made as the manager makes it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_members_")
        self.addCleanup(self.tmp.cleanup)
        self.pg = PostgresMembers(self.tmp.name)
        self.addCleanup(self.pg.close)
        self.dir = DataDir(self.tmp.name, self.pg.dblink, 25)
        self.list_file = str(self.dir.data / "lists" / "news.list")

    def env(self):
        return self.pg.env()

    def pg_rows(self):
        out = self.pg._psql("lists", 'SELECT VESK_EMAIL, VESK_STATUS, VESK_NAME FROM "members" '
                                     "ORDER BY VESK_EMAIL")
        return [tuple(line.split("|")) for line in out.splitlines()]

    def test_import_keeps_statuses_and_round_trips_names(self):
        result = self.import_csv(["email,name", "ann@example.org,Zoë Ångström",
                                  "bob@example.org,Bob", "BOB@example.org,Bob again",
                                  "bad@exa mple.org,Bad"], check=6)
        self.assertIn(SUMMARY.format(2, 0, 0, 2), result.out)
        self.parlendo("members", "set", self.list_file, "bob@example.org", "--status", "1",
                      check=0)
        result = self.import_csv(["email,name,status", "ann@example.org,Ann,0",
                                  "bob@example.org,Bob,0", "cat@example.org,Čapek,0"], check=0)
        self.assertIn(SUMMARY.format(1, 1, 1, 0), result.out)
        self.assertEqual(self.pg_rows(), [("ann@example.org", "0", "Ann"),
                                          ("bob@example.org", "1", "Bob"),
                                          ("cat@example.org", "0", "Čapek")])
        self.assertEqual([(r["email"], r["name"]) for r in self.export()],
                         [("ann@example.org", "Ann"), ("bob@example.org", "Bob"),
                          ("cat@example.org", "Čapek")])
        # A failure half-way: nothing of the import stays.
        self.pg._psql("lists", 'ALTER TABLE "members" ADD CONSTRAINT no_zed '
                               "CHECK (VESK_EMAIL <> 'zed@example.org')")
        many = [f"m{i:04d}@example.org,Member {i}" for i in range(300)]
        result = self.import_csv(["email,name", "ann@example.org,Ann Lee"] + many +
                                 ["zed@example.org,Zed"], check=4)
        self.assertIn("nothing was changed", result.err)
        self.assertEqual(self.pg_rows(), [("ann@example.org", "0", "Ann"),
                                          ("bob@example.org", "1", "Bob"),
                                          ("cat@example.org", "0", "Čapek")])


if __name__ == "__main__":
    unittest.main()
