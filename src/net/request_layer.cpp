#include "net/request_layer.h"

#include "net/multi_loop.h"
#include "net/url_encoding.h"
#include "text/ascii.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace quillmoor {

namespace {

bool is_host_byte(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_';
}

// A host name curl will take as a host and nothing else: no user part, port, path or query
// can hide in it.
bool is_plain_host(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), is_host_byte);
}

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The header block as curl entries. Every CR or LF ends a line, so no line can smuggle a line
// end into the request; empty lines and lines without a colon are not headers and are left
// out. A line with an empty value is written "Name;", curl's form for sending it as it stands
// ("Name:" alone would tell curl to drop a header of its own). curl's own Accept and Expect
// lines are removed, so that only the block's lines go out.
bool fill_header_list(CurlSlist& list, std::string_view block) {
    std::size_t start = 0;
    while (start <= block.size()) {
        const std::size_t end = std::min(block.find_first_of("\r\n", start), block.size());
        const std::string_view line = block.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos || colon == 0) {
            continue;
        }
        const bool ok = is_blank(line.substr(colon + 1))
                            ? list.append(std::string(line.substr(0, colon)) + ";")
                            : list.append(line);
        if (!ok) {
            return false;
        }
    }
    return list.append("Accept:") && list.append("Expect:");
}

// One entry of a proxy list: "http=address", "https=address" or a bare address for both. The
// first address given for a scheme is kept.
void take_proxy_entry(NetSession& session, std::string_view entry) {
    const std::size_t equals = entry.find('=');
    const bool bare = equals == std::string_view::npos;
    const std::string_view scheme = bare ? std::string_view{} : entry.substr(0, equals);
    const std::string_view address = bare ? entry : entry.substr(equals + 1);
    if (address.empty()) {
        return;
    }
    const bool for_http =
        bare || (scheme.size() == 4 && starts_with_ignoring_ascii_case(scheme, "http"));
    const bool for_https =
        bare || (scheme.size() == 5 && starts_with_ignoring_ascii_case(scheme, "https"));
    if (for_http && session.http_proxy.empty()) {
        session.http_proxy = Text(address);
    }
    if (for_https && session.https_proxy.empty()) {
        session.https_proxy = Text(address);
    }
}

} // namespace

NetRequest::NetRequest(NetConnection connection, Text verb, Text object, long http_version,
                       std::uint32_t flags, CurlEasy easy)
    : connection_(std::move(connection)), verb_(std::move(verb)), object_(std::move(object)),
      http_version_(http_version), flags_(flags), easy_(std::move(easy), 0, true) {}

Text NetRequest::url() const {
    const bool secure = (flags_ & kFlagSecure) != 0;
    const int port = connection_.port != 0 ? connection_.port : (secure ? 443 : 80);
    Text object = encode_unsafe_url_bytes(object_);
    if (object.empty() || object.front() != '/') {
        object.insert(object.begin(), '/');
    }
    return Text(secure ? "https://" : "http://") + connection_.host + ":" + std::to_string(port) +
           object;
}

// The session's proxy list wins; without one the proxy setting decides (by default a direct
// connection: the environment's variables apply only when it lets them).
ProxySetting NetRequest::proxy_setting() const {
    const bool secure = (flags_ & kFlagSecure) != 0;
    const Text& proxy = secure ? connection_.session.https_proxy : connection_.session.http_proxy;
    if (proxy.empty()) {
        return connection_.session.proxy;
    }
    return ProxySetting{std::string(proxy), std::string(), false};
}

bool NetRequest::configure(std::string_view header_block, std::span<const std::uint8_t> body) {
    if (!is_plain_host(connection_.host)) {
        return false;
    }
    CURL* e = easy_.get();
    const bool secure = (flags_ & kFlagSecure) != 0;
    const Text target = url();
    // Only HTTP and HTTPS, also after a redirect. A secure request is never redirected to plain
    // HTTP; a plain one goes on to HTTPS only when its flags allow it.
    const char* redirect_protocols =
        secure ? "https" : ((flags_ & kFlagIgnoreRedirectToHttps) != 0 ? "http,https" : "http");
    const bool follow = (flags_ & kFlagNoAutoRedirect) == 0;

    CurlSlist header_list;
    bool ok = easy_.ready() && fill_header_list(header_list, header_block);
    ok = ok && curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, http_version_) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 30L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits_.deadline_ms) == CURLE_OK;
    // A body announced longer than the bound is refused before it comes; one that is not
    // announced is stopped as it passes the bound (on_body).
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(limits_.max_bytes)) == CURLE_OK;
    const char* agent =
        connection_.session.agent.empty() ? nullptr : connection_.session.agent.c_str();
    ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, agent) == CURLE_OK;
    ok = ok && easy_.set_proxy(proxy_setting());
    ok = ok && easy_.set_header_list(std::move(header_list));
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &NetRequest::on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK;
    if (ok && (flags_ & kFlagNoCookies) == 0) {
        ok = easy_.join_share(shared_cookie_store()) &&
             curl_easy_setopt(e, CURLOPT_COOKIEFILE, "") == CURLE_OK;
    }
    if (!ok) {
        return false;
    }
    const bool post = verb_ == "POST";
    if (post || !body.empty()) {
        const char* data = body.empty() ? "" : reinterpret_cast<const char*>(body.data());
        ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body.size())) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, data) == CURLE_OK;
        if (ok && !post) {
            ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str()) == CURLE_OK;
        }
    } else if (verb_ == "GET") {
        ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb_.c_str()) == CURLE_OK &&
             (verb_ != "HEAD" || curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK);
    }
    return ok;
}

bool NetRequest::send(std::string_view header_block, std::span<const std::uint8_t> body) {
    body_.clear();
    read_offset_ = 0;
    // The header bound counts every answer of this send, redirects included.
    easy_.headers().set_bound(limits_.max_bytes);
    easy_.start_request();
    raw_headers_.clear();
    over_bound_ = false;
    failure_ = RequestFailure::none;
    proxy_failure_ = {};
    if (!configure(header_block, body)) {
        failure_ = RequestFailure::other;
        return false;
    }
    const CURLcode result = run_transfer(easy_.get());
    failure_ = request_failure_of(result, over_bound_ || easy_.headers().over_bound());
    proxy_failure_ = easy_.proxy_failure(result);
    if (failure_ == RequestFailure::none && !easy_.headers().answered()) {
        failure_ = RequestFailure::other;
    }
    if (failure_ != RequestFailure::none) {
        body_.clear();
        return false;
    }
    raw_headers_ = Text(easy_.headers().answer().raw);
    raw_headers_ += "\r\n";
    return true;
}

std::size_t NetRequest::read(std::uint8_t* buffer, std::size_t size) {
    const std::size_t count = std::min(size, body_.size() - read_offset_);
    std::copy_n(body_.begin() + static_cast<std::ptrdiff_t>(read_offset_), count, buffer);
    read_offset_ += count;
    return count;
}

Bytes NetRequest::take_body() {
    Bytes rest = std::move(body_);
    body_.clear();
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(read_offset_));
    read_offset_ = 0;
    return rest;
}

bool NetRequest::query_raw_headers(char* buffer, std::size_t& length) const {
    if (raw_headers_.empty() || raw_headers_.size() + 1 > length) {
        length = raw_headers_.empty() ? 0 : raw_headers_.size() + 1;
        return false;
    }
    std::memcpy(buffer, raw_headers_.data(), raw_headers_.size());
    buffer[raw_headers_.size()] = '\0';
    length = raw_headers_.size();
    return true;
}

std::size_t NetRequest::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<NetRequest*>(self);
    const std::size_t length = size * count;
    const std::size_t bound = request->limits_.max_bytes;
    if (bound != 0 && length > bound - request->body_.size()) {
        request->over_bound_ = true;
        return 0; // curl stops the transfer: a write error
    }
    request->body_.insert(request->body_.end(), data, data + length);
    return length;
}

std::unique_ptr<NetSession> net_open(std::string_view agent, std::string_view proxy_list) {
    if (!curl_ready()) {
        return nullptr;
    }
    auto session = std::make_unique<NetSession>();
    // A line end would break the request apart: the agent ends before one.
    session->agent = Text(agent.substr(0, std::min(agent.find_first_of("\r\n"), agent.size())));
    std::size_t start = 0;
    while (start < proxy_list.size()) {
        const std::size_t end = std::min(proxy_list.find_first_of(" ;", start), proxy_list.size());
        take_proxy_entry(*session, proxy_list.substr(start, end - start));
        start = end + 1;
    }
    return session;
}

std::unique_ptr<NetConnection> net_connect(const NetSession& session, std::string_view host,
                                           int port) {
    if (port < 0 || port > 65535) {
        return nullptr;
    }
    auto connection = std::make_unique<NetConnection>();
    connection->session = session;
    connection->host = Text(host);
    connection->port = port;
    return connection;
}

std::unique_ptr<NetRequest> net_open_request(const NetConnection& connection, std::string_view verb,
                                             std::string_view object, std::string_view version,
                                             std::uint32_t flags) {
    long http_version = CURL_HTTP_VERSION_1_1;
    if (version == "HTTP/1.0") {
        http_version = CURL_HTTP_VERSION_1_0;
    } else if (!version.empty() && version != "HTTP/1.1") {
        return nullptr;
    }
    CurlEasy easy = make_curl_easy();
    if (easy == nullptr) {
        return nullptr;
    }
    return std::make_unique<NetRequest>(connection, Text(verb), Text(object), http_version, flags,
                                        std::move(easy));
}

} // namespace quillmoor
