// The transport's state, shared by its two sources: http_transport.cpp (the loop: accepting,
// events, time-outs, start and stop) and http_exchange.cpp (one connection's requests and
// answers: reading heads, writing answers, sendfile, linger).
#pragma once

#include "base/file_descriptor.h"
#include "share/http_transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

namespace quillmoor::share {

using TransportClock = std::chrono::steady_clock;

// After an answer that ends its connection, what the client still sends is read and dropped
// this long, so that the answer reaches it before the connection closes (a close with unread
// bytes would reset the connection and could lose the answer).
inline constexpr auto linger_limit = std::chrono::seconds(2);
inline constexpr std::size_t linger_bytes = 256 * 1024;

enum class Phase { head, waiting, sending, lingering, closed };

// One client connection.
struct Connection {
    FileDescriptor fd;
    Peer peer;              // for the per-address limit; and the client unless a proxy names one
    bool via_proxy = false; // a trusted proxy: its requests name their client
    Phase phase = Phase::head;
    TransportClock::time_point since;  // of the current phase
    TransportClock::time_point active; // the last byte moved
    std::string in;                    // read, not yet taken as a head
    std::size_t scanned = 0;           // of in, searched for the head's end
    // The answer going out.
    std::string out;
    std::size_t out_sent = 0;
    FileDescriptor file;
    off_t file_at = 0;
    off_t file_end = 0;
    std::string file_name;
    bool keep_alive = false;
    // The request being answered; one that waits (phase waiting) is asked again until then.
    Request request;
    TransportClock::time_point wait_deadline;
    std::size_t dropped = 0; // bytes read while lingering
    std::uint32_t events = 0;
};

struct HttpTransport::State {
    State(TransportOptions o, Routes& r) : options(std::move(o)), routes(r) {}

    TransportOptions options;
    Routes& routes;
    std::string bound; // host:port, numeric
    bool loopback = false;
    FileDescriptor listener;
    FileDescriptor epoll;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Touched by the loop thread only.
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    std::unordered_map<std::string, unsigned> per_client;
    std::vector<int> graveyard; // closed this round
    std::size_t open = 0;       // connections not closed
    std::optional<TransportClock::time_point> limit_logged;
    std::optional<TransportClock::time_point> accept_paused; // out of descriptors: a pause
    std::size_t crowd = 0; // the most connections since the last trim
    TransportClock::time_point last_round{};

    // http_transport.cpp
    void run();
    void accept_all();
    void make_room(const Connection& arrived);
    void on_event(Connection& c, std::uint32_t events);
    void housekeeping(bool final);
    void close(Connection& c);
    void bury();
    // Sets the events a connection is watched for; a connection epoll refuses is closed.
    void watch(Connection& c, std::uint32_t events);

    // http_exchange.cpp
    void read_some(Connection& c);
    void take_heads(Connection& c);
    void act_on(Connection& c, const RequestHead& head);
    // Hands the connection's request to the routes (again, when waited) and answers or waits.
    void route(Connection& c, bool waited);
    void answer(Connection& c, HttpAnswer answer);
    void write_some(Connection& c);
    void finish_answer(Connection& c);
};

} // namespace quillmoor::share
