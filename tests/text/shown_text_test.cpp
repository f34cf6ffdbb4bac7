#include "text/codepage.h"
#include "text/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quillmoor::shown_text;

TEST(ShownText, EscapesWhatATerminalObeysOrWhatReordersText) {
    const struct {
        std::string in;
        std::string shown;
        std::string as_name; // with_unsafe_replaced(in, '_')
    } cases[] = {
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J", "_]0;title__[2J"}, // ESC, BEL
        {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac", "a_b__c"}, // every C0 control, line breaks too
        {std::string("a\0b", 3), "a\\x00b", "a_b"},    // NUL
        {"del\x7f", "del\\x7f", "del_"},               // DEL
        {"c1\xc2\x9b"
         "31m\xc2\x85",
         "c1\\u009b31m\\u0085", "c1_31m_"},               // C1: CSI, NEL
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp", "\xc2\xa0nbsp"}, // U+00A0 is past C1: kept
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice\\u202efdp.exe", "invoice_fdp.exe"},            // RLO
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069", "_x_"}, // LRI ... PDI
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d",
         "____"},                                                             // LRE RLE PDF LRO
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c", "___"}, // LRM RLM ALM
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029", "a_b_"}, // line, paragraph separators
        // Bytes that are no UTF-8, each escaped on its own: a lone continuation byte, a cut-off
        // character, an overlong "/", a surrogate, a byte never used.
        {"x\x80y", "x\\x80y", "x_y"},
        {"end\xe4\xb8", "end\\xe4\\xb8", "end__"},
        {"\xc0\xaf", "\\xc0\\xaf", "__"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "___"},
        {"\xff", "\\xff", "_"},
        // Plain text of any script, backslashes and escapes that are already text: untouched.
        {"下载的文件.bin", "下载的文件.bin", "下载的文件.bin"},
        {"日本語 한국어 עברית العربية 😀", "日本語 한국어 עברית العربية 😀",
         "日本語 한국어 עברית العربية 😀"},
        {"C:\\dir\\x1b", "C:\\dir\\x1b", "C:\\dir\\x1b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shown_text(c.in), c.shown);
        EXPECT_EQ(shown_text(c.shown), c.shown); // applied twice: nothing more changes
        EXPECT_EQ(quillmoor::with_unsafe_replaced(c.in, '_'), c.as_name);
    }
}

TEST(ShownText, ALimitCutsBetweenWholeCharacters) {
    EXPECT_EQ(shown_text("abc", 2), "ab");
    EXPECT_EQ(shown_text("中文", 4), "中"); // the second character would end past the limit
    EXPECT_EQ(shown_text("\x1b\x1b\x1b", 2), "\\x1b\\x1b");
}

// A code page 936 text is shown after its conversion, so a GB18030 form of a control is caught
// too; bytes that form no character become U+FFFD.
TEST(ShownText, Cp936TextsAreShownAfterConversion) {
    const struct {
        std::string in;
        std::string shown;
    } cases[] = {
        {quillmoor::utf8_to_cp936("下载完毕"), "下载完毕"},
        {"Bad\x1b[2J\x07", "Bad\\x1b[2J\\x07"},
        {"\x81\x30\x83\x37[2J\x81\x30\x81\x35", "\\u009b[2J\\u0085"}, // GB18030 CSI, NEL
        {quillmoor::utf8_to_gb18030("evil\xe2\x80\xaetxt.exe"), "evil\\u202etxt.exe"},
        {"cut\xb5", "cut\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quillmoor::shown_cp936_text(c.in), c.shown);
    }
}

} // namespace
