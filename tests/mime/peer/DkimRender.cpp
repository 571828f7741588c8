// Renders one signed message of every shape that recipient delivery builds, exactly as the SMTP
// session puts it on the wire before its end-of-data sequence, for the DKIM verifiers.
//
// Usage: mime_dkim_render KEYFILE OUTPUT_DIR
// Each message is built from a list file whose [DKIM] section names KEYFILE, domain
// club.example and selector "peer", for a sender at news.club.example (a child of the signing
// domain). Writes OUTPUT_DIR/<case>.wire for every case.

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

struct Case
{
    std::string name;
    MessageContent content;
    std::string memberName = "Reader";
    std::string charset = "iso-8859-1";
    std::string listKeys; // further [LIST] lines
};

std::string Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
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

// Dots at line starts, runs of blanks and tabs, trailing white space and empty lines at the
// end: what the body canonicalisation and the dot-stuffing must both get right.
const char kText[] = "Dear [NAME],\n.\n..two dots\n.one dot\nwords  with \t runs   \n"
                     "Gr\xfc\xdf"
                     "e aus K\xf6ln = 100%\n\n\n";
const char kHtml[] = "<html><body><p>Caf\xe9 <img src=\"cid:pic@list\"></p>\n.<p>dot</p>\n"
                     "</body></html>\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: mime_dkim_render KEYFILE OUTPUT_DIR\n";
        return 2;
    }
    const std::string keyFile = argv[1];
    const std::string dir = std::string(argv[2]) + "/";
    const std::string pdf = Write(dir + "report 2026.pdf", Binary(5000, 1));
    const std::string dots = Write(dir + "dots.txt", ".\r\n.\r\n..x\r\n");
    const std::string gif = Write(dir + "pic.gif", Binary(700, 2));
    const std::string longWords = std::string(60, 'w') + " " + std::string(50, 'v');

    std::vector<Case> cases;
    const auto add =
        [&cases](const std::string& name, const std::string& text, const std::string& html)
    {
        Case c;
        c.name = name;
        c.content.subject = "News for [NAME]";
        c.content.textBody = text;
        c.content.htmlBody = html;
        cases.push_back(c);
        return &cases.back();
    };
    add("text_only", kText, "");
    add("empty_text", "", "");
    add("text_files", kText, "")->content.attachmentPaths = {pdf, dots};
    add("html_text", kText, kHtml);
    add("html_only", "", kHtml);
    add("html_inline", kText, kHtml)->content.inlineParts = {{gif, "<pic@list>", "image/gif"}};
    {
        Case* c = add("html_inline_files", kText, kHtml);
        c->content.inlineParts = {{gif, "<pic@list>", "image/gif"}};
        c->content.attachmentPaths = {pdf};
    }
    {
        Case* c = add("latin1_long_headers", kText, "");
        c->content.subject = "Gr\xfc\xdf"
                             "e aus K\xf6ln, " +
                             longWords + " " + longWords;
        c->memberName = "Zo\xeb \xc5ngstr\xf6m " + longWords;
    }
    {
        Case* c = add("scripts_utf8", "\xce\xb1\xce\xb2\xce\xb3 \xe6\x97\xa5\xe6\x9c\xac\n",
                      "<p>\xf0\x9f\x98\x80</p>\n");
        c->charset = "utf-8";
        c->content.subject = "\xce\x9d\xce\xad\xce\xb1 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
                             "\xf0\x9f\x8e\x89 " +
                             longWords;
        c->memberName = "\xe6\x97\xa5\xe6\x9c\xac \xce\xa9\xcf\x80\xcf\x83 " + longWords;
    }
    {
        Case* c = add("list_headers", kText, kHtml);
        c->listKeys = "NAME=Club News\r\nLISTID=news 7\r\nLISTIDDOMAIN=lists.club.example\r\n"
                      "UNSUBSCRIBE=https://club.example/u?e=[EMAIL]&t=[TOKEN], "
                      "mailto:leave@club.example?subject=[EMAIL]\r\n"
                      "UNSUBSCRIBEKEY=peer-secret-0123456789abcdefghijklmnopqrstuvwxyz\r\n";
    }

    for (Case& c : cases)
    {
        const std::string path = dir + c.name + ".list";
        std::ofstream(path, std::ios::binary)
            << "[LIST]\r\nEMAIL=news@news.club.example\r\nFNAME=Club News\r\n"
            << c.listKeys << "[SMTP]\r\nCHARSET=" << c.charset
            << "\r\n[DKIM]\r\nDOMAIN=club.example\r\nSELECTOR=peer\r\nKEYFILE=" << keyFile
            << "\r\n";
        ListInfo list;
        ReadListFile(path, list);
        for (const std::string& invalid : list.m_invalidSettings)
            std::cerr << c.name << ": " << invalid << "\n";
        if (!list.m_invalidSettings.empty() || !list.m_pDkimKey)
            return 1;
        CFileBodyCache cache;
        CMailMessage message(shapes::FixedServices());
        std::string unreadable;
        std::string wire;
        if (!BuildRecipientMessage(message, c.content, list, c.memberName,
                                   "member." + c.name + "@example.net", unreadable, &cache) ||
            !RenderMessage(message, wire))
        {
            std::cerr << c.name << ": building or rendering failed " << unreadable << "\n";
            return 1;
        }
        Write(dir + c.name + ".wire", wire);
    }
    return 0;
}
