#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The "relaxed" body canonicalisation of DKIM (RFC 6376 section 3.4.4) over a body given in
// pieces cut anywhere: every run of blanks and tabs inside a line becomes one blank, white
// space at the end of a line goes, empty lines at the end of the body go, and a body that does
// not end with CR LF gets one (an empty body stays empty). Lines end with CR LF; a lone CR or LF
// is an ordinary character, as SMTP sees it.
class CDkimBodyCanon
{
public:
    // Receives the canonical bytes in order, in runs; a run of text that stands in its
    // canonical form is a view into the piece given, however long.
    using Output = std::function<void(std::string_view run)>;

    // Gives `out` the canonical bytes that `piece` settles; some wait for what follows.
    void Add(std::string_view piece, const Output& out);
    // Gives `out` the rest at the end of the body; the object starts a new body afterwards.
    void Finish(const Output& out);
    // The same, appended to a text.
    void Add(std::string_view piece, std::string& out);
    void Finish(std::string& out);

    // The canonical form of a whole body.
    static std::string Canonical(std::string_view body);

private:
    std::size_t m_nEmptyLines = 0; // empty lines held back: they count only if text follows
    bool m_bLineHasText = false;   // the current line holds something other than white space
    bool m_bBlank = false;         // white space seen since the last character written
    bool m_bCr = false;            // the last byte was a CR that may start a line end

    // Writes text that settles the line: the empty lines and the blank held back, then `run`.
    void Text(std::string_view run, const Output& out);
};
