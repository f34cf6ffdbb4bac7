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
        EXPECT_EQ(is_ascii_digit(c), digit) << i;
        EXPECT_EQ(is_ascii_letter(c), letter) << i;
        EXPECT_EQ(is_ascii_alnum(c), digit || letter) << i;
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

// Each class at its edges, the characters of an HTTP token, and a whole word of one class.
TEST(AsciiTest, ClassEdgesTokensAndWords) {
    const struct {
        char c;
        bool digit, letter, token;
    } cases[] = {
        {'0', true, false, true},      {'9', true, false, true},      {'/', false, false, false},
        {':', false, false, false},    {'a', false, true, true},      {'Z', false, true, true},
        {'@', false, false, false},    {'[', false, false, false},    {'`', false, false, true},
        {'{', false, false, false},    {'-', false, false, true},     {'~', false, false, true},
        {' ', false, false, false},    {'\0', false, false, false},   {'\x7f', false, false, false},
        {'\xB2', false, false, false}, {'\xE9', false, false, false},
    };
    (void)std::setlocale(LC_CTYPE, "en_US.ISO-8859-1"); // where 0xE9 is a letter to the C library
    for (const auto& c : cases) {
        EXPECT_EQ(is_ascii_digit(c.c), c.digit) << int(c.c);
        EXPECT_EQ(is_ascii_letter(c.c), c.letter) << int(c.c);
        EXPECT_EQ(is_ascii_alnum(c.c), c.digit || c.letter) << int(c.c);
        EXPECT_EQ(is_token_char(c.c), c.token) << int(c.c);
    }
    (void)std::setlocale(LC_CTYPE, "C");
    EXPECT_TRUE(all_of_class("0123", is_ascii_digit));
    EXPECT_FALSE(all_of_class("", is_ascii_digit));
    EXPECT_FALSE(all_of_class("12a", is_ascii_digit));
}

// Only spaces and tabs at the ends go; blanks inside, and other bytes, stay.
TEST(AsciiTest, TrimsBlanksAtTheEndsOnly) {
    const struct {
        std::string_view in, out;
    } cases[] = {{"", ""},   {" \t ", ""},           {" a b\t", "a b"},
                 {"a", "a"}, {"\r a \n", "\r a \n"}, {"\xA1\xA1x", "\xA1\xA1x"}};
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed_blanks(c.in), c.out) << c.in;
    }
}

} // namespace
} // namespace quillmoor
