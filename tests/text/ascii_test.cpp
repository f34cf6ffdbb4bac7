// ASCII folding changes A to Z only: never a byte of code page 936 text, whatever the locale.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <clocale>

namespace quillmoor {
namespace {

TEST(AsciiTest, FoldsOnlyCapitalLetters) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const char expected = i >= 'A' && i <= 'Z' ? static_cast<char>(i + 32) : c;
        EXPECT_EQ(ascii_lower(c), expected) << i;
    }
}

// The classes hold ASCII bytes only: no byte from 0x80 up, whatever the locale says of it.
TEST(AsciiTest, ClassesHoldOnlyTheirAsciiBytes) {
    (void)std::setlocale(LC_CTYPE, "en_US.ISO-8859-1");
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool digit = i >= '0' && i <= '9';
        const bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
        EXPECT_EQ(ascii_digit(c), digit) << i;
        EXPECT_EQ(ascii_letter(c), letter) << i;
        EXPECT_EQ(ascii_alphanumeric(c), digit || letter) << i;
    }
    (void)std::setlocale(LC_CTYPE, "C");
}

struct PrefixCase {
    const char* text;
    const char* prefix;
    bool starts;
};

TEST(AsciiTest, ComparesIgnoringCase) {
    const PrefixCase cases[] = {
        {"Bytes=0-1", "bytes=", true},
        {"BYTES 0-1/2", "bytes", true},
        {"HTTP/1.1 200", "http/", true},
        {"byte", "bytes", false},
        {"", "", true},
        {"\xC1\xE9x", "\xE1\xE9", false}, // 0xC1 is not 0xE1
        {"@bytes", "`bytes", false},
        {"[", "{", false},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(starts_with_ignoring_ascii_case(c.text, c.prefix), c.starts) << c.text;
    }
    EXPECT_TRUE(equal_ignoring_ascii_case("Content-Range", "content-RANGE"));
    EXPECT_FALSE(equal_ignoring_ascii_case("Content-Range", "Content-Rang"));
}

TEST(AsciiTest, LoweredTextKeepsEveryOtherByteInAnyLocale) {
    // A single-byte locale where the C library would fold 0xC0 to 0xE0, if one is installed.
    (void)std::setlocale(LC_CTYPE, "en_US.ISO-8859-1");
    EXPECT_EQ(ascii_lowered("D41D8CD98F00B204E9800998ECF8427E\xC0\xC4\xE3"),
              "d41d8cd98f00b204e9800998ecf8427e\xC0\xC4\xE3");
    (void)std::setlocale(LC_CTYPE, "C");
}

} // namespace
} // namespace quillmoor
