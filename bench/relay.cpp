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
// One thread, epoll; runs until it is killed.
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

struct Pair {
    Flow up;   // client to origin
    Flow down; // origin to client
    bool dead = false;
};

struct Relay {
    int epoll = -1;
    int listener = -1;
    int origin_port = 0;
    double rate = 0;
    std::int64_t delay_us = 0;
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

    void accept_one() {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(origin_port));
        if (origin < 0 ||
            ::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (origin >= 0) {
                ::close(origin);
            }
            return;
        }
        ::fcntl(origin, F_SETFL, O_NONBLOCK);
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(origin, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto owned = std::make_unique<Pair>();
        Pair* pair = owned.get();
        pair->up.pair = pair;
        pair->up.from = client;
        pair->up.to = origin;
        pair->down.pair = pair;
        pair->down.from = origin;
        pair->down.to = client;
        pair->down.capped = true;
        ++accepted;
        pair->down.slows = slow_every > 0 && accepted % slow_every == 0;
        pair->down.refilled_us = now_us();
        watch(client, &pair->up, true);
        watch(origin, &pair->down, true);
        pairs.emplace(pair, std::move(owned));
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
        if (f.capped) {
            const double r = f.slows && f.passed >= slow_after ? slow_rate : rate;
            f.tokens = std::min(burst_bytes,
                                f.tokens + r * static_cast<double>(now - f.refilled_us) / 1e6);
            f.refilled_us = now;
        }
        while (!f.queue.empty() && f.queue.front().due_us <= now) {
            Chunk& c = f.queue.front();
            std::size_t n = c.data.size() - c.sent;
            if (f.capped) {
                n = std::min(n, static_cast<std::size_t>(std::max(f.tokens, 0.0)));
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
            if (f.capped) {
                f.tokens -= static_cast<double>(put);
            }
            if (c.sent == c.data.size()) {
                f.queue.pop_front();
            } else {
                break;
            }
        }
        if (!f.reading && !f.from_ended && f.queued < queue_limit / 2 && !f.pair->dead) {
            f.reading = true;
            watch(f.from, &f, false);
        }
        if (f.from_ended && f.queue.empty() && !f.to_shut) {
            ::shutdown(f.to, SHUT_WR);
            f.to_shut = true;
        }
        return true;
    }

    void drop(Pair* pair) {
        ::close(pair->up.from);
        ::close(pair->down.from);
        pairs.erase(pair);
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

    void run() {
        std::vector<epoll_event> events(256);
        for (;;) {
            const std::int64_t now = now_us();
            write_stats(now);
            const std::int64_t due = next_due(now);
            // A capped flow with bytes due waits for tokens: look again within a millisecond.
            int timeout =
                due < 0 ? -1 : static_cast<int>(std::min<std::int64_t>((due + 999) / 1000, 1));
            if (!stats_file.empty() && timeout < 0) {
                timeout = 100; // the stats file stays current while nothing moves
            }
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
            std::vector<Pair*> done;
            for (const auto& [p, owned] : pairs) {
                if (!write_flow(p->up, t) || !write_flow(p->down, t)) {
                    p->dead = true;
                }
                const bool finished = p->up.from_ended && p->down.from_ended &&
                                      p->up.queue.empty() && p->down.queue.empty();
                if (p->dead || finished) {
                    done.push_back(p);
                }
            }
            for (Pair* p : done) {
                drop(p);
            }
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
