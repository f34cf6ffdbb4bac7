#include "text/percent.h"

#include <gtest/gtest.h>

namespace {

TEST(Percent, DecodesEscapesAndKeepsEverythingElse) {
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"a%20b", "a b"},
        {"%e4%b8%ad%E6%96%87.bin", "\xe4\xb8\xad\xe6\x96\x87.bin"},
        {"a%00b", std::string("a\0b", 3)},
        {"a+b", "a+b"},     // "+" is no blank here
        {"100%", "100%"},   // a lone "%" at the end
        {"%2", "%2"},       // one digit short
        {"%zz%4", "%zz%4"}, // not hex
        {"%%41", "%A"},     // the first "%" stays, the second begins an escape
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillmoor::percent_decoded(c.in), c.out) << c.in;
    }
}

} // namespace
