// A download server's Content-Range value, read and then checked against the request it
// answers as both transfers check it. The input: the value, then optionally a line of numbers
// "FIRST END KNOWN_TOTAL LOCAL_LENGTH" for the request (else they follow from the value).
#include "download/common/content_range.h"
#include "download/common/answer_start.h"
#include "download/common/block_checks.h"
#include "fuzz_check.h"

#include <charconv>
#include <string>

using namespace quillmoor;

namespace {

std::int64_t number(std::string_view& s, std::int64_t otherwise) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    std::int64_t n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec != std::errc()) {
        return otherwise;
    }
    s.remove_prefix(std::size_t(r.ptr - s.data()));
    return n;
}

std::string printed(const ContentRange& r) {
    const std::string total = r.total < 0 ? "*" : std::to_string(r.total);
    if (r.unsatisfied) {
        return "bytes */" + total;
    }
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::fields(fuzz::bytes_of(data, size), 2);
    const std::string_view value = parts[0];
    const std::optional<ContentRange> range = parse_content_range(value);
    if (range) {
        if (range->unsatisfied) {
            FUZZ_CHECK(range->total >= 0);
        } else {
            FUZZ_CHECK(range->first >= 0 && range->first <= range->last);
            FUZZ_CHECK(range->total == -1 || range->total > range->last);
        }
        // Printed and read again, it is the same.
        const auto again = parse_content_range(printed(*range));
        FUZZ_CHECK(again && again->unsatisfied == range->unsatisfied &&
                   again->first == range->first && again->last == range->last &&
                   again->total == range->total);
    }

    std::string_view numbers = parts.size() > 1 ? parts[1] : std::string_view();
    const std::int64_t first = number(numbers, range ? range->first : 0);
    const std::int64_t end = number(numbers, range ? range->last + 1 : 1);
    const std::int64_t known = number(numbers, range ? range->total : -1);
    const std::int64_t local = number(numbers, 0);
    if (first < 0 || end <= first || known < -1 || local < 0) {
        return 0; // no request asks so
    }

    // An answer's start that passes is inside what was asked and what the file holds.
    const AnswerStart start = check_answer_start(value, first, end, known, local);
    if (start.fault == BlockFault::none) {
        FUZZ_CHECK(range && !range->unsatisfied);
        FUZZ_CHECK(start.last >= first && start.last < end);
        FUZZ_CHECK(known < 0 || start.last < known);
        FUZZ_CHECK(start.total == -1 || start.total > start.last);
        FUZZ_CHECK(start.total == -1 || start.total >= local);
        FUZZ_CHECK(known < 0 || start.total == -1 || start.total == known);
    }

    // So does a whole block that passes.
    const BlockRange asked{first, end - 1};
    const std::size_t body = range && !range->unsatisfied
                                 ? std::size_t(std::min<std::int64_t>(
                                       range->last - range->first + 1, std::int64_t(1) << 40))
                                 : 0;
    const CheckedBlock block = check_block(value, body, asked, known);
    if (block.fault == BlockFault::none) {
        FUZZ_CHECK(block.range.first == asked.first && block.range.last <= asked.last);
        FUZZ_CHECK(block.range.first <= block.range.last);
        FUZZ_CHECK(std::size_t(block.range.last - block.range.first + 1) == body);
        FUZZ_CHECK(known < 0 || block.range.last < known);
        FUZZ_CHECK(block.total == -1 || block.total > block.range.last);
    }

    // A 416 proves the end only at the position asked from.
    if (check_unsatisfiable(value, first, local, known, local > 0) == BlockFault::none) {
        FUZZ_CHECK(first == local);
        FUZZ_CHECK(known < 0 || known == local);
    }
    return 0;
}
