// quillmoor-bench-relay LISTEN_PORT ORIGIN_PORT BYTES_PER_SECOND ONE_WAY_DELAY_MS
//                       [SLOW_EVERY SLOW_BYTES_PER_SECOND SLOW_AFTER_BYTES [STATS_FILE]]
//
// A TCP relay on 127.0.0.1 that makes a local server look like a far-away cloud disk: every
// connection it accepts is joined to a new connection to the origin; bytes in both directions
// are held for ONE_WAY_DELAY_MS (so a request and its answer take twice that), and the bytes
// from the origin to each client are capped at BYTES_PER_SECOND per connection. With SLOW_EVERY
// K above 0, every K-th connection accepted (the K-th, the 2K-th, ...) drops to
// SLOW_BYTES_PER_SECOND once it has passed SLOW_AFTER_BYTES to its client (0: slow from the
// start): a slow node or a throttled connection of a cloud disk. STATS_FILE, when given, holds
// the bytes read from the origin so far and the connections accepted, rewritten every 100 ms.
// BYTES_PER_SECOND 0: no cap for each connection.
//
// Environment:
//   QUILLMOOR_RELAY_TOTAL_RATE  bytes per second for all connections together (a link's total
//                               cap, beside the cap of each), shared in turns; unset or 0: none
//   QUILLMOOR_RELAY_SERVE       at most this many connections served at once (a server's limit
//                               for one address); unset or 0: no limit. A connection served
//                               keeps its place until it is closed, however many requests it
//                               carries.
//   QUILLMOOR_RELAY_BEYOND      what the connections beyond that limit get, once their request
//                               is in: "hold" (default) reads it and keeps them open and silent
//                               until a place frees, then serves the one that waited longest;
//                               "refuse" answers 503 Service Unavailable with Connection: close;
//                               "close" closes them without an answer
//   QUILLMOOR_RELAY_SECONDS     the relay ends after this many seconds (default 3600), so that
//                               one left behind never outlives a bench run by long
// At most 512 connections are open at once; one beyond is closed at once.
// One thread, epoll; runs until it is killed or its time is up.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t queue_limit = 256 * 1024; // held per direction before reading stops
constexpr std::size_t read_size = 64 * 1024;
constexpr double burst_bytes = 16 * 1024;
constexpr std::size_t most_open = 512;              // fds: two for each connection served
constexpr std::int64_t refused_linger_us = 5000000; // a refused client that never closes
constexpr char refusal[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 20\r\nConnection: close\r\n\r\n"
                           "Service Unavailable\n";

enum class Beyond { hold, refuse, close };
enum class Kind { served, held, refused };

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Chunk {
    std::int64_t due_us;
    std::string data;
    std::size_t sent = 0;
};

struct Pair;

// One direction: bytes read from `from`, held, then written to `to`.
struct Flow {
    Pair* pair = nullptr;
    int from = -1;
    int to = -1;
    bool capped = false;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool from_ended = false;
    bool to_shut = false;
    bool reading = true;
    double tokens = burst_bytes;
    std::int64_t refilled_us = 0;
    bool slows = false;       // drops to the slow rate after slow_after bytes
    std::uint64_t passed = 0; // bytes written to `to`
};

// A client's connection and, once it is served, its connection to the origin. A held one has
// no origin yet (up.to and down.from are -1): its request waits in up's queue. A refused one
// never gets an origin: its answer comes from the relay.
struct Pair {
    Flow up;   // client to origin
    Flow down; // origin to client
    Kind kind = Kind::served;
    bool dead = false;
    std::int64_t accepted_us = 0;
    std::int64_t drop_at_us = 0; // refused: closed then at the latest (0: not yet answered)
};

struct Relay {
    int epoll = -1;
    int listener = -1;
    int origin_port = 0;
    double rate = 0;
    std::int64_t delay_us = 0;
    double total_rate = 0; // 0: no total cap
    double total_tokens = 0;
    double total_burst = burst_bytes;
    std::int64_t total_refilled_us = 0;
    std::size_t turn = 0;        // which connection writes first in this pass
    std::size_t serve_limit = 0; // 0: every connection is served
    Beyond beyond = Beyond::hold;
    std::size_t served = 0;
    std::int64_t ends_us = 0;
    long slow_every = 0;
    double slow_rate = 0;
    std::uint64_t slow_after = 0;
    long accepted = 0;
    std::uint64_t from_origin = 0;
    std::string stats_file;
    std::int64_t stats_written_us = 0;
    std::uint64_t stats_written = ~0ull;
    long accepted_written = -1;
    std::unordered_map<Pair*, std::unique_ptr<Pair>> pairs;

    void watch(int fd, Flow* reader, bool add) {
        epoll_event ev{};
        ev.events = reader->reading ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
        ev.data.ptr = reader;
        epoll_ctl(epoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
    }

    // A new connection to the origin, or -1.
    int connect_origin() const {
        const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (origin < 0) {
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(origin_port));
        if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(origin);
            return -1;
        }
        ::fcntl(origin, F_SETFL, O_NONBLOCK);
        const int one = 1;
        ::setsockopt(origin, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return origin;
    }

    // Joins the pair's client to a new origin connection; false when the origin is not there.
    bool serve(Pair* pair) {
        const int origin = connect_origin();
        if (origin < 0) {
            return false;
        }
        pair->kind = Kind::served;
        pair->up.to = origin;
        pair->down.from = origin;
        pair->down.refilled_us = now_us();
        watch(origin, &pair->down, true);
        ++served;
        return true;
    }

    void accept_one() {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        if (pairs.size() >= most_open) {
            ::close(client);
            return;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto owned = std::make_unique<Pair>();
        Pair* pair = owned.get();
        pair->accepted_us = now_us();
        pair->up.pair = pair;
        pair->up.from = client;
        pair->down.pair = pair;
        pair->down.to = client;
        pair->down.capped = true;
        ++accepted;
        pair->down.slows = slow_every > 0 && accepted % slow_every == 0;
        if (serve_limit == 0 || served < serve_limit) {
            if (!serve(pair)) {
                ::close(client);
                return;
            }
        } else {
            pair->kind = beyond == Beyond::hold ? Kind::held : Kind::refused;
        }
        watch(client, &pair->up, true);
        pairs.emplace(pair, std::move(owned));
    }

    // A refused client's request is in: after a round trip it gets the 503 (or, with "close",
    // its connection closed) and the rest of what it sends is read and dropped.
    void refuse(Pair& p, std::int64_t now) {
        if (p.drop_at_us != 0) {
            return;
        }
        if (beyond == Beyond::close) {
            p.drop_at_us = now + 2 * delay_us;
            return;
        }
        p.drop_at_us = now + 2 * delay_us + refused_linger_us;
        p.down.capped = false;
        p.down.queue.push_back({now + 2 * delay_us, refusal});
        p.down.queued += sizeof refusal - 1;
        p.down.from_ended = true; // shut once the answer is written
    }

    void read_flow(Flow& f) {
        if (f.from_ended || f.queued >= queue_limit) {
            return;
        }
        std::string data(read_size, '\0');
        const ssize_t n = ::recv(f.from, data.data(), data.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            f.from_ended = true;
            f.reading = false;
            epoll_ctl(epoll, EPOLL_CTL_DEL, f.from, nullptr); // no more events from it
            return;
        }
        if (n < 0) {
            return;
        }
        data.resize(static_cast<std::size_t>(n));
        if (f.pair->kind == Kind::refused) {
            refuse(*f.pair, now_us());
            return;
        }
        if (f.capped) {
            from_origin += data.size();
        }
        f.queued += data.size();
        f.queue.push_back({now_us() + delay_us, std::move(data)});
        if (f.queued >= queue_limit && f.reading) {
            f.reading = false;
            watch(f.from, &f, false);
        }
    }

    // Writes what is due; false when the other side is gone.
    bool write_flow(Flow& f, std::int64_t now) {
        if (f.to < 0) {
            return true; // held: nowhere to write yet
        }
        const double r = f.slows && f.passed >= slow_after ? slow_rate : rate;
        const bool own_cap = f.capped && r > 0;
        const bool total_cap = f.capped && total_rate > 0;
        if (own_cap) {
            f.tokens = std::min(burst_bytes,
                                f.tokens + r * static_cast<double>(now - f.refilled_us) / 1e6);
            f.refilled_us = now;
        }
        while (!f.queue.empty() && f.queue.front().due_us <= now) {
            Chunk& c = f.queue.front();
            std::size_t n = c.data.size() - c.sent;
            if (own_cap) {
                n = std::min(n, static_cast<std::size_t>(std::max(f.tokens, 0.0)));
            }
            if (total_cap) {
                n = std::min(n, static_cast<std::size_t>(std::max(total_tokens, 0.0)));
            }
            if (f.capped) {
                if (f.slows && f.passed < slow_after) {
                    n = std::min(n, static_cast<std::size_t>(slow_after - f.passed));
                }
            }
            if (n == 0) {
                break;
            }
            const ssize_t put = ::send(f.to, c.data.data() + c.sent, n, MSG_NOSIGNAL);
            if (put < 0) {
                return errno == EAGAIN || errno == EINTR;
            }
            c.sent += static_cast<std::size_t>(put);
            f.passed += static_cast<std::size_t>(put);
            f.queued -= static_cast<std::size_t>(put);
            if (own_cap) {
                f.tokens -= static_cast<double>(put);
            }
            if (total_cap) {
                total_tokens -= static_cast<double>(put);
            }
            if (c.sent == c.data.size()) {
                f.queue.pop_front();
            } else {
                break;
            }
        }
        if (!f.reading && !f.from_ended && f.queued < queue_limit / 2 && !f.pair->dead &&
            f.from >= 0) {
            f.reading = true;
            watch(f.from, &f, false);
        }
        if (f.from_ended && f.queue.empty() && !f.to_shut && f.to >= 0) {
            ::shutdown(f.to, SHUT_WR);
            f.to_shut = true;
        }
        return true;
    }

    void drop(Pair* pair) {
        ::close(pair->up.from);
        if (pair->down.from >= 0) {
            ::close(pair->down.from);
        }
        if (pair->kind == Kind::served) {
            --served;
        }
        pairs.erase(pair);
    }

    // Serves the held connections that waited longest while places are free.
    void serve_held() {
        while (serve_limit != 0 && served < serve_limit) {
            Pair* oldest = nullptr;
            for (const auto& [p, owned] : pairs) {
                if (p->kind == Kind::held && !p->dead &&
                    (oldest == nullptr || p->accepted_us < oldest->accepted_us)) {
                    oldest = p;
                }
            }
            if (oldest == nullptr) {
                return;
            }
            if (!serve(oldest)) {
                oldest->dead = true; // the origin is gone: drop it with the others
                return;
            }
        }
    }

    // Microseconds until the next chunk is due (0: now); -1 when nothing waits.
    std::int64_t next_due(std::int64_t now) const {
        std::int64_t best = -1;
        for (const auto& [p, owned] : pairs) {
            for (const Flow* f : {&p->up, &p->down}) {
                if (!f->queue.empty()) {
                    const std::int64_t wait =
                        std::max<std::int64_t>(f->queue.front().due_us - now, 0);
                    if (best < 0 || wait < best) {
                        best = wait;
                    }
                }
            }
        }
        return best;
    }

    void write_stats(std::int64_t now) {
        if (stats_file.empty() || now - stats_written_us < 100000 ||
            (from_origin == stats_written && accepted == accepted_written)) {
            return;
        }
        stats_written_us = now;
        stats_written = from_origin;
        accepted_written = accepted;
        const std::string temp = stats_file + ".new";
        if (FILE* out = std::fopen(temp.c_str(), "w")) {
            std::fprintf(out, "%llu %ld\n", static_cast<unsigned long long>(from_origin), accepted);
            std::fclose(out);
            std::rename(temp.c_str(), stats_file.c_str());
        }
    }

    void refill_total(std::int64_t now) {
        if (total_rate <= 0) {
            return;
        }
        total_tokens = std::min(
            total_burst,
            total_tokens + total_rate * static_cast<double>(now - total_refilled_us) / 1e6);
        total_refilled_us = now;
    }

    void run() {
        std::vector<epoll_event> events(256);
        std::vector<Pair*> order;
        total_refilled_us = now_us();
        for (;;) {
            const std::int64_t now = now_us();
            if (now >= ends_us) {
                return;
            }
            write_stats(now);
            // Bytes waiting (for their time or for tokens): look again within a millisecond,
            // never at once, so that waiting for tokens does not spin a core. Otherwise 100 ms,
            // for the stats file, the refused connections' deadlines and the relay's own end.
            const int timeout = next_due(now) < 0 ? 100 : 1;
            const int n =
                epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.ptr == nullptr) {
                    accept_one();
                    continue;
                }
                auto* f = static_cast<Flow*>(events[i].data.ptr);
                if (!f->pair->dead) {
                    read_flow(*f);
                }
            }
            const std::int64_t t = now_us();
            refill_total(t);
            // Each pass another connection writes first, so that a total cap is shared.
            order.clear();
            for (const auto& [p, owned] : pairs) {
                order.push_back(p);
            }
            std::vector<Pair*> done;
            for (std::size_t i = 0; i < order.size(); ++i) {
                Pair* p = order[(i + turn) % order.size()];
                if (!write_flow(p->up, t) || !write_flow(p->down, t)) {
                    p->dead = true;
                }
                const bool finished = p->up.from_ended && p->down.from_ended &&
                                      p->up.queue.empty() && p->down.queue.empty();
                // A held client that goes away; a refused one once it closed after its answer (or
                // before its request), or at its deadline.
                const bool gone =
                    (p->kind == Kind::held && p->up.from_ended) ||
                    (p->kind == Kind::refused && ((p->up.from_ended && p->down.queue.empty()) ||
                                                  (p->drop_at_us != 0 && t >= p->drop_at_us)));
                if (p->dead || finished || gone) {
                    done.push_back(p);
                }
            }
            ++turn;
            for (Pair* p : done) {
                drop(p);
            }
            serve_held();
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 8 && argc != 9) {
        std::fputs("usage: quillmoor-bench-relay LISTEN_PORT ORIGIN_PORT BYTES_PER_SECOND "
                   "ONE_WAY_DELAY_MS [SLOW_EVERY SLOW_BYTES_PER_SECOND SLOW_AFTER_BYTES "
                   "[STATS_FILE]]\n",
                   stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Relay relay;
    relay.origin_port = std::atoi(argv[2]);
    relay.rate = std::atof(argv[3]);
    relay.delay_us = static_cast<std::int64_t>(std::atof(argv[4]) * 1000);
    if (argc >= 8) {
        relay.slow_every = std::atol(argv[5]);
        relay.slow_rate = std::atof(argv[6]);
        relay.slow_after = std::strtoull(argv[7], nullptr, 10);
    }
    if (argc == 9) {
        relay.stats_file = argv[8];
    }
    const auto number = [](const char* name, double fallback) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? std::atof(value) : fallback;
    };
    relay.total_rate = number("QUILLMOOR_RELAY_TOTAL_RATE", 0);
    // A burst of 4 ms of the total (16 KiB at least): a pass comes about every millisecond.
    relay.total_burst = std::max(burst_bytes, relay.total_rate * 0.004);
    relay.total_tokens = relay.total_burst;
    relay.serve_limit = static_cast<std::size_t>(std::max(number("QUILLMOOR_RELAY_SERVE", 0), 0.0));
    const char* beyond = std::getenv("QUILLMOOR_RELAY_BEYOND");
    const std::string beyond_text = beyond != nullptr ? beyond : "hold";
    if (beyond_text == "refuse") {
        relay.beyond = Beyond::refuse;
    } else if (beyond_text == "close") {
        relay.beyond = Beyond::close;
    } else if (beyond_text != "hold" && !beyond_text.empty()) {
        std::fputs("quillmoor-bench-relay: QUILLMOOR_RELAY_BEYOND is hold, refuse or close\n",
                   stderr);
        return 2;
    }
    relay.ends_us =
        now_us() + static_cast<std::int64_t>(number("QUILLMOOR_RELAY_SECONDS", 3600) * 1e6);
    relay.epoll = epoll_create1(EPOLL_CLOEXEC);
    relay.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(relay.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    if (::bind(relay.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(relay.listener, 256) != 0) {
        std::perror("quillmoor-bench-relay: listen");
        return 1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(relay.epoll, EPOLL_CTL_ADD, relay.listener, &ev);
    relay.run();
}
