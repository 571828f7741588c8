#pragma once

#include <string>
#include <string_view>

// One conversion of texts from one charset to another through the system's iconv, for the
// texts of a list's members: read from UTF-8 files, stored in the list's CHARSET, written out
// as UTF-8 again.
class CIconvConversion
{
public:
    CIconvConversion() = default;
    ~CIconvConversion();
    CIconvConversion(const CIconvConversion&) = delete;
    CIconvConversion& operator=(const CIconvConversion&) = delete;

    // Prepares the conversion; false with the reason when the system knows either charset not.
    bool Open(const std::string& from, const std::string& to, std::string& error);
    // The target charset's name as given to Open.
    const std::string& Target() const { return m_strTarget; }

    // The text in the target charset. False when a character of it is not valid in the source
    // charset or has no form in the target one; `converted` is then incomplete.
    bool Convert(std::string_view text, std::string& converted);
    // The same, but every byte that cannot be converted becomes `substitute` (text of the
    // target charset), so that something is always shown and never garbage.
    std::string ConvertShowing(std::string_view text, std::string_view substitute);
    // Where in its input the last failed Convert stopped, and whether the input ended inside
    // a character there (rather than at one the conversion cannot take).
    std::size_t FailedAt() const { return m_nFailedAt; }
    bool EndedInsideACharacter() const { return m_bEndedInside; }

private:
    bool Run(std::string_view text, std::string& converted, const std::string_view* substitute);

    void* m_hConversion = nullptr; // iconv_t, or none before Open
    std::string m_strTarget;
    std::size_t m_nFailedAt = 0;
    bool m_bEndedInside = false;
};
