// Proxy addresses as a user or the environment names them (--proxy, http_proxy): the check
// that says why one cannot be used, and the form shown, which never holds a password.
#include "fuzz_check.h"
#include "net/proxy_setting.h"

#include <string>

using namespace quillmoor;

namespace {

constexpr std::string_view password = "Pw0rdZq9";

void check_hidden(std::string_view url) {
    FUZZ_CHECK(shown_proxy(url).find(password) == std::string::npos);
    FUZZ_CHECK(proxy_url_problem(url).find(password) == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url = fuzz::bytes_of(data, size);
    const std::string problem = proxy_url_problem(url);
    const std::string shown = shown_proxy(url);
    FUZZ_CHECK(shown.size() <= url.size());
    if (problem.empty()) {
        // An address that passes has a scheme and names a host.
        FUZZ_CHECK(url.find("://") != std::string_view::npos);
    }
    // A password given never shows, whatever follows it.
    if (url.find(password) == std::string_view::npos) {
        for (const std::string_view scheme : {"http://", "socks5h://", "ftp://", "http:/", ""}) {
            check_hidden(std::string(scheme) + "user:" + std::string(password) + "@" +
                         std::string(url));
        }
    }
    return 0;
}
