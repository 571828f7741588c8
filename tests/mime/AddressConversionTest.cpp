#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mime/AddressConversion.h"

TEST(AddressConversion, WireForms)
{
    struct Case
    {
        const char* name;
        std::string address;
        bool converted;
        const char* wire; // when converted
        bool utf8;
    };
    const Case cases[] = {
        {"ASCII stays byte for byte", "Some.One+tag@Example.ORG", true, "Some.One+tag@Example.ORG",
         false},
        {"no \"@\" at all", "no-at-sign", false, "", false},
        {"nothing before \"@\"", "@example.org", false, "", false},
        {"nothing after \"@\"", "a@", false, "", false},
        {"a blank in the local part is quoted", "a b@example.org", true, "\"a b\"@example.org",
         false},
        {"a quote and a backslash are escaped in the quoting", "a\"b\\c@example.org", true,
         "\"a\\\"b\\\\c\"@example.org", false},
        {"a leading dot is quoted", ".a@example.org", true, "\".a\"@example.org", false},
        {"a quoted local part stays", "\"a b\"@example.org", true, "\"a b\"@example.org", false},
        {"an address literal stays", "a@[192.0.2.1]", true, "a@[192.0.2.1]", false},
        {"a blank in an ASCII domain", "a@exa mple.org", false, "", false},
        {"an empty ASCII label", "a@example..org", false, "", false},
        {"accented domain",
         "info@m\xC3\xBCller-b\xC3\xA4"
         "ckerei.de",
         true, "info@xn--mller-bckerei-hfb76a.de", false},
        {"accented local part", "zo\xC3\xAB@example.org", true, "zo\xC3\xAB@example.org", true},
        {"both accented", "j\xC3\xBCrgen@m\xC3\xBCller.de", true, "j\xC3\xBCrgen@xn--mller-kva.de",
         true},
        {"NFD local part and domain", "zoe\xCC\x88@mu\xCC\x88ller.de", true,
         "zo\xC3\xAB@xn--mller-kva.de", true},
        {"mixed scripts", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@\xCE\xB1\xCE\xB2\xCE\xB3.example", true,
         "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@xn--mxacd.example", true},
        {"quoted local part holding @", "\"a@b\"@m\xC3\xBCller.de", true,
         "\"a@b\"@xn--mller-kva.de", false},
        {"invalid UTF-8", "j\xFCrgen@example.org", false, "", false},
        {"overlong UTF-8", "a\xC0\xAF@example.org", false, "", false},
        {"UTF-8 surrogate", "a\xED\xA0\x80@example.org", false, "", false},
        {"cut-off sequence", "a@example.org\xC3", false, "", false},
        {"no domain", "j\xC3\xBCrgen", false, "", false},
        {"empty domain", "j\xC3\xBCrgen@", false, "", false},
        {"blank in the domain", "a@m\xC3\xBC ller.de", false, "", false},
        {"underscore in the domain", "a@m\xC3\xBC_ller.de", false, "", false},
        {"empty label", "a@m\xC3\xBCller..de", false, "", false},
        {"over-long label", "a@\xC3\xBC" + std::string(63, 'x') + ".de", false, "", false},
    };
    for (const Case& c : cases)
    {
        AddressForm form;
        std::string reason;
        EXPECT_EQ(ConvertAddress(c.address, form, reason), c.converted) << c.name;
        if (c.converted)
        {
            EXPECT_EQ(form.text, c.wire) << c.name;
            EXPECT_EQ(form.utf8, c.utf8) << c.name;
            EXPECT_EQ(HeaderAddress(c.address), c.wire) << c.name;
        }
        else
        {
            EXPECT_FALSE(reason.empty()) << c.name;
            EXPECT_EQ(HeaderAddress(c.address), c.address) << c.name;
        }
    }
}

TEST(AddressConversion, Utf8Validity)
{
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE0\x80\x80"));     // overlong
    EXPECT_FALSE(IsValidUtf8("\x80"));             // stray continuation
    EXPECT_FALSE(IsValidUtf8("\xF8\x88\x80\x80\x80"));
}

// The fault is placed at the start of the sequence it spoils, so that a reader can name the
// line of the first bad byte.
TEST(AddressConversion, FirstInvalidUtf8Byte)
{
    struct Case
    {
        std::string_view text;
        std::size_t fault;
    };
    const Case cases[] = {
        {"", std::string_view::npos},
        {"Zo\xC3\xAB\n\xE2\x82\xAC", std::string_view::npos},
        {"ab\x80", 2}, // stray continuation
        {"a\xC3\xAB"
         "b\xC3(",
         4},                    // lead byte without its continuation
        {"ok\xE2\x82", 2},      // cut short at the end
        {"\xED\xA0\x80", 0},    // surrogate
        {"x\xC0\xAF", 1},       // overlong "/"
        {"Caf\xE9 au lait", 3}, // Latin-1 text
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstInvalidUtf8(c.text), c.fault) << c.text;
}
