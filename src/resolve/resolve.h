// The resolve command: ask the resolver service about a share link and pick the shared file's
// name, size, MD5 and download address out of its answer.
#pragma once

#include "net/proxy_failure.h"
#include "net/proxy_setting.h"
#include "net/request_failure.h"
#include "resolve/resolve_failure.h"
#include "text/text.h"

#include <array>
#include <cstddef>

namespace quillmoor {

// What one resolve learns; the program keeps the last one in its globals.
struct ShareFacts {
    Text response_text; // the resolver's whole answer, up to its first NUL byte
    Text file_name;     // decoded name, as the results box shows it
    Text file_size;     // as the answer writes it
    Text download_url;  // verbatim
    Text file_md5;      // verbatim
    // How the resolver answered: the HTTP status of its answer (0 when none came) and the
    // reason phrase, as sent.
    int resolver_status = 0;
    Text resolver_reason;
    // Why there is no download address; none when there is one. With error, resolver_status
    // and resolver_reason tell the answer; with too_slow, deadline_ms tells the deadline.
    ResolveFailure failure = ResolveFailure::none;
    long deadline_ms = 0;
    // What the failed request showed of its proxy; none when it did not fail there.
    ProxyFailure proxy_failure;
};

// The resolver host used when the user names none: the local resolver service.
inline constexpr const char* default_resolver_host = "127.0.0.1:18936";

// QUILLMOOR_RESOLVER when it is set and not empty, else default_resolver_host.
Text resolver_host_from_environment();

// A resolver's answer is a few hundred bytes: a longer one than this is a failed answer.
inline constexpr std::size_t resolve_answer_limit = 1024 * 1024;
// The whole resolve request ends after this long, however slowly the resolver sends.
inline constexpr long resolve_deadline_ms = 60 * 1000;

// GETs url and returns the body up to its first NUL byte; empty when the request fails, when
// the answer is longer than resolve_answer_limit or when it takes longer than deadline_ms.
// returned_headers, when given, receives the answer's status line and header lines.
// failure, when given, receives why the request gave no answer. The request goes through
// proxy (default: a direct connection); proxy_failure, when given, receives what a failure
// showed of it.
Text fetch_page_text(const Text& url, Text* returned_headers = nullptr,
                     long deadline_ms = resolve_deadline_ms, RequestFailure* failure = nullptr,
                     const ProxySetting& proxy = {}, ProxyFailure* proxy_failure = nullptr);

// What resolve_share reads of a resolver's answer: the status and reason of the status line
// that headers begin with, and the four fields of facts.response_text.
void read_resolver_answer(const Text& headers, ShareFacts& facts);

// "http://" + host + "/baidu/?url=" + share_link, fetched (through proxy) and read into its
// four fields.
ShareFacts resolve_share(const Text& resolver_host, const Text& share_link,
                         long deadline_ms = resolve_deadline_ms, const ProxySetting& proxy = {});

// The four pieces appended to the results box, each beginning and ending with "\r\n".
std::array<Text, 4> result_lines(const ShareFacts& facts);

// A name that cannot lead a download outside its folder nor onto a hidden file: separators,
// control bytes and leading dots replaced by "_".
Text safe_file_name(const Text& name);

} // namespace quillmoor
