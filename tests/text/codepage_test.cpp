#include "text/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillmoor;

namespace {

struct Case {
    std::string utf8;
    std::string cp936;
};

TEST(Codepage, RoundTrips) {
    const std::vector<Case> cases = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"下载完毕", "\xCF\xC2\xD4\xD8\xCD\xEA\xB1\xCF"},
        {"年月日", "\xC4\xEA\xD4\xC2\xC8\xD5"},
        {"\xE3\x80\x80", "\xA1\xA1"}, // U+3000 full-width space
        {"文件.zip", "\xCE\xC4\xBC\xFE.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_cp936(c.utf8), c.cp936) << c.utf8;
        EXPECT_EQ(cp936_to_utf8(c.cp936), c.utf8) << c.utf8;
        std::u16string wide = cp936_to_utf16(c.cp936);
        EXPECT_EQ(utf16_to_cp936(wide), c.cp936) << c.utf8;
    }
    EXPECT_EQ(cp936_to_utf16("a\xD6\xD0"), u"a中");
}

TEST(Codepage, Unrepresentable) {
    EXPECT_EQ(utf8_to_cp936("a\xF0\x9F\x98\x80"
                            "b"),
              "a?b"); // U+1F600
    EXPECT_EQ(utf8_to_cp936("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), "??");
    EXPECT_EQ(utf16_to_cp936(u"a\U0001F600b"), "a?b");
    EXPECT_EQ(utf16_to_cp936(u"\u00C0\u4E2D"), "?\xD6\xD0"); // À is not in 936
    EXPECT_EQ(utf16_to_cp936(u"a\U000E0041b"), "a?b");       // a tag character
    EXPECT_EQ(utf8_to_cp936("a\xFF"
                            "b"),
              "a?b");                                                 // invalid UTF-8
    EXPECT_EQ(utf8_to_cp936("a\xE4\xB8"), "a?");                      // cut off at the end
    EXPECT_EQ(utf8_to_cp936("\xED\xA0\x80x"), "?x");                  // an encoded surrogate
    EXPECT_EQ(utf8_to_cp936("\xE4\xB8x"), "?x");                      // cut off before "x"
    EXPECT_EQ(utf16_to_cp936(std::u16string{u'\xD800', u'x'}), "?x"); // a lone surrogate
}

TEST(Codepage, InvalidCp936) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(cp936_to_utf8("a\xFF"
                            "b"),
              "a" + fffd + "b");
    EXPECT_EQ(cp936_to_utf8("a\xD6"), "a" + fffd); // broken unit at the end
    EXPECT_EQ(cp936_to_utf8("\x81\x20x"), fffd + " x");
    EXPECT_EQ(cp936_to_utf16("a\xFF"), u"a\uFFFD");
}

// Characters outside code page 936 travel in their GB18030 form and come back as they were;
// what code page 936 holds keeps its bytes (the euro sign its single byte 0x80, which GB18030
// writes A2 E3).
TEST(Codepage, LosslessRoundTrips) {
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", "abc"},
        {"\xC3\x84rger", "\x81\x30\x87\x32rger"},         // Ärger
        {"\xF0\x9F\x98\x80.bin", "\x94\x39\xFC\x36.bin"}, // U+1F600, an emoji
        {"\xED\x95\x9C", "\x83\x36\x84\x33"},             // 한, Hangul
        {"\xE6\x96\x87\xE4\xBB\xB6", "\xCE\xC4\xBC\xFE"}, // 文件
        {"\xE2\x82\xAC", "\x80"},                         // the euro sign
        {"\xC3\xA9", "\xA8\xA6"},                         // é is in code page 936
        {"\xEE\x80\x80", "\xAA\xA1"},                     // U+E000, user-defined area
        {"\xEF\xBF\xBD", "\x84\x31\xA4\x37"},             // U+FFFD itself
        {"\xE4\xB8\xAD\xC3\x84\xF0\x9F\x98\x80x", "\xD6\xD0\x81\x30\x87\x32\x94\x39\xFC\x36x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_gb18030(c.utf8), c.cp936) << c.utf8;
        EXPECT_EQ(cp936_to_utf8(c.cp936), c.utf8) << c.utf8;
        const std::u16string wide = cp936_to_utf16(c.cp936);
        EXPECT_EQ(utf16_to_gb18030(wide), c.cp936) << c.utf8;
    }
    // Invalid Unicode still becomes "?".
    EXPECT_EQ(utf8_to_gb18030("a\xFF"
                              "b"),
              "a?b");
    EXPECT_EQ(utf16_to_gb18030(std::u16string{u'\xD800', u'x'}), "?x");
    // Names that differ only in characters outside code page 936 stay different.
    EXPECT_NE(utf8_to_gb18030("\xF0\x9F\x98\x80"), utf8_to_gb18030("\xF0\x9F\x98\x81"));
    EXPECT_NE(utf8_to_gb18030("\xC3\x84"), utf8_to_gb18030("\xC3\x85"));
}

// Every unit of code page 936 keeps its bytes and its meaning, whichever way it is converted.
TEST(Codepage, EveryCp936CharacterKeepsItsBytes) {
    int units = 0;
    for (int i = 0; i < 0x10000; ++i) {
        std::string unit;
        if (i < 0x100) {
            unit = std::string(1, char(i));
        } else if (i >= 0x8100) {
            unit = {char(i >> 8), char(i & 0xFF)};
        } else {
            continue;
        }
        const std::u16string wide = cp936_to_utf16(unit);
        if (utf16_to_cp936(wide) != unit) {
            continue; // not a character of code page 936
        }
        ++units;
        ASSERT_EQ(utf16_to_gb18030(wide), unit) << i;
        ASSERT_EQ(utf8_to_gb18030(cp936_to_utf8(unit)), unit) << i;
    }
    EXPECT_GT(units, 21000);
}

// Every Unicode character survives the trip, so no two names can become one.
TEST(Codepage, EveryCharacterSurvivesTheLosslessTrip) {
    std::u16string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x10000) {
            all += char16_t(c);
        } else {
            all += char16_t(0xD800 + ((c - 0x10000) >> 10));
            all += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    const std::u16string back = cp936_to_utf16(utf16_to_gb18030(all));
    const auto [a, b] = std::mismatch(all.begin(), all.end(), back.begin(), back.end());
    EXPECT_TRUE(a == all.end() && b == back.end())
        << "first difference at U+" << std::hex << unsigned(a == all.end() ? 0 : *a);
}

TEST(Codepage, LongInputGrowsTheBuffer) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) {
        utf8 += "\xF0\x9F\x98\x80中";
    }
    std::string cp = utf8_to_cp936(utf8);
    ASSERT_EQ(cp.size(), 15000u);
    std::string back = cp936_to_utf8(cp);
    EXPECT_EQ(back.size(), 5000u * 4);
}

} // namespace
