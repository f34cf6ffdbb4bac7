// Where a transfer's requests go: the address it began with until a request's redirects end
// somewhere else; from then on that address directly, until it refuses.
#pragma once

#include "download/several/connection_set.h"
#include "download/several/transfer_connection.h"
#include "net/url_encoding.h"
#include "text/text.h"

#include <string>

namespace quillmoor {

class TransferAddress {
public:
    explicit TransferAddress(const Text& url) : url_(encode_unsafe_url_bytes(url)) {}

    // The address for c's next request; c notes whether it is one redirects ended at.
    const std::string& for_request(TransferConnection& c) const {
        c.sent_to_redirect_target = !direct_.empty();
        return c.sent_to_redirect_target ? direct_ : url_;
    }
    // c's answer was used: where its redirects ended is asked directly from now on.
    void learn(TransferConnection& c, const ConnectionSet& connections) {
        if (const std::string to = connections.redirected_to(c);
            !c.sent_to_redirect_target && !to.empty()) {
            direct_ = to;
        }
    }
    // refused refuses: when it is where redirects ended, the first address is asked again (an
    // address learned since, from a new redirect, is kept).
    void refused(const std::string& refused) {
        if (refused == direct_) {
            direct_.clear();
        }
    }

private:
    const std::string url_; // the address the transfer began with
    std::string direct_;    // where redirects of this transfer ended; empty: none learned
};

} // namespace quillmoor
