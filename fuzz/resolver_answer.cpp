// A resolver's answer as a resolve reads it: its status line and the name, size, MD5 and
// address fields of its body, the name's escapes decoded, and the file name made of it. The
// input: the header lines, a NUL, then the body (which, like every answer, ends at a NUL).
#include "fuzz_check.h"
#include "resolve/resolve.h"
#include "resolve/unescape.h"
#include "text/codepage.h"

#include <cstdio>
#include <string>

using namespace quillmoor;

namespace {

void check_file_name(const Text& name) {
    const Text safe = safe_file_name(name);
    FUZZ_CHECK(safe.size() == name.size());
    FUZZ_CHECK(safe.empty() || safe.front() != '.');
    // On disk (UTF-8) the name holds no separator and no control character.
    const std::string on_disk = cp936_to_utf8(safe);
    for (const char c : on_disk) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && b >= 0x20 && b != 0x7F);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::fields(fuzz::bytes_of(data, size), 2, '\0');
    const Text headers(parts[0]);
    const std::string_view rest = parts.size() > 1 ? parts[1] : std::string_view();
    ShareFacts facts;
    facts.response_text = Text(rest.substr(0, rest.find('\0')));
    read_resolver_answer(headers, facts);
    const Text& answer = facts.response_text;

    FUZZ_CHECK(facts.resolver_status >= 0 && facts.resolver_status <= 999);
    FUZZ_CHECK(facts.resolver_reason.find("\r\n") == Text::npos);
    FUZZ_CHECK(headers.find(facts.resolver_reason) != Text::npos);
    // The verbatim fields are pieces of the answer.
    for (const Text* field : {&facts.file_size, &facts.download_url, &facts.file_md5}) {
        FUZZ_CHECK(answer.find(*field) != Text::npos);
    }
    FUZZ_CHECK(facts.file_name.find('\0') == Text::npos);

    // The name as a file name, NUL characters kept (as the command line takes it).
    const Text raw_name = text_between(answer, "\"name\": \"", "\", ");
    check_file_name(unescape_file_name(raw_name));
    check_file_name(facts.file_name);
    check_file_name(answer);

    // A name written with \uXXXX escapes only comes back as it was (as far as code page 936
    // holds it). The marks that carry a line break and an apostrophe through the decoding
    // ("{$}" and U+2019) are left out of the comparison: a name holding them is read as those.
    const std::u16string units = cp936_to_utf16(answer);
    if (units.find(u'\0') == std::u16string::npos && units.find(u'{') == std::u16string::npos &&
        units.find(u'\u2019') == std::u16string::npos) {
        Text escaped;
        for (const char16_t unit : units) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(unit));
            escaped += hex;
        }
        FUZZ_CHECK(unescape_text(escaped) == utf16_to_cp936(units));
    }
    return 0;
}
