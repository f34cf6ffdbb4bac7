// Cookies: the Set-Cookie lines of a server's header lines, and their merging into the cookie
// text the caller keeps and sends again. The input: the kept cookie text, a NUL, then the
// answer's header lines.
#include "net/cookies.h"
#include "fuzz_check.h"
#include "net/http_request.h"

#include <string>

using namespace quillmoor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::fields(fuzz::bytes_of(data, size), 2, '\0');
    Text kept(parts[0]);
    const Text headers = parts.size() > 1 ? Text(parts[1].substr(0, parts[1].find('\0'))) : Text();

    Text set = cookies_set_by(headers);
    const Text merged = merge_cookies(kept, set);
    FUZZ_CHECK(merged == kept);
    // The merged text goes out again as a Cookie header line: nothing an answer set may end
    // that line.
    if (parts[0].find_first_of("\r\n") == std::string_view::npos) {
        FUZZ_CHECK(merged.find_first_of("\r\n") == Text::npos);
    }
    // Merging nothing more keeps the first of each name (an answer may set one name twice,
    // and both are kept at first); after that it changes nothing.
    Text again = merged;
    Text nothing;
    const Text once = merge_cookies(again, nothing);
    FUZZ_CHECK(once.size() <= merged.size());
    FUZZ_CHECK(merge_cookies(again, nothing) == once);
    // Every cookie the answer set (and did not delete) is in the merged text.
    for (const Text& entry : split_text(set, ";")) {
        if (entry.empty() || entry.ends_with("=deleted")) {
            continue;
        }
        FUZZ_CHECK(cookie_name_listed(split_text(remove_spaces(merged), ";"), cookie_name(entry)));
    }
    return 0;
}
