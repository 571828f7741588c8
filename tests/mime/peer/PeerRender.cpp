// Renders one message of every shape that recipient delivery builds, exactly as the SMTP
// session puts it on the wire before its end-of-data sequence, for the Python email check.
//
// Usage: mime_peer_render OUTPUT_DIR
// Writes OUTPUT_DIR/<case>.wire for every case and OUTPUT_DIR/manifest.json describing what
// each message must parse back to: its content-type tree, its leaves in order (texts as the
// original bytes, files by path and name), subject and display names.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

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

struct Case
{
    std::string name;
    shapes::Content content;
    std::string tree; // expected content-type tree
    std::vector<Leaf> leaves;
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

    std::string manifest = "[\n";
    for (const auto& c : cases)
    {
        CMailMessage message(shapes::FixedServices());
        shapes::Build(message, c.content);
        std::string wire;
        if (!RenderMessage(message, wire))
        {
            std::cerr << c.name << ": rendering failed\n";
            return 1;
        }
        Write(dir + c.name + ".wire", wire);

        manifest += "{\"name\": \"" + c.name + "\", \"tree\": \"" + c.tree + "\", \"subject\": \"" +
                    Hex(c.content.subject) + "\", \"from_name\": \"" + Hex(c.content.fromName) +
                    "\", \"to_name\": \"" + Hex(c.content.toName) + "\", \"leaves\": [";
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
