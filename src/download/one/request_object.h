// The request object the downloader sends its range requests through: one object and one
// connection serve every block of every transfer. A failed call has no effect and reads as
// 0 or empty; nothing throws.
#pragma once

#include "download/common/routines.h"
#include "download/common/transfer_failure.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillmoor {

class RequestObject {
public:
    virtual ~RequestObject() = default;

    // Prepares a new request on the same object; async is always true for the downloader.
    virtual void open(std::string_view method, std::string_view url, bool async) = 0;
    virtual void setRequestHeader(std::string_view name, std::string_view value) = 0;
    // Starts the request and returns at once.
    virtual void send() = 0;
    // 4 once the answer is complete.
    virtual int readyState() = 0;
    // Waits at most ms milliseconds for the answer; returns whether it is complete.
    virtual bool waitForResponse(int ms) = 0;
    // Drops the request in flight.
    virtual void abort() = 0;
    virtual int status() = 0;
    virtual Text statusText() = 0;
    // The body of the last answer; valid until the next open.
    virtual const Bytes& responseBody() = 0;
    // The value of a header of the last answer; empty when it has none.
    virtual Text getResponseHeader(std::string_view name) = 0;

    // The object's own limits, besides any the caller keeps: how long making a connection may
    // take, and how long a request may go without receiving a byte. A request that runs into
    // either ends complete with status 0, and timedOut() says so.
    virtual void setTimeouts(int connect_ms, int no_progress_ms) {
        (void)connect_ms;
        (void)no_progress_ms;
    }
    // The certificates an HTTPS server must be signed by (a PEM file); empty: the system's.
    virtual void setCaFile(const std::string& path) { (void)path; }
    // The proxy every request goes through (default: a direct connection).
    virtual void setProxy(const ProxySetting& proxy) { (void)proxy; }
    // Whether the last request ended on one of those limits.
    virtual bool timedOut() { return false; }
    // Why the last request got no answer (status 0); none when it got one or the object cannot
    // tell.
    virtual TransferFailure failureReason() { return {}; }
};

// The real object, over libcurl.
std::shared_ptr<RequestObject> create_request_object();

} // namespace quillmoor
