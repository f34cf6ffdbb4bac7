// A download server's Content-Disposition value and the file name it names.
#include "net/content_disposition.h"
#include "fuzz_check.h"

#include <string>

using namespace quillmoor;

namespace {

// Checks only the shape of each sequence: a lead below 0x80 stands alone, a lead 110xxxxx needs
// one continuation byte and 1110xxxx needs two; any other lead fails, four-byte leads included.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        // For example, 0xE4 >> 4 is 14, so 0xE4 opens a three-byte sequence; 0xC3 >> 5 is 6, so it
        // opens a two-byte one.
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// Builds a quoted string with a backslash before each '"' and '\\', so a"b becomes "a\"b".
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = fuzz::bytes_of(data, size);
    const std::optional<std::string> name = disposition_file_name(value);
    // A value over the limit must give no name, and this holds before any round trip is tried.
    if (value.size() > longest_disposition) {
        FUZZ_CHECK(!name);
        return 0;
    }
    if (name) {
        // Never longer than the value could make it: ISO-8859-1 doubles a byte at most.
        FUZZ_CHECK(name->size() <= 2 * value.size());
    }

    // The name read from the value, written again in each form, reads the same.
    const std::string_view named = name ? std::string_view(*name) : value;
    const std::string extended = "attachment; filename*=UTF-8''" + fuzz::percent_encoded_all(named);
    // Each rewritten form is checked only when it fits the limit, because a longer one must give
    // nothing.
    if (extended.size() <= longest_disposition) {
        FUZZ_CHECK(disposition_file_name(extended) == std::string(named));
    }
    const std::string plain = "attachment; filename=" + quoted(named);
    if (plain.size() <= longest_disposition) {
        FUZZ_CHECK(disposition_file_name(plain) == std::string(named));
    }
    // Both parameters are present, and the filename* name must win over the plain "fallback".
    const std::string both =
        "attachment; filename=\"fallback\"; filename*=utf-8'zh'" + fuzz::percent_encoded_all(named);
    if (both.size() <= longest_disposition) {
        FUZZ_CHECK(disposition_file_name(both) == std::string(named));
    }
    // ISO-8859-1 comes out as UTF-8.
    const std::string latin = "inline; filename*=ISO-8859-1''" + fuzz::percent_encoded_all(named);
    if (latin.size() <= longest_disposition) {
        const auto converted = disposition_file_name(latin);
        // Each byte of 0x80 or above becomes two UTF-8 bytes (0xE9 becomes C3 A9), so the result
        // is never shorter than the input.
        FUZZ_CHECK(converted && valid_utf8(*converted) && converted->size() >= named.size());
    }
    return 0;
}
