#include "mime/CDkimBodyCanon.h"

void CDkimBodyCanon::Text(char c, std::string& out)
{
    if (!m_bLineHasText)
    {
        out.append(m_nEmptyLines * 2, '\0');
        for (std::size_t i = out.size() - m_nEmptyLines * 2; i < out.size(); i += 2)
        {
            out[i] = '\r';
            out[i + 1] = '\n';
        }
        m_nEmptyLines = 0;
    }
    if (m_bBlank)
        out += ' ';
    m_bBlank = false;
    m_bLineHasText = true;
    out += c;
}

void CDkimBodyCanon::Add(std::string_view piece, std::string& out)
{
    for (const char c : piece)
    {
        if (m_bCr)
        {
            m_bCr = false;
            if (c == '\n')
            {
                // The end of a line: its trailing white space is dropped, and an empty line
                // waits to see whether text follows it.
                if (m_bLineHasText)
                    out += "\r\n";
                else
                    ++m_nEmptyLines;
                m_bLineHasText = false;
                m_bBlank = false;
                continue;
            }
            Text('\r', out);
        }
        if (c == '\r')
            m_bCr = true;
        else if (c == ' ' || c == '\t')
            m_bBlank = true;
        else
            Text(c, out);
    }
}

void CDkimBodyCanon::Finish(std::string& out)
{
    if (m_bCr)
        Text('\r', out);
    if (m_bLineHasText)
        out += "\r\n";
    *this = CDkimBodyCanon();
}

std::string CDkimBodyCanon::Canonical(std::string_view body)
{
    CDkimBodyCanon canon;
    std::string out;
    canon.Add(body, out);
    canon.Finish(out);
    return out;
}
