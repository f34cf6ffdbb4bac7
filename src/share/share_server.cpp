#include "share/share_server.h"

#include "share/byte_ranges.h"
#include "share/inside_folder.h"
#include "share/link_book.h"
#include "share/share_answer.h"
#include "share/share_link.h"
#include "share/signed_address.h"

#include <microhttpd.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_map>
#include <vector>

#include <csignal>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

using Clock = std::chrono::steady_clock;

// One request, from its request line to its end.
struct Request {
    std::string target;         // the request target exactly as sent
    bool head_done = false;     // the handler has seen the whole head
    bool waiting = false;       // suspended until the file's MD5 is known
    Clock::time_point deadline; // of the wait
};

// One connection, for the time limit of its request heads and the connection limit.
struct Connection {
    int fd = -1;
    bool in_head = true; // between the previous answer (or the connect) and a complete head
    bool closing = false;
    Clock::time_point since;
    // The file being sent (owned by the answer) and where the answer ends in it; -1: none.
    int file_fd = -1;
    std::uint64_t file_end = 0;
    std::string file_name;
};

// The origin-form of a request target: an absolute-form "http://host/path?query" gives
// "/path?query".
std::string_view origin_form(std::string_view target) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size()) {
            bool same = true;
            for (std::size_t i = 0; i < scheme.size(); ++i) {
                const char c = target[i];
                same = same && (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == scheme[i];
            }
            if (same) {
                const std::string_view rest = target.substr(scheme.size());
                const std::size_t path = rest.find_first_of("/?");
                if (path == std::string_view::npos) {
                    return "/";
                }
                return rest.substr(path);
            }
        }
    }
    return target;
}

// What the request head breaks of HTTP/1.1's framing rules: 0 when nothing, else the status
// to answer (400) before the connection is closed. A Content-Length given twice with
// different values or not a plain number, HTTP/1.1 without exactly one Host, and a header
// value holding CR, LF or NUL would let two parties read one byte stream differently.
// libmicrohttpd 0.9.75 refuses a NUL in a header name itself (400, closed), but cuts a value
// at its first NUL and hands on only the part before it (its size included), so a NUL in a
// value cannot be seen here; the check stands for libraries that hand the whole value on.
struct HeadFacts {
    int hosts = 0;
    int lengths = 0;
    std::string length;
    bool bad_length = false;
    bool bad_value = false;
};

std::string_view framing_fault(MHD_Connection* c, std::string_view version) {
    HeadFacts facts;
    auto* each = +[](void* cls, MHD_ValueKind, const char* key, std::size_t key_size,
                     const char* value, std::size_t value_size) -> MHD_Result {
        auto& f = *static_cast<HeadFacts*>(cls);
        const std::string_view name(key, key_size);
        const std::string_view text(value == nullptr ? "" : value,
                                    value == nullptr ? 0 : value_size);
        const auto named = [&name](std::string_view wanted) {
            if (name.size() != wanted.size()) {
                return false;
            }
            for (std::size_t i = 0; i < name.size(); ++i) {
                const char a =
                    name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
                if (a != wanted[i]) {
                    return false;
                }
            }
            return true;
        };
        if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            f.bad_value = true;
        }
        if (named("host")) {
            ++f.hosts;
        }
        if (named("content-length")) {
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string_view::npos;
            if (!digits || (f.lengths > 0 && text != f.length)) {
                f.bad_length = true;
            }
            f.length = std::string(text);
            ++f.lengths;
        }
        return MHD_YES;
    };
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, each, &facts);
    if (facts.bad_value) {
        return "a header value holds CR, LF or NUL";
    }
    if (facts.bad_length) {
        return "Content-Length is not one plain number";
    }
    if (facts.hosts > 1 || (facts.hosts == 0 && version == MHD_HTTP_VERSION_1_1)) {
        return "HTTP/1.1 needs exactly one Host header";
    }
    return {};
}

struct DaemonStop {
    void operator()(MHD_Daemon* d) const { MHD_stop_daemon(d); }
};

// A listening TCP socket on host:port; an empty owner when none can be made.
FileDescriptor listen_on(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) !=
        0) {
        return {};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        FileDescriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            continue;
        }
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd.get(), 1024) == 0) {
            return fd;
        }
    }
    return {};
}

int bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return -1;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return -1;
}

std::optional<std::string_view> header(MHD_Connection* c, const char* name) {
    const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string_view(value);
}

// The request's Host header when it is a plain host[:port], else the bound address.
std::string authority_of(MHD_Connection* c, const std::string& bound) {
    const auto host = header(c, MHD_HTTP_HEADER_HOST);
    if (!host || host->empty()) {
        return bound;
    }
    for (const char ch : *host) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == ':' ||
                           ch == '[' || ch == ']';
        if (!plain) {
            return bound;
        }
    }
    return std::string(*host);
}

MHD_Result send_text(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     bool close = false) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (close) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const MHD_Result queued = MHD_queue_response(c, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result send_error(MHD_Connection* c, unsigned status, std::string_view message,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return send_text(c, status, "{\"error\": \"" + std::string(message) + "\"}", "application/json",
                     headers);
}

} // namespace

struct ShareServer::State {
    State(ShareCatalog c, ServerOptions o)
        : catalog(std::move(c)), options(o),
          signer(options.address_key.empty() ? address_key({}) : options.address_key) {}

    ShareCatalog catalog;
    ServerOptions options;
    AddressSigner signer;
    std::optional<Clock::time_point> limit_logged; // when the connection limit was last logged
    std::string bound;                             // host:port
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Touched by the loop thread only (every callback runs on it).
    std::unordered_map<MHD_Connection*, Connection> connections;
    std::unordered_map<MHD_Connection*, Request*> waiting;

    MHD_Result handle(MHD_Connection* c, const char* method, const char* version,
                      std::size_t& upload_size, Request& request);
    MHD_Result resolve(MHD_Connection* c, Request& request);
    MHD_Result serve_file(MHD_Connection* c, std::string_view target);
    std::string download_address(const std::string& authority, std::string_view code) const;
    void make_room(MHD_Connection* arrived);
    void run();
    void housekeeping(bool final);
};

MHD_Result ShareServer::State::handle(MHD_Connection* c, const char* method, const char* version,
                                      std::size_t& upload_size, Request& request) {
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!request.head_done) {
        request.head_done = true;
        const auto it = connections.find(c);
        if (it != connections.end()) {
            it->second.in_head = false;
        }
        const std::string_view fault = framing_fault(c, version == nullptr ? "" : version);
        if (!fault.empty()) {
            return send_text(c, MHD_HTTP_BAD_REQUEST, "{\"error\": \"" + std::string(fault) + "\"}",
                             "application/json", {}, true);
        }
        // Another method is refused at once, without reading its body (MHD then closes the
        // connection). GET and HEAD are answered on the next call, after the (empty) body, so
        // that the connection stays open for the next request.
        if (!get && !head) {
            return send_error(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD",
                              {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
        }
        // Nor is a body read for GET or HEAD: one that announces a body is refused, so that no
        // client holds a connection by sending one without end.
        const auto length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if ((length && *length != "0") || header(c, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
            return send_error(c, MHD_HTTP_CONTENT_TOO_LARGE, "a request body is not accepted");
        }
        return MHD_YES;
    }
    if (upload_size != 0) {
        upload_size = 0; // not announced, so not expected; dropped
        return MHD_YES;
    }
    const std::string_view target = origin_form(request.target);
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/baidu/") {
        return resolve(c, request);
    }
    if (path.substr(0, 3) == "/d/") {
        return serve_file(c, target);
    }
    return send_error(c, MHD_HTTP_NOT_FOUND, "no such file");
}

std::string ShareServer::State::download_address(const std::string& authority,
                                                 std::string_view code) const {
    std::int64_t expires = 0;
    if (options.link_lifetime.count() > 0) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        expires = (now + options.link_lifetime).count();
    }
    return "http://" + authority + signer.path_for(code, expires);
}

MHD_Result ShareServer::State::resolve(MHD_Connection* c, Request& request) {
    const LinkRequest asked = request_of_link(link_of_target(origin_form(request.target)));
    ShareEntry entry;
    const auto found = asked.code.empty() ? ShareCatalog::Lookup::unknown
                                          : catalog.lookup(asked.code, entry, !request.waiting);
    if (found == ShareCatalog::Lookup::unknown) {
        return send_error(c, MHD_HTTP_NOT_FOUND, "unknown share link");
    }
    // The pass code is checked before anything about the file is told or waited for.
    if (found != ShareCatalog::Lookup::listing && !entry.pass.empty() &&
        (asked.pass.size() != entry.pass.size() ||
         CRYPTO_memcmp(asked.pass.data(), entry.pass.data(), entry.pass.size()) != 0)) {
        return send_error(c, MHD_HTTP_FORBIDDEN,
                          asked.pass.empty() ? "this link needs its pass code" : "wrong pass code");
    }
    if (found == ShareCatalog::Lookup::hashing || found == ShareCatalog::Lookup::listing) {
        if (!request.waiting) {
            // Suspended until the MD5 is known or the wait is over (see housekeeping).
            request.waiting = true;
            request.deadline = Clock::now() + options.md5_wait;
            waiting[c] = &request;
            MHD_suspend_connection(c);
            return MHD_YES;
        }
        return send_error(c, MHD_HTTP_SERVICE_UNAVAILABLE, "MD5 not known yet, try again",
                          {{MHD_HTTP_HEADER_RETRY_AFTER, "5"}});
    }
    const std::string download = download_address(authority_of(c, bound), entry.code);
    return send_text(c, MHD_HTTP_OK, share_answer(entry, download), "application/json");
}

MHD_Result ShareServer::State::serve_file(MHD_Connection* c, std::string_view target) {
    std::string code;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto check = signer.check(target, now.count(), code);
    if (check != AddressSigner::Check::valid) {
        const std::string text =
            check == AddressSigner::Check::expired
                ? "This download address has expired; resolve the link again.\n"
                : "This download address is not valid.\n";
        return send_text(c, MHD_HTTP_FORBIDDEN, text, "text/plain; charset=utf-8");
    }
    const auto entry = catalog.find(code);
    FileFacts facts;
    FileDescriptor fd;
    if (entry) {
        fd = open_inside(catalog.real_folder(), entry->path, facts);
    }
    if (!fd) {
        return send_error(c, MHD_HTTP_NOT_FOUND, "no such file");
    }
    const FileValidators validators = validators_of(facts.size, facts.mtime_ns, facts.inode);
    const RangeAnswer range =
        answer_range(header(c, MHD_HTTP_HEADER_RANGE), header(c, MHD_HTTP_HEADER_IF_RANGE),
                     facts.size, validators);
    const std::string total = std::to_string(facts.size);
    std::vector<std::pair<std::string, std::string>> headers = {
        {MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes"},
        {MHD_HTTP_HEADER_ETAG, validators.etag},
        {MHD_HTTP_HEADER_LAST_MODIFIED, validators.last_modified}};
    if (range.status == 416) {
        headers.emplace_back(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + total);
        return send_text(c, MHD_HTTP_RANGE_NOT_SATISFIABLE, "", "application/octet-stream",
                         headers);
    }
    std::uint64_t first = 0;
    std::uint64_t count = facts.size;
    if (range.status == 206) {
        first = range.first;
        count = range.last - range.first + 1;
        headers.emplace_back(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(range.last) + "/" +
                                                                total);
    }
    // For HEAD, MHD announces the response's length and sends no body.
    MHD_Response* response =
        count == 0 ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                   : MHD_create_response_from_fd_at_offset64(count, fd.get(), first);
    const int sent_fd = fd.get();
    if (response != nullptr && count > 0) {
        fd.release(); // the response closes it
    }
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued = MHD_queue_response(
        c, range.status == 206 ? MHD_HTTP_PARTIAL_CONTENT : MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    const auto it = connections.find(c);
    if (queued == MHD_YES && count > 0 && it != connections.end()) {
        it->second.file_fd = sent_fd;
        it->second.file_end = first + count;
        it->second.file_name = entry->name;
    }
    return queued;
}

// Runs on the loop thread between two rounds of the event loop: closes connections whose
// request head took too long, and wakes resolves whose MD5 is known or whose wait is over.
void ShareServer::State::housekeeping(bool final) {
    const auto now = Clock::now();
    for (auto& [connection, info] : connections) {
        if (info.in_head && !info.closing && now - info.since > options.head_limit) {
            info.closing = true;
            ::shutdown(info.fd, SHUT_RDWR); // the loop then sees the end and closes it
        }
        // A file that shrank below the end of its answer cannot complete it: the client would
        // wait for bytes that never come, so the connection is closed now.
        struct stat facts {};
        if (info.file_fd >= 0 && !info.closing && ::fstat(info.file_fd, &facts) == 0 &&
            std::uint64_t(facts.st_size) < info.file_end) {
            std::fprintf(stderr,
                         "quillmoor-share: %s shrank while being sent; its connection is closed\n",
                         printable_name(info.file_name).c_str());
            info.closing = true;
            info.file_fd = -1;
            ::shutdown(info.fd, SHUT_RDWR);
        }
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
        Request& request = *it->second;
        ShareEntry entry;
        const std::string code = request_of_link(link_of_target(origin_form(request.target))).code;
        const auto found = catalog.lookup(code, entry, false);
        if (final || now >= request.deadline ||
            (found != ShareCatalog::Lookup::hashing && found != ShareCatalog::Lookup::listing)) {
            MHD_resume_connection(it->first);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
}

// Called for each new connection: at the limit, the connection that has waited longest for its
// next request head makes room (the new one when none waits), so that clients holding
// connections idle cannot lock others out.
void ShareServer::State::make_room(MHD_Connection* arrived) {
    std::size_t open = 0;
    Connection* oldest = nullptr;
    for (auto& [connection, info] : connections) {
        if (info.closing) {
            continue;
        }
        ++open;
        if (connection != arrived && info.in_head &&
            (oldest == nullptr || info.since < oldest->since)) {
            oldest = &info;
        }
    }
    if (open <= options.connection_limit) {
        return;
    }
    const auto now = Clock::now();
    if (!limit_logged || now - *limit_logged > std::chrono::minutes(1)) {
        limit_logged = now;
        std::fprintf(stderr,
                     "quillmoor-share: %u connections, the limit: closing the longest idle ones "
                     "to make room\n",
                     options.connection_limit);
    }
    Connection& closed = oldest != nullptr ? *oldest : connections[arrived];
    closed.closing = true;
    ::shutdown(closed.fd, SHUT_RDWR); // the loop then sees the end and closes it
}

void ShareServer::State::run() {
    while (!stopping) {
        MHD_run_wait(daemon.get(), 50);
        housekeeping(false);
    }
    housekeeping(true);
    MHD_run_wait(daemon.get(), 0);
    daemon.reset();
    running = false;
}

ShareServer::ShareServer(ShareCatalog catalog, ServerOptions options)
    : state_(std::make_unique<State>(std::move(catalog), options)) {}

ShareServer::~ShareServer() {
    stop();
}

int ShareServer::start(const std::string& host, int port) {
    State& s = *state_;
    if (s.daemon || s.loop.joinable()) {
        return -1;
    }
    FileDescriptor listener = listen_on(host, port);
    if (!listener) {
        return -1;
    }
    const int bound = bound_port(listener.get());
    s.bound = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
              std::to_string(bound);

    auto* access =
        +[](void* cls, MHD_Connection* c, const char*, const char* method, const char* version,
            const char*, size_t* upload_size, void** request) -> MHD_Result {
        return static_cast<State*>(cls)->handle(c, method, version, *upload_size,
                                                *static_cast<Request*>(*request));
    };
    auto* uri_log = +[](void*, const char* uri, MHD_Connection*) -> void* {
        auto request = std::make_unique<Request>();
        request->target = uri;
        return request.release(); // owned by the connection until "completed"
    };
    auto* completed =
        +[](void* cls, MHD_Connection* c, void** request, MHD_RequestTerminationCode) {
            std::unique_ptr<Request> done(static_cast<Request*>(*request));
            *request = nullptr;
            auto& s = *static_cast<State*>(cls);
            s.waiting.erase(c);
            const auto it = s.connections.find(c);
            if (it != s.connections.end()) {
                it->second.in_head = true;
                it->second.since = Clock::now();
                it->second.file_fd = -1; // the answer closes its file
            }
        };
    auto* notify = +[](void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
        auto& s = *static_cast<State*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            s.connections.erase(c);
            return;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) {
            Connection& added = s.connections[c];
            added.fd = info->connect_fd;
            added.since = Clock::now();
            s.make_room(c);
        }
    };
    auto* quiet = +[](void*, const char*, va_list) {
    };
    // Where SIGPIPE is ignored (the quillmoor-share program), MHD may send files with
    // sendfile(); elsewhere it writes through send() with MSG_NOSIGNAL.
    struct sigaction pipe_action {};
    const bool pipe_ignored =
        ::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;

    s.daemon.reset(MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, access, &s,
        MHD_OPTION_LISTEN_SOCKET, listener.get(), MHD_OPTION_URI_LOG_CALLBACK, uri_log, &s,
        MHD_OPTION_NOTIFY_COMPLETED, completed, &s, MHD_OPTION_NOTIFY_CONNECTION, notify, &s,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(s.options.idle_limit.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, s.options.connection_memory,
        // MHD's own limit lies above ours, so that a new connection is seen and room made.
        MHD_OPTION_CONNECTION_LIMIT, s.options.connection_limit + 1024,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, s.options.client_limit, MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_EXTERNAL_LOGGER, quiet, nullptr, MHD_OPTION_SIGPIPE_HANDLED_BY_APP,
        int(pipe_ignored), MHD_OPTION_END));
    if (!s.daemon) {
        return -1; // the listener closes with its owner
    }
    (void)listener.release(); // the daemon closes it when it stops
    s.stopping = false;
    s.running = true;
    s.loop = std::thread([&s] { s.run(); });
    return bound;
}

void ShareServer::stop() {
    State& s = *state_;
    s.stopping = true;
    if (s.loop.joinable()) {
        s.loop.join();
    }
    s.daemon.reset();
}

bool ShareServer::is_running() const {
    return state_->running;
}

const ShareCatalog& ShareServer::catalog() const {
    return state_->catalog;
}

std::string ShareServer::address_of(std::string_view name) const {
    if (state_->bound.empty()) {
        return {};
    }
    for (const auto& [code, entry] : state_->catalog.entries()) {
        if (entry.name == name) {
            return state_->download_address(state_->bound, code);
        }
    }
    return {};
}

} // namespace quillmoor::share
