// quillmoor-share's answer to a Range and If-Range header. The input: the file's length in
// digits, then the Range value and the If-Range value on lines of their own (each absent when
// its line is; an If-Range of "ETAG" or "DATE" stands for the file's own validator).
#include "share/byte_ranges.h"
#include "fuzz_check.h"

#include <limits>
#include <string>

using namespace quillmoor;
using namespace quillmoor::share;

namespace {

std::uint64_t length_of(std::string_view digits) {
    std::uint64_t n = 0;
    for (const char c : digits.substr(0, 19)) {
        if (c < '0' || c > '9') {
            break;
        }
        n = n * 10 + std::uint64_t(c - '0');
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::fields(fuzz::bytes_of(data, size), 3);
    const std::uint64_t length = length_of(parts[0]);
    const FileValidators validators = validators_of(length, 1700000000123456789, 4242);
    std::optional<std::string_view> range;
    std::optional<std::string_view> if_range;
    if (parts.size() > 1) {
        range = parts[1];
    }
    if (parts.size() > 2) {
        if_range = parts[2] == "ETAG"   ? std::string_view(validators.etag)
                   : parts[2] == "DATE" ? std::string_view(validators.last_modified)
                                        : parts[2];
    }
    const RangeAnswer answer = answer_range(range, if_range, length, validators);
    FUZZ_CHECK(answer.status == 200 || answer.status == 206 || answer.status == 416);
    if (answer.status == 206) {
        // A range never points outside the file.
        FUZZ_CHECK(answer.first <= answer.last && answer.last < length);
        // Asked again as the plain range it names, it is the same range.
        const std::string plain =
            "bytes=" + std::to_string(answer.first) + "-" + std::to_string(answer.last);
        const RangeAnswer again = answer_range(plain, std::nullopt, length, validators);
        FUZZ_CHECK(again.status == 206 && again.first == answer.first && again.last == answer.last);
    } else {
        FUZZ_CHECK(answer.first == 0 && answer.last == 0);
    }
    if (answer.status == 416) {
        FUZZ_CHECK(range.has_value());
    }
    if (!range) {
        FUZZ_CHECK(answer.status == 200);
    }
    // Blanks around the value change nothing.
    if (range) {
        const std::string padded = " \t" + std::string(*range) + "\t ";
        const RangeAnswer blanks = answer_range(padded, if_range, length, validators);
        FUZZ_CHECK(blanks.status == answer.status && blanks.first == answer.first &&
                   blanks.last == answer.last);
    }
    return 0;
}
