/*
 * Compares a downloaded file's MD5 with the expected one and words the warning shown on a
 * mismatch.
 */
#include "download/md5_check.h"

#include "base/md5.h"
#include "download/common/download_texts.h"
#include "text/ascii.h"

namespace quillmoor {

Md5Check check_md5(const Text& expected, GrowingMd5& hash) {
    Md5Check check;
    if (!is_md5_hex(expected)) {
        return check;
    }
    check.expected = expected;
    const std::optional<std::string> actual = hash.file_md5();
    if (!actual) {
        check.kind = Md5Check::Kind::unreadable;
        return check;
    }
    check.actual = *actual;
    // actual comes lower case from the hash, so lowering expected lets upper-case input such as
    // ABCDEF… still match.
    check.kind = ascii_lowered(expected) == check.actual ? Md5Check::Kind::matched
                                                         : Md5Check::Kind::mismatched;
    return check;
}

// The warning, the expected value, a label, then the local value, joined as one text.
Text md5_mismatch_text(const Md5Check& check) {
    static const Text warning = cp936("文件 MD5 与解析结果不一致，文件可能已损坏！\r\n解析结果：");
    static const Text local = cp936("，本地文件：");
    return join_texts({warning, check.expected, local, check.actual});
}

} // namespace quillmoor
