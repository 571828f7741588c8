"""What an HTML page shows, as Python's html.parser reads it: its tags with their attributes
and its text, white space collapsed where the page collapses it (not in <pre>, <listing> or
<textarea>), comments left out, since they show nothing.

Usage: html_rendering.py DIR — DIR holds cases.txt (one "NAME CHARSET" a line) and, for each
case, NAME.source.html and NAME.read.html; prints "ok", or each case whose two files differ."""

import html.parser
import pathlib
import re
import sys

KEEPS_WHITE_SPACE = {"pre", "listing", "textarea"}
COLLAPSING = re.compile(r"[ \t\n\r\f]+")
STYLE_PUNCTUATION = re.compile(r"\s*([;{}])\s*")


class Rendering(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.events = []
        self.kept = 0
        self.raw = None
        self.text = ""

    def flush(self):
        if not self.text:
            return
        text = self.text
        if self.raw == "style":
            # CSS: white space between tokens is one blank, none at all beside ; { }.
            text = STYLE_PUNCTUATION.sub(r"\1", COLLAPSING.sub(" ", text)).strip()
        elif self.raw == "script":
            text = "\n".join(line.strip() for line in text.split("\n")).strip()
        elif not self.kept:
            text = COLLAPSING.sub(" ", text)
        self.events.append(("text", text))
        self.text = ""

    def handle_starttag(self, tag, attrs):
        self.flush()
        self.events.append(("start", tag, attrs))
        if tag in KEEPS_WHITE_SPACE:
            self.kept += 1
        if tag in ("script", "style"):
            self.raw = tag

    def handle_startendtag(self, tag, attrs):
        self.flush()
        self.events.append(("start", tag, attrs))

    def handle_endtag(self, tag):
        self.flush()
        self.events.append(("end", tag))
        if tag in KEEPS_WHITE_SPACE and self.kept:
            self.kept -= 1
        if tag == self.raw:
            self.raw = None

    def handle_data(self, data):
        self.text += data

    def handle_comment(self, data):
        pass

    def handle_decl(self, decl):
        self.flush()
        self.events.append(("decl", decl))


def render(text):
    parser = Rendering()
    # Line ends as a browser reads them (HTML Living Standard, section 13.2.3.5): CR LF and a
    # lone CR are LF.
    parser.feed(text.replace("\r\n", "\n").replace("\r", "\n"))
    parser.close()
    parser.flush()
    events = parser.events
    # Blanks before the first tag and after the last one show nothing.
    while events and events[0][0] == "text" and not events[0][1].strip():
        events.pop(0)
    while events and events[-1][0] == "text" and not events[-1][1].strip():
        events.pop()
    if events and events[0][0] == "text":
        events[0] = ("text", events[0][1].lstrip())
    if events and events[-1][0] == "text":
        events[-1] = ("text", events[-1][1].rstrip())
    return events


def main():
    folder = pathlib.Path(sys.argv[1])
    failures = []
    for line in (folder / "cases.txt").read_text().splitlines():
        name, charset = line.split()
        source = (folder / f"{name}.source.html").read_bytes().decode(charset)
        read = (folder / f"{name}.read.html").read_bytes().decode(charset)
        a, b = render(source), render(read)
        if a != b:
            first = next(i for i in range(min(len(a), len(b)) + 1)
                         if i >= len(a) or i >= len(b) or a[i] != b[i])
            failures.append(f"{name}: event {first}: {a[first:first + 2]!r} != "
                            f"{b[first:first + 2]!r}")
    print("\n".join(failures) if failures else "ok")


if __name__ == "__main__":
    main()
