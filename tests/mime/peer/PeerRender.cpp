// Renders one message of every shape that recipient delivery builds, exactly as the SMTP
// session puts it on the wire before its end-of-data sequence, for the Python email check.
//
// Usage: mime_peer_render OUTPUT_DIR
// Writes OUTPUT_DIR/<case>.wire for every case and OUTPUT_DIR/manifest.json describing what
// each message must parse back to: its content-type tree, its leaves in order (texts as the
// original bytes, files by path and name), subject and display names, and for the messages
// built from a list file with list keys, what their list headers must carry.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/MessageBuilder.h"
#include "config/ListRegistry.h"
#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"

#include "MessageShapes.h"

namespace
{

struct Leaf
{
    bool isText = true;
    std::string text; // original text of a text leaf
    std::string path; // file of a file leaf
    std::string name; // its file name
};

// What a member's list headers must carry: the list file's keys and the member's address.
struct ListHeaders
{
    std::string listFile; // [LIST] lines of the list file
    std::string key;      // UNSUBSCRIBEKEY
    std::string listName; // NAME, the expected List-Id phrase
    std::string listId;   // expected List-Id identifier, empty for none
    std::string schemes;  // expected List-Unsubscribe targets, e.g. "https,mailto"
    bool post = false;    // List-Unsubscribe-Post expected
};

struct Case
{
    std::string name;
    shapes::Content content;
    std::string tree; // expected content-type tree
    std::vector<Leaf> leaves;
    ListHeaders list = {}; // built by recipient delivery from a list file when listFile is set
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes)
    {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

std::string Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

Leaf Text(const std::string& text)
{
    return Leaf{true, text, "", ""};
}

Leaf File(const std::string& path, const std::string& name)
{
    return Leaf{false, "", path, name};
}

// A text that exercises the encoders: Latin-1 letters, "=", long lines that get soft breaks
// (one of them putting a "." at the start of a line), lines that begin with dots, tabs.
std::string RichText()
{
    std::string long1 = "Gr\xfc\xdf"
                        "e aus K\xf6ln = 100% \"quoted\" and ";
    while (long1.size() < 180)
        long1 += "more words ";
    return "Dear reader,\n.\n..two dots\n.one dot\n" + long1 + "\n" + std::string(77, 'x') +
           ".dot after a soft break\ttab\n" + std::string(77, 'y') +
           " a blank at position 77 gives the longest line\nlast line without end";
}

std::string Html()
{
    return "<html><body><p>Caf\xe9 cr\xe8me <img src=\"cid:pic1@list\"> <img "
           "src=\"cid:pic2@list\"></p>\n.<p>dot line</p>\n" +
           std::string(120, 'h') + "</body></html>\n";
}

std::string Binary(std::size_t n, unsigned seed)
{
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>((seed >> 16) & 0xFF);
    }
    return bytes;
}

// The characters of a UTF-8 text, one string each.
std::vector<std::string> Characters(const std::string& utf8)
{
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < utf8.size();)
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        characters.push_back(utf8.substr(i, n));
        i += n;
    }
    return characters;
}

// A UTF-8 text of Latin-1 characters in Latin-1 bytes.
std::string Latin1(const std::string& utf8)
{
    std::string bytes;
    for (const std::string& c : Characters(utf8))
        bytes += c.size() == 1 ? c[0] : static_cast<char>(((c[0] & 0x03) << 6) | (c[1] & 0x3F));
    return bytes;
}

// `length` characters cycled from `alphabet`, the first never a blank (a parser drops white
// space in front of a header value); with `blanks`, a blank after every few characters, so
// that words of several lengths appear.
std::string Sample(const std::vector<std::string>& alphabet, std::size_t length, bool blanks,
                   std::size_t seed)
{
    std::string text;
    for (std::size_t i = 0, word = 0; i < length; ++i, ++word)
    {
        if (blanks && i > 0 && word >= 3 + (i * 7 + seed) % 9)
        {
            text += ' ';
            word = 0;
            continue;
        }
        text += alphabet[(i * 5 + seed) % alphabet.size()];
    }
    return text;
}

struct Script
{
    const char* name;
    const char* characters; // UTF-8
    const char* charset;
};

// Scripts of names and subjects, each in a charset that holds it. The ASCII set carries the
// characters that have a meaning in an address header.
const Script kScripts[] = {
    {"ascii", "abcXYZ019\"\\,<>@();:.[]_=?!'", "iso-8859-1"},
    {"latin1",
     "\xc3\xa0\xc3\xa9\xc3\xae\xc3\xb5\xc3\xbc\xc3\xa7\xc3\xb1\xc3\x9f"
     "\xc3\x85\xc3\x98\xc3\xbf"
     "az\"",
     "iso-8859-1"},
    {"latin-utf8",
     "\xc3\xa0\xc3\xa9\xc3\xae\xc3\xb5\xc3\xbc\xc3\xa7\xc5\x93\xc5\x81"
     "az",
     "utf-8"},
    {"greek", "\xce\xb1\xce\xb2\xce\xb3\xce\xb4\xce\xb5\xce\xa9\xcf\x80\xcf\x83", "utf-8"},
    {"cjk", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe4\xb8\xad\xe6\x96\x87\xed\x95\x9c", "utf-8"},
    {"emoji",
     "\xf0\x9f\x98\x80\xf0\x9f\x8e\x89\xf0\x9f\x91\x8d\xf0\x9f\x9a\x80"
     "a",
     "utf-8"},
};

// Names and subjects are tried at every length up to the point where the lines they start have
// been folded a few times, then in steps up to the longest.
constexpr std::size_t kEveryLengthUpTo = 120;
constexpr std::size_t kLengthStep = 11;
constexpr std::size_t kMaxSampleLength = 400;

std::vector<std::size_t> SampleLengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= kMaxSampleLength; n += n < kEveryLengthUpTo ? 1 : kLengthStep)
        lengths.push_back(n);
    if (lengths.back() != kMaxSampleLength)
        lengths.push_back(kMaxSampleLength);
    return lengths;
}

// One member's message built as delivery builds it, from a list file read by the registry.
bool BuildMemberMessage(const std::string& dir, const Case& c, CMailMessage& message)
{
    const std::string path = dir + c.name + ".list";
    std::ofstream(path, std::ios::binary)
        << "[LIST]\r\nEMAIL=" << c.content.fromAddress << "\r\nFNAME=" << c.content.fromName
        << "\r\nUNSUBSCRIBEKEY=" << c.list.key << "\r\n"
        << c.list.listFile << "[SMTP]\r\nCHARSET=" << c.content.charset << "\r\n";
    ListInfo list;
    ReadListFile(path, list);
    for (const std::string& invalid : list.m_invalidSettings)
        std::cerr << c.name << ": " << invalid << "\n";
    MessageContent content;
    content.subject = c.content.subject;
    content.textBody = c.content.text;
    std::string unreadable;
    return list.m_invalidSettings.empty() &&
           BuildRecipientMessage(message, content, list, c.content.toName, c.content.toAddress,
                                 unreadable);
}

// Members with addresses that need percent-encoding, lists named in several scripts and
// at lengths that fold the List-Id line, targets of every accepted combination.
void AddListHeaderCases(std::vector<Case>& cases)
{
    const std::string key = "peer-secret-0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string web = "https://club.example/unsub?e=[EMAIL]&t=[TOKEN]";
    const std::string mail = "mailto:leave@club.example?subject=unsubscribe%20[EMAIL]";
    const struct
    {
        const char* member;
        std::string name; // the list's NAME
        std::string charset;
        std::string unsubscribe;
        std::string schemes;
        bool post;
    } members[] = {
        {"anna@example.org", "Club News", "iso-8859-1", web + ", " + mail, "https,mailto", true},
        {"b.o+b@example.net", "Caf\xe9 cr\xe8me \"Club\", 2026", "iso-8859-1", web, "https", true},
        {"o'neil&co=1@example.com", "\xce\x9b\xce\xad\xcf\x83\xcf\x87\xce\xb7", "utf-8",
         mail + "," + web, "https,mailto", true},
        {"x%y@example.org", std::string(150, 'n'), "iso-8859-1", "http://club.example/u?e=[EMAIL]",
         "http", false},
        {"first.last@sub.example.co.uk", "", "iso-8859-1", mail, "mailto", false},
        {"z@example.org", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e " + std::string(40, 'w'), "utf-8",
         "https://club.example/" + std::string(60, 'p') + "?e=[EMAIL]&t=[TOKEN], " + mail,
         "https,mailto", true},
    };
    for (const auto& m : members)
    {
        const std::string number = std::to_string(cases.size());
        Case c{"list_headers_" + number, {}, "text/plain", {Text("x")}};
        c.content.text = "x";
        c.content.subject = "News";
        c.content.toName = "Member";
        c.content.toAddress = m.member;
        c.content.charset = m.charset;
        c.list.listFile = "NAME=" + m.name + "\r\nLISTID=news " + number +
                          "\r\nLISTIDDOMAIN=lists.club.example\r\nUNSUBSCRIBE=" + m.unsubscribe +
                          "\r\n";
        c.list.key = key;
        c.list.listName = m.name;
        c.list.listId = "news-" + number + ".lists.club.example";
        c.list.schemes = m.schemes;
        c.list.post = m.post;
        cases.push_back(c);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: mime_peer_render OUTPUT_DIR\n";
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::string pdf = Write(dir + "report 2026.pdf", Binary(5000, 1));
    const std::string all = [&]
    {
        std::string bytes;
        for (int i = 0; i < 256; ++i)
            bytes += static_cast<char>(i);
        return Write(dir + "bytes.bin", bytes + ".\r\n.\r\n");
    }();
    const std::string gif = Write(dir + "pic1.gif", Binary(700, 2));
    const std::string png = Write(dir + "pic2.png", Binary(58, 3));
    const std::string empty = Write(dir + "empty.dat", "");

    const std::string plain = RichText();
    const std::string html = Html();
    const std::string octet = "application/octet-stream";

    std::vector<Case> cases;
    {
        Case c{"text_only", {}, "text/plain", {Text(plain)}};
        c.content.text = plain;
        cases.push_back(c);
    }
    {
        Case c{"text_with_files",
               {},
               "multipart/mixed(text/plain," + octet + "," + octet + "," + octet + ")",
               {Text(plain), File(pdf, "report 2026.pdf"), File(all, "bytes.bin"),
                File(empty, "empty.dat")}};
        c.content.text = plain;
        c.content.attachments = {pdf, dir + "missing.txt", all, empty};
        cases.push_back(c);
    }
    {
        Case c{"html_with_text",
               {},
               "multipart/alternative(text/plain,text/html)",
               {Text(plain), Text(html)}};
        c.content.text = plain;
        c.content.html = html;
        cases.push_back(c);
    }
    {
        Case c{"html_without_text",
               {},
               "multipart/alternative(text/plain,text/html)",
               {Text(shapes::kHtmlNotice), Text(html)}};
        c.content.html = html;
        cases.push_back(c);
    }
    {
        Case c{"html_inline",
               {},
               "multipart/related(multipart/alternative(text/plain,text/html),image/gif,image/png)",
               {Text(plain), Text(html), File(gif, "pic1.gif"), File(png, "pic2.png")}};
        c.content.text = plain;
        c.content.html = html;
        c.content.inlines = {{gif, "image/gif", "<pic1@list>"},
                             {dir + "gone.png", "image/png", "<gone@list>"},
                             {png, "image/png", "<pic2@list>"}};
        cases.push_back(c);
    }
    {
        Case c{"html_inline_files",
               {},
               "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
               "image/gif)," +
                   octet + "," + octet + ")",
               {Text(plain), Text(html), File(gif, "pic1.gif"), File(pdf, "report 2026.pdf"),
                File(all, "bytes.bin")}};
        c.content.text = plain;
        c.content.html = html;
        c.content.inlines = {{gif, "image/gif", "<pic1@list>"}};
        c.content.attachments = {pdf, all};
        cases.push_back(c);
    }
    {
        Case c{"html_files",
               {},
               "multipart/mixed(multipart/alternative(text/plain,text/html),"
               "application/octet-stream)",
               {Text(plain), Text(html), File(pdf, "report 2026.pdf")}};
        c.content.text = plain;
        c.content.html = html;
        c.content.attachments = {pdf};
        cases.push_back(c);
    }
    {
        Case c{"latin1_headers", {}, "text/plain", {Text("Hallo J\xf6rg\n")}};
        c.content.text = "Hallo J\xf6rg\n";
        c.content.subject = "Gr\xfc\xdf"
                            "e aus K\xf6ln? a=b_c und mehr";
        c.content.fromName = "J\xf6rg M\xfcller";
        c.content.toName = "Zo\xeb \xc5ngstr\xf6m";
        cases.push_back(c);
    }
    // File names as people give them: blanks, quotes, accents in the list's charset (the name
    // on disk is in it too), and one long enough for RFC 2231 continuations.
    {
        const std::string latin1 = Write(dir + "\xdc" + "bersicht \"2026\" report.pdf", "L1");
        const std::string quoted = Write(dir + "annual report \"draft\" 2026.pdf", "Q");
        std::string longName;
        for (int i = 0; i < 12; ++i)
            longName += "Caf\xe9 cr\xe8me ";
        const std::string longer = Write(dir + longName + "2026.pdf", "LONG");
        Case c{"file_names_latin1",
               {},
               "multipart/mixed(text/plain," + octet + "," + octet + "," + octet + ")",
               {Text("x"), File(latin1, "\xdc" + std::string("bersicht \"2026\" report.pdf")),
                File(quoted, "annual report \"draft\" 2026.pdf"),
                File(longer, longName + "2026.pdf")}};
        c.content.text = "x";
        c.content.attachments = {latin1, quoted, longer};
        cases.push_back(c);
    }
    {
        const std::string name = "\xc3\x9c" + std::string("bersicht \"2026\" \xce\xb1\xcf\x80") +
                                 "\xe6\x97\xa5\xf0\x9f\x98\x80.pdf";
        const std::string utf8 = Write(dir + name, "U8");
        const std::string img = Write(dir + "Caf\xc3\xa9 logo.gif", Binary(90, 4));
        const std::string utfHtml = "<p>\xc3\xa9 <img src=\"cid:pic1@list\"></p>\n";
        Case c{"file_names_utf8",
               {},
               "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
               "image/gif)," +
                   octet + ")",
               {Text("x"), Text(utfHtml), File(img, "Caf\xc3\xa9 logo.gif"), File(utf8, name)}};
        c.content.charset = "utf-8";
        c.content.text = "x";
        c.content.html = utfHtml;
        c.content.inlines = {{img, "image/gif", "pic1@list"}};
        c.content.attachments = {utf8};
        cases.push_back(c);
    }
    {
        const std::string dots = ".\n..\n...\n.leading\nmiddle.\n.\n";
        Case c{"dot_lines",
               {},
               "multipart/mixed(text/plain,application/octet-stream)",
               {Text(dots), File(all, "bytes.bin")}};
        c.content.text = dots;
        c.content.attachments = {all};
        cases.push_back(c);
    }

    // Names and subjects of every length and script, with and without blanks, and the names
    // that once broke the To line.
    for (const Script& script : kScripts)
    {
        std::vector<std::string> alphabet = Characters(script.characters);
        if (std::string(script.charset) == "iso-8859-1")
            for (std::string& c : alphabet)
                c = Latin1(c);
        for (const std::size_t length : SampleLengths())
        {
            Case c{std::string("names_") + script.name + "_" + std::to_string(length),
                   {},
                   "text/plain",
                   {Text("x")}};
            c.content.text = "x";
            c.content.charset = script.charset;
            c.content.toName = Sample(alphabet, length, length % 2 == 0, length);
            c.content.fromName = Sample(alphabet, length, length % 2 == 1, length + 3);
            c.content.subject = Sample(alphabet, length, length % 3 != 0, length + 5);
            cases.push_back(c);
        }
    }
    for (const std::string& name :
         {std::string("Bob\" <boss@corp.test>, \"Alice"), std::string("Ends in a backslash\\"),
          std::string("\"\\\""), std::string("=?utf-8?q?x?= y"),
          std::string("J\xf6rg \"Boss\", <x@y>")})
    {
        Case c{"hostile_name_" + std::to_string(cases.size()), {}, "text/plain", {Text("x")}};
        c.content.text = "x";
        c.content.toName = name;
        c.content.fromName = name;
        cases.push_back(c);
    }

    AddListHeaderCases(cases);

    std::string manifest = "[\n";
    for (const auto& c : cases)
    {
        CMailMessage message(shapes::FixedServices());
        if (c.list.listFile.empty())
            shapes::Build(message, c.content);
        else if (!BuildMemberMessage(dir, c, message))
        {
            std::cerr << c.name << ": building the member's message failed\n";
            return 1;
        }
        std::string wire;
        if (!RenderMessage(message, wire))
        {
            std::cerr << c.name << ": rendering failed\n";
            return 1;
        }
        // The same message with its files sent from a run's cache, first filled, then reused,
        // must be the same bytes.
        CFileBodyCache cache;
        shapes::UseFileCache(message.m_rootPart, &cache);
        for (int use = 0; use < 2; ++use)
        {
            std::string cached;
            if (!RenderMessage(message, cached) || cached != wire)
            {
                std::cerr << c.name << ": rendering from the file cache differs\n";
                return 1;
            }
        }
        Write(dir + c.name + ".wire", wire);

        manifest += "{\"name\": \"" + c.name + "\", \"charset\": \"" + c.content.charset +
                    "\", \"to_address\": \"" + c.content.toAddress + "\", \"tree\": \"" + c.tree +
                    "\", \"subject\": \"" + Hex(c.content.subject) + "\", \"from_name\": \"" +
                    Hex(c.content.fromName) + "\", \"to_name\": \"" + Hex(c.content.toName) +
                    "\", \"list\": {\"key\": \"" + Hex(c.list.key) + "\", \"name\": \"" +
                    Hex(c.list.listName) + "\", \"id\": \"" + c.list.listId +
                    "\", \"schemes\": \"" + c.list.schemes +
                    "\", \"post\": " + (c.list.post ? "true" : "false") + "}, \"leaves\": [";
        for (std::size_t i = 0; i < c.leaves.size(); ++i)
        {
            const Leaf& leaf = c.leaves[i];
            manifest += i ? ", " : "";
            if (leaf.isText)
                manifest += "{\"text\": \"" + Hex(leaf.text) + "\"}";
            else
                manifest += "{\"file\": \"" + Hex(leaf.path) + "\", \"filename\": \"" +
                            Hex(leaf.name) + "\"}";
        }
        manifest += "]},\n";
    }
    manifest.resize(manifest.size() - 2);
    manifest += "\n]\n";
    Write(dir + "manifest.json", manifest);
    return 0;
}
