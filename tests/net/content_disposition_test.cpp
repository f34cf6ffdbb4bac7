// The file name a Content-Disposition header names, as servers write it, well and badly.
#include "net/content_disposition.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(ContentDisposition, FileName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"attachment; filename=\"a b.txt\"", "a b.txt"},
        {"attachment; filename=plain.bin", "plain.bin"},
        {"attachment;filename=plain.bin ; size=3", "plain.bin"},
        {"ATTACHMENT; FILENAME=\"x.bin\"", "x.bin"},
        // filename* wins, wherever it stands; its value is percent-decoded UTF-8.
        {"attachment; filename=\"_.bin\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.bin", "报告.bin"},
        {"attachment; filename*=utf-8'zh'%E6%8A%A5.bin; filename=\"_.bin\"", "报.bin"},
        {"attachment; filename*=ISO-8859-1''caf%E9.txt", "caf\xC3\xA9.txt"},
        // A character set this program does not read falls back to filename.
        {"attachment; filename*=KOI8-R''%E1.txt; filename=\"fallback.txt\"", "fallback.txt"},
        {"attachment; filename*=KOI8-R''%E1.txt", std::nullopt},
        {"attachment; filename*=no-quotes.txt; filename=\"f.txt\"", "f.txt"},
        // Quoted strings: escapes undone, a ";" inside kept.
        {R"(attachment; filename="a\"b;c.txt"; x=1)", "a\"b;c.txt"},
        {"attachment; filename=\"unterminated", "unterminated"},
        // Hostile names are given back as sent: the caller's rules refuse them.
        {"attachment; filename=\"../x\"", "../x"},
        {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "../../etc/passwd"},
        {"attachment; filename=\"\"", ""},
        {"attachment; filename*=UTF-8''a%00b", std::string("a\0b", 3)},
        // No name.
        {"attachment", std::nullopt},
        {"inline; size=4", std::nullopt},
        {"", std::nullopt},
        {"attachment; filenames=\"x\"", std::nullopt},
        // A name far too long for a file is still read (the caller shortens it); a header past
        // the bound is not read at all.
        {"attachment; filename=\"" + std::string(10240, 'a') + "\"", std::string(10240, 'a')},
        {"attachment; filename=\"" + std::string(longest_disposition, 'a') + "\"", std::nullopt},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(disposition_file_name(value), name) << value;
    }
}

} // namespace
} // namespace quillmoor
