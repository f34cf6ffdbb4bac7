// quillmoor-share's request heads: the bytes a client sends, as the server reads them.
#include "share/request_head.h"
#include "fuzz_check.h"
#include "text/ascii.h"

#include <algorithm>
#include <string>

using namespace quillmoor;
using namespace quillmoor::share;

namespace {

constexpr std::string_view line_ends("\r\n\0", 3);

bool value_fit(const std::optional<std::string>& value) {
    if (!value) {
        return true;
    }
    for (const char c : *value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
            return false;
        }
    }
    return trimmed_blanks(*value) == *value;
}

// The head printed again from what was read of it.
std::string printed(const RequestHead& head) {
    std::string out =
        head.method + " " + head.target + " HTTP/1." + std::to_string(head.minor) + "\r\n";
    const auto line = [&out](std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            out += std::string(name) + ": " + *value + "\r\n";
        }
    };
    line("Host", head.host);
    line("Range", head.range);
    line("If-Range", head.if_range);
    if (head.has_body) {
        out += "Content-Length: 1\r\n";
    }
    if (head.minor == 1 && !head.keep_alive) {
        out += "Connection: close\r\n";
    } else if (head.minor == 0 && head.keep_alive) {
        out += "Connection: keep-alive\r\n";
    }
    return out + "\r\n";
}

void check_accepted(std::string_view bytes) {
    const HeadVerdict verdict = read_head(bytes);
    if (verdict.status != 0) {
        FUZZ_CHECK(verdict.status == 400 || verdict.status == 505);
        FUZZ_CHECK(!verdict.reason.empty());
        return;
    }
    const RequestHead& head = verdict.head;
    // An accepted head holds no NUL, no CR but before LF and no LF but after CR.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        FUZZ_CHECK(bytes[i] != '\0');
        FUZZ_CHECK(bytes[i] != '\r' || (i + 1 < bytes.size() && bytes[i + 1] == '\n'));
        FUZZ_CHECK(bytes[i] != '\n' || (i > 0 && bytes[i - 1] == '\r'));
    }
    // Nothing that could split a line or end a string travels in an accepted head.
    FUZZ_CHECK(!head.method.empty() && all_of_class(head.method, is_token_char));
    FUZZ_CHECK(!head.target.empty() && !fuzz::has_byte_of(head.target, line_ends) &&
               head.target.find(' ') == std::string::npos);
    FUZZ_CHECK(value_fit(head.host) && value_fit(head.range) && value_fit(head.if_range));
    FUZZ_CHECK(head.minor == 0 || head.minor == 1);
    FUZZ_CHECK(head.minor == 0 || head.host);
    // The head that read_head accepted is exactly what head_end finds.
    FUZZ_CHECK(head_end(bytes) == bytes.size());
    // Printed again, it reads the same.
    const std::string again = printed(head);
    const HeadVerdict second = read_head(again);
    FUZZ_CHECK(second.status == 0);
    FUZZ_CHECK(second.head.method == head.method && second.head.target == head.target &&
               second.head.minor == head.minor && second.head.host == head.host &&
               second.head.range == head.range && second.head.if_range == head.if_range &&
               second.head.has_body == head.has_body && second.head.keep_alive == head.keep_alive);
    // The origin form is the end of the target ("/" for an address without a path).
    const std::string_view origin = origin_form(head.target);
    FUZZ_CHECK(origin == "/" || head.target.ends_with(origin));
    if (head.host && plain_authority(*head.host)) {
        FUZZ_CHECK(!fuzz::has_byte_of(*head.host, line_ends) &&
                   head.host->find('/') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes_of(data, size);
    const std::size_t end = head_end(bytes);
    FUZZ_CHECK(end <= bytes.size());
    // Read in pieces as they arrive, each search resumed at the size of the last (head_end's
    // contract): every way of cutting the bytes finds the same end.
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 16;
    std::size_t previous = 0;
    std::size_t resumed = 0;
    while (true) {
        const std::size_t have = std::min(previous + step, size);
        resumed = head_end(bytes.substr(0, have), previous);
        if (resumed != 0 || have == size) {
            break;
        }
        previous = have;
    }
    FUZZ_CHECK(resumed == end);
    if (end != 0) {
        check_accepted(bytes.substr(0, end));
    }
    check_accepted(bytes);
    return 0;
}
