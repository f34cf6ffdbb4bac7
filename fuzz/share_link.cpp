// Share links and pasted share texts as quillmoor-share reads them: a resolve's link (from its
// request target), a share page's target, and a signed download address.
#include "share/share_link.h"
#include "fuzz_check.h"
#include "share/signed_address.h"
#include "text/ascii.h"

#include <string>

using namespace quillmoor;
using namespace quillmoor::share;

namespace {

bool code_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
}

void check_request(const LinkRequest& request) {
    if (request.code.empty()) {
        FUZZ_CHECK(request.pass.empty());
        return;
    }
    FUZZ_CHECK(request.code.size() <= 64 && all_of_class(request.code, code_char));
}

// A link written out from what was read of one names the same code and pass code, bare, as
// a share text and inside a resolve's request target.
void check_link_round_trip(const LinkRequest& request) {
    if (request.code.empty()) {
        return;
    }
    std::string link = std::string(share_link_prefix) + request.code;
    if (!request.pass.empty()) {
        link += "?pwd=" + request.pass;
    }
    const LinkRequest bare = request_of_link(link);
    FUZZ_CHECK(bare.code == request.code && bare.pass == request.pass);
    const std::string text =
        "\xE9\x93\xBE\xE6\x8E\xA5: " + std::string(share_link_prefix) + request.code +
        " \xE6\x8F\x90\xE5\x8F\x96\xE7\xA0\x81: " + request.pass; // 链接: … 提取码: …
    const LinkRequest pasted = request_of_link(text);
    FUZZ_CHECK(pasted.code == request.code && pasted.pass == request.pass);
    const LinkRequest sent = request_of_link(link_of_target("/baidu/?url=" + link));
    FUZZ_CHECK(sent.code == request.code && sent.pass == request.pass);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);

    // A pasted text, and the same text as a resolve's request target carries it.
    const LinkRequest link = request_of_link(input);
    check_request(link);
    FUZZ_CHECK(link.pass.empty() || is_pass_code(link.pass));
    check_link_round_trip(link);
    const std::string from_target = link_of_target(input);
    check_request(request_of_link(from_target));
    FUZZ_CHECK(link_of_target("/baidu/?url=" + fuzz::percent_encoded_all(input)) == input);

    // A share page's target.
    const LinkRequest page = request_of_page(input);
    check_request(page);
    if (!page.code.empty()) {
        FUZZ_CHECK(input.starts_with("/s/" + page.code));
        const LinkRequest again =
            request_of_page("/s/" + page.code + "?pwd=" + fuzz::percent_encoded_all(page.pass));
        FUZZ_CHECK(again.code == page.code && again.pass_given && again.pass == page.pass);
    } else {
        FUZZ_CHECK(!page.pass_given);
    }

    // A download address: no input is taken for one this key signed, unless it is one.
    const AddressSigner signer("fuzz key");
    std::string code;
    std::int64_t expires = -1;
    const auto check = signer.check(input, 1000, code, &expires);
    if (check == AddressSigner::Check::valid) {
        FUZZ_CHECK(signer.path_for(code, expires) == input);
    }
    const std::string named(input.substr(0, std::min<std::size_t>(input.find_first_of("?"), 64)));
    std::string back;
    FUZZ_CHECK(signer.check(signer.path_for(named, 0), 1000, back) == AddressSigner::Check::valid &&
               back == named);
    return 0;
}
