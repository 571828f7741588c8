"""End-to-end runs of `parlendo job new`: the job it writes is sent by the real send program to
aiosmtpd (members in SQLite through unixODBC), and what arrived is read back with Python's email
package and html.parser and compared with what the author wrote."""

import email.message
import email.policy
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "e2e"))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness import DataDir, Sink, SmtpServer, SqliteMembers  # noqa: E402
from html_rendering import render  # noqa: E402

MEMBERS = [("anna@example.org", "Anna Berg"), ("bo@example.org", "Bo Lund")]
# A file that looks like a PDF and holds every byte value, CR LF and lone LFs among them.
PDF = b"%PDF-1.4\r\n%\xe2\xe3\xcf\xd3\r\n" + bytes(range(256)) * 40 + b"\n%%EOF\n"
PNG = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00"
       b"\x00\x90wS\xde\x00\x00\x00\x0cIDATx\x9cc\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe"
       b"\x92\xef\x00\x00\x00\x00IEND\xaeB`\x82")
GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00" \
      b"\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"


def long_page():
    """A newsletter page with what the message file's reader would spoil: a 5,000-byte
    paragraph, a row of cells without blanks, long URLs in attributes, an indented <pre> with
    a long line, a style sheet on one line, images by relative path and by URL."""
    words = "Lorem ipsum dolor sit amet, [NAME], consectetur adipiscing elit. " * 75
    url = "https://example.org/track?" + "&amp;".join(f"k{i}=v{i}" for i in range(60))
    cells = "".join(f'<td class="c{i}"><b>{i}</b></td>' for i in range(250))
    code = "\n".join(["    def greet(name):", "        return 'Hello ' + name   ", "",
                      "\t" + "x = 1; " * 200])
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>" +
            ".c{color:#333;margin:0 auto;font-family:'Open Sans',sans-serif} " * 40 +
            "</style></head>\n<body>\n  <p>" + words + "</p>\n" +
            f'<p><a href="{url}">the offer</a> and <a href="{url}&amp;x=2">another</a></p>\n' +
            "<table><tr>" + cells + "</tr></table>\n<pre>" + code + "\n</pre>\n" +
            '<p><img src="img/logo.png" alt="logo"> <img src="img/dot%20one.gif"> '
            '<img src="https://example.org/remote.png"> <img src="img/logo.png"></p>\n'
            "</body></html>\n")


class JobNewBase(unittest.TestCase):
    charset = "utf-8"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="parlendo_job_new_")
        self.addCleanup(self.tmp.cleanup)
        self.root = pathlib.Path(self.tmp.name)
        self.sink = Sink()
        self.server = SmtpServer(self.sink)
        self.server.__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.db = SqliteMembers(self.tmp.name)
        self.db.add(MEMBERS)
        self.dir = DataDir(self.tmp.name, self.db.dblink, self.server.port, charset=self.charset)
        # The harness leaves a job of its own: this data directory starts without jobs.
        for ext in (".job", ".vmsg"):
            self.dir.outbox(ext).unlink()
        self.list_file = self.dir.data / "lists" / "news.list"
        self.src = self.root / "src"
        (self.src / "img").mkdir(parents=True)

    def write(self, name, content):
        path = self.src / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
        return str(path)

    def parlendo(self, *args, list_file=None):
        return subprocess.run([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini), "job",
                               "new", str(list_file or self.list_file), *args],
                              capture_output=True, timeout=120)

    def new_job(self, *args):
        result = self.parlendo(*args)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[1].startswith("send --ini "), lines)
        return pathlib.Path(lines[0]), result.stderr.decode()

    def send(self, job_path):
        result = subprocess.run([os.environ["SEND_PROGRAM"], "--ini", str(self.dir.ini), "--plain",
                                 str(job_path)], capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode("utf-8",
                                                                                       "replace"))
        messages = {rcpts[0]: m for rcpts, m in self.sink.messages()}
        self.assertEqual(sorted(messages), sorted(a for a, _ in MEMBERS))
        return messages

    def parts(self, message):
        """The leaves of the arrived message: (content type, filename, Content-ID, bytes)."""
        return [(p.get_content_type(), p.get_filename(), p["Content-ID"],
                 p.get_payload(decode=True)) for p in message.walk() if not p.is_multipart()]

    def text_of(self, message, subtype):
        part = next(p for p in message.walk() if p.get_content_type() == f"text/{subtype}")
        return part.get_content()


class HtmlJobTest(JobNewBase):
    def test_page_arrives_as_written_with_its_images_and_attachment(self):
        page = long_page()
        html = self.write("news.html", page)
        self.write("img/logo.png", PNG)
        self.write("img/dot one.gif", GIF)
        text = self.write("news.txt", "Hello [NAME],\n\nthe news of the month.\n")
        report = self.write("report.pdf", PDF)
        job_path, warnings = self.new_job("--subject", "News for [NAME]", "--html", html,
                                          "--text", text, "--attach", report)
        self.assertEqual(warnings, "")
        self.assertEqual(job_path, self.dir.outbox(".job").parent / "1.job")
        values = dict(line.split("=", 1) for line in job_path.read_text().splitlines()
                      if "=" in line)
        self.assertEqual((values["JOBID"], values["LISTID"], values["FILE"]), ("1", "7", "1.vmsg"))
        self.assertRegex(values["DATE"], r"^\d{4}-\d\d-\d\d$")
        self.assertRegex(values["TIME"], r"^\d\d:\d\d$")
        for line in (self.dir.data / "outbox" / "1.vmsg").read_bytes().split(b"\r\n"):
            self.assertLess(len(line), 999)

        # The copies are in the job's own folder: the originals may go.
        for name in ("news.html", "img/logo.png", "img/dot one.gif", "report.pdf"):
            (self.src / name).unlink()
        messages = self.send(job_path)
        for address, name in MEMBERS:
            message = messages[address]
            self.assertEqual(message["Subject"], f"News for {name}")
            # The engine's reader drops the line end of a body's last line.
            self.assertEqual(self.text_of(message, "plain").replace("\r\n", "\n"),
                             f"Hello {name},\n\nthe news of the month.")
            parts = self.parts(message)
            inline = {cid.strip("<>"): body for _, _, cid, body in parts if cid}
            self.assertEqual(sorted(inline.values()), sorted([PNG, GIF]))
            attachments = [(f, b) for _, f, cid, b in parts if f and not cid]
            self.assertEqual(attachments, [("report.pdf", PDF)])

            # The page, parsed, is the page written: text, links, images, with each relative
            # image now named by the Content-ID of an inline part holding its bytes.
            arrived = render(self.text_of(message, "html"))
            originals = {PNG: "img/logo.png", GIF: "img/dot%20one.gif"}
            for i, event in enumerate(arrived):
                if event[0] == "start" and event[1] == "img":
                    attrs = [(k, originals[inline[v[4:]]] if k == "src" and v.startswith("cid:")
                              else v) for k, v in event[2]]
                    arrived[i] = ("start", "img", attrs)
            self.assertEqual(arrived, render(page.replace("[NAME]", name)))


class SavedMessageJobTest(JobNewBase):
    def test_saved_message_arrives_with_the_same_parts(self):
        saved = email.message.EmailMessage()
        saved["Subject"] = "Spring news for [NAME]"
        saved["From"] = "editor@example.org"
        saved.set_content("Hello [NAME],\n\nspring is here.\n")
        page = ('<html><body><p>Hello <b>[NAME]</b>,</p>'
                '<p><img src="cid:logo.spring@example.org" alt="logo"></p>'
                '<p>spring is here.</p></body></html>')
        saved.add_alternative(page, subtype="html")
        saved.get_payload()[1].add_related(PNG, "image", "png", cid="<logo.spring@example.org>",
                                           filename="logo.png")
        saved.add_attachment(PDF, "application", "pdf", filename="programme.pdf")
        path = self.write("spring.eml", saved.as_bytes(policy=email.policy.SMTP))
        job_path, warnings = self.new_job("--eml", path)
        self.assertEqual(warnings, "")
        os.unlink(path)

        messages = self.send(job_path)
        for address, name in MEMBERS:
            message = messages[address]
            self.assertEqual(message["Subject"], f"Spring news for {name}")
            self.assertEqual(self.text_of(message, "plain").replace("\r\n", "\n"),
                             f"Hello {name},\n\nspring is here.")
            html = self.text_of(message, "html")
            self.assertEqual(render(html), render(page.replace("[NAME]", name)))
            parts = self.parts(message)
            self.assertIn(("image/png", "logo.png", "<logo.spring@example.org>", PNG), parts)
            self.assertEqual([(f, b) for _, f, cid, b in parts if f and not cid],
                             [("programme.pdf", PDF)])


class Latin1JobTest(JobNewBase):
    charset = "iso-8859-1"

    def test_texts_arrive_in_the_lists_charset(self):
        html = self.write("news.html", "<p>Grüße aus Köln, [NAME]!</p>\n<pre>  Straße  </pre>\n")
        text = self.write("news.txt", "Grüße aus Köln, [NAME]!\n")
        job_path, _ = self.new_job("--subject", "Grüße für [NAME]", "--html", html, "--text", text)
        self.assertIn("Grüße aus Köln".encode("iso-8859-1"),
                      (self.dir.data / "outbox" / "1.vmsg").read_bytes())
        messages = self.send(job_path)
        message = messages["anna@example.org"]
        self.assertEqual(message["Subject"], "Grüße für Anna Berg")
        for subtype, expected in (("plain", "Grüße aus Köln, Anna Berg!"),
                                  ("html", "<p>Grüße aus Köln, Anna Berg!</p>")):
            part = next(p for p in message.walk() if p.get_content_type() == f"text/{subtype}")
            self.assertEqual(part.get_content_charset(), "iso-8859-1")
            self.assertIn(expected, part.get_content())
        self.assertEqual(render(self.text_of(message, "html")),
                         render("<p>Grüße aus Köln, Anna Berg!</p>\n<pre>  Straße  </pre>\n"))

    def test_a_character_the_charset_lacks_is_refused(self):
        html = self.write("news.html", "<p>Price:\n10 €</p>\n")
        result = self.parlendo("--subject", "News", "--html", html)
        self.assertEqual(result.returncode, 5, result.stderr)
        self.assertIn("line 2: the character U+20AC (€) has no place in the list's charset "
                      "iso-8859-1", result.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.dir.data / "outbox")), [])


class ParallelJobsTest(JobNewBase):
    def test_runs_at_once_take_different_numbers(self):
        text = self.write("news.txt", "Hello [NAME]\n")
        report = self.write("report.pdf", PDF)
        runs = [subprocess.Popen([os.environ["PARLENDO_PROGRAM"], "--ini", str(self.dir.ini),
                                  "job", "new", str(self.list_file), "--subject", f"Run {i}",
                                  "--text", text, "--attach", report],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for i in range(8)]
        paths = []
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual(run.returncode, 0, err.decode())
            paths.append(out.decode().splitlines()[0])
        ids = sorted(int(pathlib.Path(p).stem) for p in paths)
        self.assertEqual(ids, list(range(1, 9)))
        subjects = set()
        for job_id in ids:
            vmsg = (self.dir.data / "outbox" / f"{job_id}.vmsg").read_bytes().split(b"\r\n")
            subjects.add(vmsg[2])
            self.assertEqual(vmsg[vmsg.index(b"<<<__VESK__FILE__PART__>>>") + 1],
                             str(self.dir.data / "files" / str(job_id) / "report.pdf").encode())
            self.assertEqual((self.dir.data / "files" / str(job_id) / "report.pdf").read_bytes(),
                             PDF)
        self.assertEqual(len(subjects), 8)


class RefusedInputTest(JobNewBase):
    def test_refused_input_writes_nothing(self):
        good = self.write("news.html", "<p>Hello</p>\n")
        big = self.src / "big.bin"
        with open(big, "wb") as f:
            f.truncate(50 * 1024 * 1024 + 1)
        cases = [
            (5, ["--subject", "S", "--html", str(self.src / "missing.html")], "missing.html"),
            (5, ["--subject", "S", "--html", self.write("bad.html", b"<p>caf\xe9</p>")],
             "line 1, column 7: the byte 0xE9 is not UTF-8"),
            (5, ["--subject", "  ", "--html", good], "the subject is empty"),
            (5, ["--html", good], "the subject is empty"),
            (5, ["--subject", "S"], "the message has no body"),
            (5, ["--subject", "S", "--text", self.write("empty.txt", "\n\n")],
             "the message has no body"),
            (5, ["--subject", "S", "--html", good, "--attach", str(big)],
             "is larger than 50 MB"),
            (5, ["--subject", "S", "--html", good, "--attach", str(self.src / "gone.pdf")],
             "gone.pdf"),
            (5, ["--subject", "S", "--html", self.write("pic.html", '<img src="nothere.png">')],
             "line 1 shows the image nothere.png"),
            (5, ["--subject", "S", "--html",
                 self.write("url.html", '<a href="https://x.org/' + "a" * 1200 + '">x</a>')],
             "the value of the attribute href of <a>, 1214 bytes long"),
            (5, ["--subject", "S", "--text",
                 self.write("marker.txt", "one\n<<<__VESK__HTML__PART__>>>\n")],
             "line 2 reads as the message file's own line"),
            (2, ["--subject", "S", "--html", good, "--eml", good], "excludes"),
        ]
        for code, args, said in cases:
            result = self.parlendo(*args)
            self.assertEqual(result.returncode, code, (args, result.stderr))
            self.assertIn(said, result.stderr.decode(), args)
            self.assertEqual(os.listdir(self.dir.data / "outbox"), [], args)
            self.assertFalse((self.dir.data / "files").exists()
                             and os.listdir(self.dir.data / "files"), args)

    def test_a_list_send_would_not_find_is_refused(self):
        good = self.write("news.html", "<p>Hello</p>\n")
        outside = self.src / "other.list"
        for content, said in (
                (self.list_file.read_bytes(), "send would take " + str(self.list_file)),
                (self.list_file.read_bytes().replace(b"LISTID=7", b"LISTID=99"),
                 "is not in " + str(self.dir.data / "lists") + ", where send looks")):
            outside.write_bytes(content)
            result = self.parlendo("--subject", "S", "--html", good, list_file=outside)
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(said, result.stderr.decode())
            self.assertEqual(os.listdir(self.dir.data / "outbox"), [])

    def test_an_outbox_that_cannot_be_written_leaves_nothing(self):
        good = self.write("news.html", "<p>Hello</p>\n")
        report = self.write("report.pdf", PDF)
        # A file in the place of the folder of the jobs' files: nothing can be written there.
        (self.dir.data / "files").write_bytes(b"not a folder")
        result = self.parlendo("--subject", "S", "--html", good, "--attach", report)
        self.assertEqual(result.returncode, 9, result.stderr)
        self.assertIn("nothing was written", result.stderr.decode())
        self.assertEqual(os.listdir(self.dir.data / "outbox"), [])


if __name__ == "__main__":
    unittest.main()
