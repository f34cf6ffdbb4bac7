// URLs as the request routine takes them apart (a resolver's download address, a redirect),
// the escaping that makes one fit for a request line, and percent-decoding. The input's first
// byte picks the options of url_host, the rest is the URL.
#include "net/url.h"
#include "fuzz_check.h"
#include "net/url_encoding.h"
#include "text/percent.h"

#include <string>

using namespace quillmoor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t options = data[0];
    const std::string_view bytes = fuzz::bytes_of(data + 1, size - 1);
    // A Text holds no NUL: the URL ends at the first.
    const Text url(bytes.substr(0, bytes.find('\0')));

    const bool main_domain = (options & 1) != 0;
    const bool keep_port = (options & 2) != 0;
    const std::optional<int> labels =
        (options & 4) != 0 ? std::optional<int>(int(options >> 3) - 4) : std::nullopt;
    const Text host = url_host(url, main_domain, keep_port, labels);
    FUZZ_CHECK(host.size() <= url.size());
    (void)url_port(url);
    const Text path = url_path(url);
    FUZZ_CHECK(!path.empty() && path.front() == '/');
    FUZZ_CHECK(path == "/" || url.ends_with(path));

    // Escaped for a request line: nothing unsafe is left, and decoding gives back the URL when
    // it held no escape of its own.
    const Text encoded = encode_unsafe_url_bytes(bytes);
    for (const char c : encoded) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b > 0x20 && b < 0x7F);
    }
    if (bytes.find('%') == std::string_view::npos) {
        FUZZ_CHECK(percent_decoded(encoded) == bytes);
    }
    FUZZ_CHECK(encode_unsafe_url_bytes(encoded) == encoded);

    // Percent-decoding: never longer, and every byte written as %XX comes back.
    FUZZ_CHECK(percent_decoded(bytes).size() <= bytes.size());
    FUZZ_CHECK(percent_decoded(fuzz::percent_encoded_all(bytes)) == bytes);
    return 0;
}
