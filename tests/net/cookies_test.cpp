/*
 * Checks the cookie text helpers. merge_cookies rewrites both its arguments and also returns the
 * merged text. cookies_set_by gathers the cookie part of each Set-Cookie line. The name, lookup
 * and dedupe helpers are checked on small lists.
 */
#include "net/cookies.h"
#include "net/http_request.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

// merged is what both the changed old text and the return value must equal; new_after is what the
// new text is rewritten to, with its separators compacted.
struct MergeCase {
    const char* old_cookies;
    const char* new_cookies;
    const char* merged;
    const char* new_after;
};

class MergeCookiesTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesTest, MergesIntoTheOldText) {
    const MergeCase& c = GetParam();
    Text old_cookies = c.old_cookies;
    Text new_cookies = c.new_cookies;
    const Text result = merge_cookies(old_cookies, new_cookies);
    EXPECT_EQ(old_cookies, c.merged);
    EXPECT_EQ(result, c.merged);
    EXPECT_EQ(new_cookies, c.new_after);
}

// Worked case: old "a=1; b=2" with new "b=3; c=4" gives "b=3; c=4; a=1", with the new entries
// first and b=2 dropped because b is set again. "a=deleted" removes a. Names are case-sensitive,
// so A=1 stays beside a=2, and spaces inside values are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookiesTest,
    ::testing::Values(
        MergeCase{"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
        MergeCase{"a=1; b=2", "a=deleted", "b=2", "a=deleted"}, MergeCase{"x=deleted", "", "", ""},
        MergeCase{"", "", "", ""}, MergeCase{"", "x=1;x=1", "x=1", "x=1;x=1"},
        MergeCase{"", "a=1;a=2", "a=1; a=2", "a=1;a=2"}, MergeCase{"a=1;a=2", "", "a=1", ""},
        MergeCase{"", "n=hello world", "n=helloworld", "n=helloworld"},
        // A full-width space (A1 A1) is a space too.
        MergeCase{"m=a\xA1\xA1z", "", "m=az", ""}, MergeCase{"A=1", "a=2", "a=2; A=1", "a=2"},
        MergeCase{"a", "a=1", "a=1", "a=1"}, MergeCase{"a=1", "a", "a", "a"},
        MergeCase{"a=1;;b=2", "", "a=1; ; b=2", ""},
        MergeCase{"k=v;", "s=1; ", "s=1; k=v", "s=1;"}));

// Only the text before the first ";" of each line is kept. A line holding a bare CR or a control
// byte such as ESC or DEL gives nothing, while a tab inside the cookie survives.
TEST(CookiesSetByTest, TakesTheCookieOfEachSetCookieLine) {
    const struct {
        const char* headers;
        const char* cookies;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n\r\n", "a=1; b=2"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"Set-Cookie:  t = x\ty ;Max-Age=9\r\n", "t = x\ty"},
        // A CR inside a line (libcurl ends lines at LF only) would end the Cookie line the
        // cookie goes out in, and add a header of the server's choosing (fuzz target cookies).
        {"Set-Cookie: a=1\rInjected: x\r\nSet-Cookie: b=2\r\n", "b=2"},
        {"Set-Cookie: a=1\rInjected: x; Path=/\r\n", ""},
        {"Set-Cookie: e=\x1b[2J\r\nSet-Cookie: d=\x7f\r\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cookies_set_by(c.headers), c.cookies) << c.headers;
    }
}

TEST(CookieHelpersTest, NamesEntries) {
    EXPECT_EQ(cookie_name(" sid =abc"), "sid");
    EXPECT_EQ(cookie_name("flag"), "flag");
    EXPECT_EQ(cookie_name("a=b=c"), "a");
    EXPECT_EQ(cookie_name("=v"), "");
}

TEST(CookieHelpersTest, FindsNamesAndMembers) {
    const TextArray entries = {"a=1", "B=2", "a=3"};
    EXPECT_TRUE(cookie_name_listed(entries, "B"));
    EXPECT_FALSE(cookie_name_listed(entries, "b"));
    EXPECT_FALSE(cookie_name_listed({}, ""));
    // member_index counts from 1 and gives the position of the first exact match, or -1 when none
    // matches.
    EXPECT_EQ(member_index(entries, "a=3"), 3);
    EXPECT_EQ(member_index({"x", "y", "x"}, "x"), 1);
    EXPECT_EQ(member_index(entries, "a"), -1);
    EXPECT_EQ(member_index({}, ""), -1);
}

TEST(CookieHelpersTest, DedupesMembers) {
    EXPECT_EQ(dedupe_members("", "; "), "");
    EXPECT_EQ(dedupe_members("x; y; x; z; y", "; "), "x; y; z");
    // Split on ";", "a;;a;" is a, empty, a, empty; the first of each stays, giving "a;".
    EXPECT_EQ(dedupe_members("a;;a;", ";"), "a;");
}

} // namespace
} // namespace quillmoor
