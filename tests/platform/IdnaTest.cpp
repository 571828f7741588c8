// The system's IDNA and NFC conversions, on every platform (under Wine for Windows).
#include <gtest/gtest.h>

#include <string>

#include "platform/Idna.h"

#ifdef _WIN32
constexpr bool kSharpSConverts = false;
#else
constexpr bool kSharpSConverts = true;
#endif

TEST(Idna, DomainsBecomeTheirALabels)
{
    struct Case
    {
        const char* name;
        std::string domain;
        bool converted;
        const char* ascii; // when converted
    };
    const std::string longLabel = "\xC3\xBC" + std::string(63, 'a') + ".example";
    const Case cases[] = {
        {"accented label", "m\xC3\xBCller.example", true, "xn--mller-kva.example"},
        {"every label mapped to lower case", "M\xC3\x9CLLER.Example", true,
         "xn--mller-kva.example"},
        {"combining mark (NFD)", "mu\xCC\x88ller.example", true, "xn--mller-kva.example"},
        {"hyphen inside a label",
         "m\xC3\xBCller-b\xC3\xA4"
         "ckerei.example",
         true, "xn--mller-bckerei-hfb76a.example"},
        {"Cyrillic labels only",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true,
         "xn--e1afmkfd.xn--p1ai"},
        {"Greek label and ASCII labels", "\xCE\xB1\xCE\xB2\xCE\xB3.example.org", true,
         "xn--mxacd.example.org"},
        {"label over 63 octets", longLabel, false, ""},
        // UTS #46 non-transitional: the sharp s is kept, not mapped to "ss". Windows' IdnToAscii
        // maps it to "ss" (another domain), so there such a domain is refused.
        {"sharp s", "fa\xC3\x9F.example", kSharpSConverts,
         kSharpSConverts ? "xn--fa-hia.example" : ""},
        {"final sigma", "\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82.example", kSharpSConverts,
         kSharpSConverts ? "xn--0xagbn4a.example" : ""},
    };
    for (const Case& c : cases)
    {
        std::string ascii;
        std::string reason;
        EXPECT_EQ(platform::DomainToAscii(c.domain, ascii, reason), c.converted) << c.name;
        if (c.converted)
        {
            EXPECT_EQ(ascii, c.ascii) << c.name;
        }
        else
        {
            EXPECT_FALSE(reason.empty()) << c.name;
        }
    }
}

TEST(Idna, NormalizationFormC)
{
    struct Case
    {
        std::string text;
        std::string nfc;
    };
    const Case cases[] = {
        {"", ""},
        {"plain@example.org", "plain@example.org"},
        {"zoe\xCC\x88", "zo\xC3\xAB"},                // e + combining diaeresis
        {"zo\xC3\xAB", "zo\xC3\xAB"},                 // already composed
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"}, // Hangul jamo compose to one syllable
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // outside the BMP, unchanged
    };
    for (const Case& c : cases)
    {
        std::string nfc;
        EXPECT_TRUE(platform::NormalizeNfc(c.text, nfc)) << c.text;
        EXPECT_EQ(nfc, c.nfc) << c.text;
    }
}
