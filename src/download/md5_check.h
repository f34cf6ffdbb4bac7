// The check of a downloaded file against the MD5 the resolver gave.
#pragma once

#include "download/growing_md5.h"
#include "text/text.h"

#include <string>

namespace quillmoor {

struct Md5Check {
    enum class Kind {
        not_checked, // no MD5 of 32 hexadecimal digits to check against, or no download
        matched,
        mismatched,
        unreadable, // the file could not be read to its end
    };
    Kind kind = Kind::not_checked;
    std::string expected; // as given, ASCII
    std::string actual;   // lower case; empty unless matched or mismatched
};

// Compares the MD5 of the file behind hash with expected, in either letter case. An expected
// text that is not 32 hexadecimal digits is not_checked.
Md5Check check_md5(const Text& expected, GrowingMd5& hash);

// The warning shown after the finish box on a mismatch: "文件 MD5 与解析结果不一致，文件可能
// 已损坏！" and a line with both values.
Text md5_mismatch_text(const Md5Check& check);

} // namespace quillmoor
