// quillmoor-share [options] FOLDER: offers the folder's files as share links with pass codes
// and answers resolve requests for them, like the resolver service the program asks. Runs
// until SIGINT or SIGTERM.
#include "share/link_book.h"
#include "share/md5_cache.h"
#include "share/public_folder.h"
#include "share/share_answer.h"
#include "share/share_link.h"
#include "share/share_server.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// Whether host names only this machine: a loopback address or "localhost".
bool is_loopback(const std::string& host) {
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Every connection holds a descriptor: the soft limit (often 1024) is raised to the hard one.
void allow_many_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    namespace share = quillmoor::share;
    std::string host = "127.0.0.1";
    int port = 18936;
    std::string folder;
    std::string cache_dir;
    std::string state_dir;
    std::string pass_code;
    bool no_cache = false;
    bool public_share = false;
    bool name_codes = false;
    long long link_lifetime = 0;
    share::ServerOptions server_options;

    CLI::App app{"quillmoor-share: serves the regular files of FOLDER as share links with pass "
                 "codes and answers resolve requests for them"};
    app.set_version_flag("--version", std::string("quillmoor-share ") + QUILLMOOR_VERSION);
    app.add_option("--host", host, "address to listen on")->capture_default_str();
    app.add_option("--port", port, "port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    auto* cache_option = app.add_option(
        "--cache-dir", cache_dir,
        "folder of the MD5 cache file (default: $XDG_CACHE_HOME/quillmoor-share, else "
        "~/.cache/quillmoor-share)");
    app.add_flag("--no-cache", no_cache, "keep MD5s in memory only")->excludes(cache_option);
    app.add_option("--state-dir", state_dir,
                   "folder that keeps the share codes, pass codes and the address key "
                   "(default: $XDG_STATE_HOME/quillmoor-share, else "
                   "~/.local/state/quillmoor-share)");
    app.add_option("--pass-code", pass_code,
                   "one pass code for every file (1-16 letters and digits; default: a random "
                   "one per file)")
        ->check([](const std::string& code) {
            return share::is_pass_code(code) ? std::string()
                                             : std::string("1 to 16 letters and digits");
        });
    app.add_flag("--name-codes", name_codes,
                 "demo mode: codes follow from file names and no pass code is asked, so anyone "
                 "who guesses a name gets the file")
        ->excludes("--pass-code");
    app.add_option("--link-lifetime", link_lifetime,
                   "seconds a download address handed out stays valid (0: for ever)")
        ->check(CLI::Range(0LL, 10LL * 365 * 24 * 3600))
        ->capture_default_str();
    app.add_option("--max-connections", server_options.connection_limit,
                   "connections at once; at the limit the longest idle ones are closed")
        ->check(CLI::Range(1u, 100000u))
        ->capture_default_str();
    app.add_option("--client-limit", server_options.client_limit,
                   "connections at once from one client address")
        ->check(CLI::Range(1u, 100000u))
        ->capture_default_str();
    auto* folder_option =
        app.add_option("FOLDER", folder, "the folder to share")->check(CLI::ExistingDirectory);
    app.add_flag("--public-folder", public_share,
                 "share the user's public folder instead: $XDG_PUBLICSHARE_DIR, else the one "
                 "user-dirs.dirs names, else ~/Public (made when missing)")
        ->excludes(folder_option);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here with 0; a usage error with 2.
        return app.exit(error) == 0 ? 0 : 2;
    }
    if (public_share) {
        const std::filesystem::path named = share::public_folder();
        std::error_code error;
        if (named.empty() || (!std::filesystem::is_directory(named, error) &&
                              !std::filesystem::create_directories(named, error))) {
            std::fprintf(stderr, "quillmoor-share: no public folder (%s)\n",
                         named.empty() ? "HOME is not set" : named.c_str());
            return 1;
        }
        folder = named.string();
    } else if (folder.empty()) {
        std::fprintf(stderr, "FOLDER is required (or --public-folder)\nRun with --help for more "
                             "information.\n");
        return 2;
    }

    // Signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    allow_many_descriptors();

    const std::filesystem::path state =
        state_dir.empty() ? share::default_state_folder() : std::filesystem::path(state_dir);
    share::CatalogOptions options;
    if (!no_cache) {
        options.cache_file = cache_dir.empty() ? share::default_cache_file()
                                               : std::filesystem::path(cache_dir) / "md5-cache";
    }
    if (!state.empty()) {
        options.links_file = state / "links";
    }
    options.pass_code = pass_code;
    options.name_codes = name_codes;
    server_options.link_lifetime = std::chrono::seconds(link_lifetime);
    server_options.address_key = share::address_key(state);
    share::ShareServer server(share::ShareCatalog::open(folder, options), server_options);
    const int bound = server.start(host, port);
    if (bound <= 0) {
        std::fprintf(stderr, "quillmoor-share: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    if (!is_loopback(host)) {
        std::fprintf(stderr,
                     "quillmoor-share: warning: %s is not a loopback address; every shared file "
                     "is open to anyone on the network who has its link and pass code\n",
                     host.c_str());
    }
    std::printf("listening on %s:%d\n", host.c_str(), bound);
    for (const auto& [code, entry] : server.catalog().entries()) {
        std::printf("%s%s%s%s  %s\n", std::string(share::share_link_prefix).c_str(), code.c_str(),
                    entry.pass.empty() ? "" : "?pwd=", entry.pass.c_str(),
                    share::printable_name(entry.name).c_str());
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
