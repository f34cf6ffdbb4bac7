// A cloud disk in small, on 127.0.0.1: a resolver that answers every resolve of any share link
// with a fresh address of one file, and a range server that serves it, where an address serves a
// given number of requests and answers 403 to every later one (as signed addresses expire).
#pragma once

#include "range_server.h"
#include "raw_http_server.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor::testing {

struct ExpiringShareOptions {
    int requests_per_address = 0; // 0: addresses never expire
    // What resolve number n (from 0) says of the file; by default its own size and MD5.
    std::function<void(int n, std::string& size, std::string& md5)> describe;
    // Faults besides expiry (another version after K blocks, no stated total), asked for the
    // requests on addresses that still serve.
    std::function<RangeFault(const RangeRequest&)> fault;
    // From resolve number hang_from on (from 0), the resolver takes the request and never
    // answers (until the client leaves); -1: it always answers.
    int hang_from = -1;
};

class ExpiringShare {
public:
    static constexpr const char* link = "https://pan.example/s/1expiring";
    static constexpr const char* name = "expiring.bin";

    explicit ExpiringShare(std::string content, ExpiringShareOptions options = {});
    ExpiringShare(const ExpiringShare&) = delete;
    ExpiringShare& operator=(const ExpiringShare&) = delete;
    ~ExpiringShare();

    // "127.0.0.1:PORT" of the resolver.
    std::string resolver_host() const;
    // The address a new resolve would hand out.
    std::string fresh_address();
    int resolves() const { return resolves_; }
    int refused() const { return refused_; } // requests answered 403
    const std::string& content() const { return content_; }
    const std::string& md5() const { return md5_; }
    RangeServer& files() { return *files_; }

private:
    RangeFault judge(const RangeRequest& request);

    std::string content_;
    std::string md5_;
    ExpiringShareOptions options_;
    std::mutex mutex_;
    std::map<int, int> served_; // requests per address number
    int next_address_ = 0;
    std::atomic<int> resolves_{0};
    std::atomic<int> refused_{0};
    std::unique_ptr<RangeServer> files_;
    std::unique_ptr<RawHttpServer> resolver_;
};

} // namespace quillmoor::testing
