#include "share/share_server.h"

#include "share/byte_ranges.h"
#include "share/inside_folder.h"
#include "share/share_answer.h"
#include "share/share_link.h"

#include <microhttpd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_map>
#include <vector>

#include <csignal>
#include <netdb.h>
#include <sys/socket.h>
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

// One connection, for the time limit of its request heads.
struct Connection {
    int fd = -1;
    bool in_head = true; // between the previous answer (or the connect) and a complete head
    bool closing = false;
    Clock::time_point since;
};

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
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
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
    State(ShareCatalog c, ServerOptions o) : catalog(std::move(c)), options(o) {}

    ShareCatalog catalog;
    ServerOptions options;
    std::string bound; // host:port
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // Touched by the loop thread only (every callback runs on it).
    std::unordered_map<MHD_Connection*, Connection> connections;
    std::unordered_map<MHD_Connection*, Request*> waiting;

    MHD_Result handle(MHD_Connection* c, const char* url, const char* method,
                      std::size_t& upload_size, Request& request);
    MHD_Result resolve(MHD_Connection* c, Request& request);
    MHD_Result serve_file(MHD_Connection* c, std::string_view code);
    void run();
    void housekeeping(bool final);
};

MHD_Result ShareServer::State::handle(MHD_Connection* c, const char* url, const char* method,
                                      std::size_t& upload_size, Request& request) {
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!request.head_done) {
        request.head_done = true;
        const auto it = connections.find(c);
        if (it != connections.end()) {
            it->second.in_head = false;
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
    const std::string_view path(url);
    if (path == "/baidu/") {
        return resolve(c, request);
    }
    const std::string_view files = "/d/";
    if (path.substr(0, files.size()) == files && path.size() == files.size() + 8) {
        return serve_file(c, path.substr(files.size()));
    }
    return send_error(c, MHD_HTTP_NOT_FOUND, "no such file");
}

MHD_Result ShareServer::State::resolve(MHD_Connection* c, Request& request) {
    const std::string code = code_of_link(link_of_target(request.target));
    ShareEntry entry;
    const auto found = code.empty() ? ShareCatalog::Lookup::unknown : catalog.lookup(code, entry);
    if (found == ShareCatalog::Lookup::unknown) {
        return send_error(c, MHD_HTTP_NOT_FOUND, "unknown share link");
    }
    if (found == ShareCatalog::Lookup::hashing) {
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
    const std::string download = "http://" + authority_of(c, bound) + "/d/" + entry.code;
    return send_text(c, MHD_HTTP_OK, share_answer(entry, download), "application/json");
}

MHD_Result ShareServer::State::serve_file(MHD_Connection* c, std::string_view code) {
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
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
        Request& request = *it->second;
        ShareEntry entry;
        const std::string code = code_of_link(link_of_target(request.target));
        if (final || now >= request.deadline ||
            catalog.lookup(code, entry) != ShareCatalog::Lookup::hashing) {
            MHD_resume_connection(it->first);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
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
        +[](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
            const char*, size_t* upload_size, void** request) -> MHD_Result {
        return static_cast<State*>(cls)->handle(c, url, method, *upload_size,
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
            s.connections[c] = Connection{info->connect_fd, true, false, Clock::now()};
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
        MHD_OPTION_CONNECTION_LIMIT, s.options.connection_limit, MHD_OPTION_EXTERNAL_LOGGER, quiet,
        nullptr, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, int(pipe_ignored), MHD_OPTION_END));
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

} // namespace quillmoor::share
