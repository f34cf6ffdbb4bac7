/*
 * Keeps the catalog, the address signer, the routes built over them and the HTTP transport that
 * calls the routes together in one State. Each public method forwards to the transport or reads
 * the catalog; address_of asks the routes for the same download address a resolve would hand out,
 * with the bound address as authority.
 */
#include "share/share_server.h"

#include "share/http_transport.h"
#include "share/link_book.h"
#include "share/share_routes.h"
#include "share/signed_address.h"

#include <utility>

namespace quillmoor::share {

// The catalog and the signer first: the routes keep references to them, and the transport
// to the routes, so that they go in the reverse order (the loop's thread first).
struct ShareServer::State {
    // An empty address_key is replaced by what address_key({}) returns, and the signer requires an
    // expiry exactly when a link lifetime is set; the options are passed as their RouteOptions and
    // TransportOptions parts.
    State(ShareCatalog c, const ServerOptions& o)
        : catalog(std::move(c)), signer(o.address_key.empty() ? address_key({}) : o.address_key,
                                        o.link_lifetime.count() > 0),
          routes(catalog, signer, static_cast<const RouteOptions&>(o)),
          transport(static_cast<const TransportOptions&>(o), routes) {}

    ShareCatalog catalog;
    AddressSigner signer;
    ShareRoutes routes; // the loop thread's
    HttpTransport transport;
};

ShareServer::ShareServer(ShareCatalog catalog, ServerOptions options)
    : state_(std::make_unique<State>(std::move(catalog), options)) {}

ShareServer::~ShareServer() {
    // Stopping first ends the transport's thread before State and its members are destroyed.
    stop();
}

int ShareServer::start(const std::string& host, int port) {
    return state_->transport.start(host, port);
}

void ShareServer::stop() {
    state_->transport.stop();
}

bool ShareServer::is_running() const {
    return state_->transport.is_running();
}

std::string ShareServer::bound_address() const {
    return state_->transport.bound_address();
}

bool ShareServer::loopback_only() const {
    return state_->transport.loopback_only();
}

const ShareCatalog& ShareServer::catalog() const {
    return state_->catalog;
}

std::string ShareServer::address_of(std::string_view name) const {
    const std::string bound = bound_address();
    if (bound.empty()) {
        return {};
    }
    // A linear scan: the first entry with this name is used, and its address is always an http
    // one.
    for (const auto& [code, entry] : state_->catalog.entries()) {
        if (entry.name == name) {
            return state_->routes.download_address(bound, code);
        }
    }
    return {};
}

} // namespace quillmoor::share
