// The connections of one transfer over several connections: their easy handles, kept from
// request to request so that their connections stay alive, on one multi loop. It sends, stops
// and collects requests; what a request asks for and what its end means are the transfer's.
#pragma once

#include "download/several/transfer_connection.h"
#include "net/multi_loop.h"
#include "net/tls_options.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmoor {

class ConnectionSet {
public:
    // n connections whose bodies go to sink, trusting the certificates of ca_file (the
    // system's when empty); ready() says whether curl could make them all. They share one TLS
    // session cache, and one certificate store lives in their multi handle: a connection opened
    // after the first resumes its session instead of a full handshake.
    // Every connection goes through proxy (default: a direct connection).
    ConnectionSet(int n, const BodySink& sink, int no_progress_ms, const std::string& ca_file = {},
                  const ProxySetting& proxy = {});

    bool ready() const { return ready_; }
    int count() const { return static_cast<int>(connections_.size()); }
    TransferConnection& operator[](int i) { return *connections_[static_cast<std::size_t>(i)]; }
    bool any_busy() const;

    // At most n connections to the server, open or waiting in curl's pool: a server that
    // allows only so many sees no more.
    bool limit(int n);
    // Sends c's request for the bytes [first, end) of url; false when curl refuses it.
    bool send(TransferConnection& c, const std::string& url, const Text& referer,
              std::int64_t first, std::int64_t end);
    // Stops c's request if it runs; stopping one before its answer ends closes its connection.
    void detach(TransferConnection& c);
    void detach_all();

    // Under a speed limit: lets held connections take a chunk each while the limit allows, in
    // turn, starting after the one that was let go last, so that each gets its share. Returns
    // how many are still held.
    int resume_held(const RateLimit& limit, SteadyClock::time_point now);

    // Moves every request on; false when curl cannot.
    bool perform() { return loop_.perform() == CURLM_OK; }
    // The next request that has ended, taken out of the loop, with curl's result.
    std::optional<std::pair<TransferConnection*, CURLcode>> next_done();
    // Lets the wait hook run when due, then waits a little for any connection, at most until
    // until; false on failure. After a request has ended or been stopped it does not wait: the
    // transfer first gives that connection its next request (which else would wait for another
    // connection's bytes, up to the hook's interval: the first request's end left nothing else
    // to wake the loop).
    bool wait(SteadyClock::time_point until = SteadyClock::time_point::max());
    // Where c's last request ended after redirects, when not where it was sent; empty else.
    std::string redirected_to(TransferConnection& c) const;

private:
    TlsSessionShare share_; // outlives the handles that joined it
    MultiLoop loop_;
    std::vector<std::unique_ptr<TransferConnection>> connections_;
    bool ready_ = false;
    int next_turn_ = 0;
    bool ended_since_wait_ = false; // a request ended or was stopped since the last wait
};

} // namespace quillmoor
