#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mime/MessageWalk.h"

class CFileBodyCache;

// One MIME entity of an outgoing message: a text part, a file part (when m_strFilePath is
// set) or a multipart container (when it has children). Every part owns its children; the
// parent link is a plain back pointer. Copies are deep and keep the boundaries of what they
// copy, so a prepared tree can be handed over by value.
class CMailBodyPart
{
public:
    // A part with the initial values and a newly generated boundary.
    CMailBodyPart();
    // A part with the initial values and the given boundary.
    explicit CMailBodyPart(std::string boundary);
    virtual ~CMailBodyPart();

    // Copies every field but the codec and the parent link, children recursively (each linked
    // to its new parent); the copy shares the boundaries.
    CMailBodyPart(const CMailBodyPart& other);
    CMailBodyPart& operator=(const CMailBodyPart& other);

    // Stores the text with every line end made CR LF; the content type becomes "text/plain".
    void SetText(const std::string& text);
    const std::string& GetText() const { return m_strText; }

    // Makes this a file part for an existing file: false (and the part unchanged) when the
    // path names nothing or names a directory. The file is read only when rendered.
    bool AttachFile(const std::string& path);
    // Where the body of a file part comes from when it is sent: the run's cache, which reads
    // and encodes each file once (null: the file is read and encoded at every rendering).
    // Copies of the part share the cache.
    void UseFileCache(CFileBodyCache* cache) { m_pFileBodies = cache; }

    // Sets the Content-ID value and drops any Content-Location value.
    void SetContentId(const std::string& id);

    // Appends a copy of `part` as the last child; answers its index.
    int AddChild(const CMailBodyPart& part);
    int GetChildCount() const;
    // The child at `index`, or null when the index is out of range.
    CMailBodyPart* GetChild(int index);
    const CMailBodyPart* GetChild(int index) const;
    // Destroys the child at `index` with its subtree; an index out of range does nothing.
    void RemoveChild(int index);
    // The first child whose content type equals `type` byte for byte, or null.
    CMailBodyPart* FindChildByType(const std::string& type);
    const CMailBodyPart* GetParent() const { return m_pParent; }

    // Rendering of the part inside its parent's body, in the order the sender walks the tree:
    // the delimiter and header lines (only for a part with a parent), the body, and for a
    // container the closing delimiter (without a line end).
    std::string RenderHeader() const;
    // False when the file of a file part cannot be read; the piece is then left empty.
    bool RenderBody(std::string& piece);
    // Hands the body to `send` as one piece: the same bytes as RenderBody, but a file part's
    // text comes from the cache (when the part has one) without a copy. False when the file
    // cannot be read or `send` refuses the piece.
    bool SendBody(const PieceSink& send) const;
    std::string RenderClosing() const;

    // The parameters that follow the content type on its line, each with its "; ": the charset
    // of a text part (RFC 2046 section 4.1.2; no other type has one), and on a multipart/related
    // container the type of its root part, its first child (RFC 2387 section 3.1).
    std::string TypeParameters() const;

    std::string m_strFilePath;        // file carried by the part; empty for a text part
    std::string m_strFileName;        // file name with extension, for name= and filename=
    std::string m_strContentType;     // MIME type
    std::string m_strCharset;         // charset of a text part's text and of a file's name
    std::string m_strContentBase;     // Content-Base value; empty means no line
    std::string m_strContentId;       // Content-ID value, "<>" added when bare; empty: no line
    std::string m_strContentLocation; // Content-Location value; empty means no line
    std::string m_strBoundary;        // separates this part's children
    bool m_bQuotedPrintable = true;   // the text goes out quoted-printable

private:
    std::string m_strText; // text, or a container's preamble, with CR LF line ends
    CFileBodyCache* m_pFileBodies = nullptr; // non-owning: the run's cache of file bodies
    std::vector<std::unique_ptr<CMailBodyPart>> m_children;
    CMailBodyPart* m_pParent = nullptr; // non-owning; null for a root or free part

    void CopyFrom(const CMailBodyPart& other);
};
