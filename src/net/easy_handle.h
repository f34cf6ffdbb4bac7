// The one owner of a libcurl easy handle: the handle, its error buffer, its header list, the
// options every request of this tool has (request options, limits, TLS, proxy) and the one header
// reader, wired as the handle's header callback.
#pragma once

#include "net/curl_handles.h"
#include "net/header_reader.h"
#include "net/proxy_failure.h"
#include "net/proxy_setting.h"

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor {

// A request that receives less than this many bytes a second for the no-progress time has
// stopped making progress.
inline constexpr long low_speed_bytes_per_second = 1024;

// Puts into line the header as curl takes it: "Name: value", or "Name;" for an empty value
// (curl's form for a header sent empty). False, and line untouched, when the name is empty or
// holds a colon, or either holds a control byte: such a header is not sent.
bool request_header_line(std::string& line, std::string_view name, std::string_view value);

class EasyHandle {
public:
    // Told of each header line after the reader has taken it (a line over the bound too); false
    // ends the transfer (curl reports a write error). The user's own decisions live here.
    using HeaderHook = std::function<bool(HeaderLine line)>;

    // Owns easy (a new handle by default) and reads its answers' headers with a reader of that
    // bound (0: none; see HeaderReader) that keeps the raw block when keep_raw. Not ready() when
    // there is no handle or curl refused the callbacks or the error buffer.
    explicit EasyHandle(CurlEasy easy = make_curl_easy(), std::size_t header_bound = 0,
                        bool keep_raw = false);
    // curl holds this object's address (header data, error buffer): it stays where it is.
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    bool ready() const { return ready_; }
    CURL* get() const { return easy_.get(); }

    void set_header_hook(HeaderHook hook) { hook_ = std::move(hook); }
    // The reader of the current request's answers.
    const HeaderReader& headers() const { return reader_; }
    HeaderReader& headers() { return reader_; }
    // Forgets the last request's answer and error text, before the next request is sent.
    void start_request();

    // The options every request starts with: no signals, redirects followed (at most 10, http and
    // https only), HTTP/1.1, no proxy from the environment, 128 KB reads. False when curl refused
    // one of them: the handle must not be used for a request then.
    bool set_request_options();
    // A connect limit, and a no-progress limit: below low_speed_bytes_per_second for that many
    // whole seconds, the server has as good as stopped sending. False when curl refused one.
    bool set_request_limits(int connect_ms, int no_progress_ms);
    // The certificates a request trusts (set_tls_options): ca_file, or the system's when empty.
    bool set_tls(const std::string& ca_file);
    // The proxy every request goes through (set_proxy_options); kept for proxy_failure.
    bool set_proxy(const ProxySetting& proxy);
    const ProxySetting& proxy() const { return proxy_; }
    // Joins a share (cookies, TLS sessions); null: none.
    bool join_share(CURLSH* share);
    // Owns list and sends it as the request's header lines (an empty list: none).
    bool set_header_list(CurlSlist list);
    // The request's header lines one by one, in curl's form (request_header_line), kept from
    // request to request so that a request allocates nothing once they have grown: clear, add
    // each, then send_request_headers hands them to curl. add_request_header is false, and the
    // header left out, when it cannot be sent.
    void clear_request_headers() { request_count_ = 0; }
    bool add_request_header(std::string_view name, std::string_view value);
    bool send_request_headers();

    // libcurl's own words on why the last request failed; empty when it said none.
    const char* error_text() const { return error_; }
    // What the last request, ended with result, shows of its proxy.
    ProxyFailure proxy_failure(CURLcode result) const;
    // The X509 check's code for the last request (0 when it passed or never ran).
    long verify_result() const;

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);

    CurlEasy easy_;
    bool ready_ = false;
    HeaderReader reader_;
    HeaderHook hook_;
    CurlSlist header_list_;
    std::vector<std::string> request_lines_;
    std::vector<curl_slist> request_nodes_; // point into request_lines_
    std::size_t request_count_ = 0;
    ProxySetting proxy_;
    char error_[CURL_ERROR_SIZE] = {};
};

} // namespace quillmoor
