// quillmoor-share [options] FOLDER: offers the folder's files as share links with pass codes
// and answers resolve requests for them, like the resolver service the program asks. Runs
// until SIGINT or SIGTERM; with --links, prints every file's link and ends.
#include "share/link_book.h"
#include "share/link_hosts.h"
#include "share/md5_cache.h"
#include "share/owner_only.h"
#include "share/public_folder.h"
#include "share/share_answer.h"
#include "share/share_link.h"
#include "share/share_server.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

namespace {

namespace share = quillmoor::share;

// The service's addresses for browser links ("HOST:PORT"); none: no browser link is printed.
std::vector<std::string> browser_authorities;
// Whether the browser link carries its pass code ("?pwd=") instead of naming it beside.
bool pass_in_browser_link = false;

// Two printed lines per link: "LINK?pwd=PASS  NAME", the name escaped for the terminal, then
// the link a browser opens, "  http://HOST:PORT/s/CODE  提取码: PASS" (a share text that
// Quillmoor reads back whole), or with "?pwd=PASS" when asked for one link.
void print_link(const share::ShareEntry& entry) {
    std::printf("%s%s%s%s  %s\n", std::string(share::share_link_prefix).c_str(), entry.code.c_str(),
                entry.pass.empty() ? "" : "?pwd=", entry.pass.c_str(),
                share::printable_name(entry.name).c_str());
    for (const std::string& authority : browser_authorities) {
        std::string line = "  http://" + authority + "/s/" + entry.code;
        if (!entry.pass.empty()) {
            line += pass_in_browser_link ? "?pwd=" + entry.pass : "  提取码: " + entry.pass;
        }
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

// "HOST:PORT" as browser links name a service on host: that host (brackets around an IPv6
// address), or for every address (0.0.0.0, ::) each address of this computer that others can
// reach; when there is none, says so and which --host to give.
std::vector<std::string> authorities_of(const std::string& host, int port) {
    std::vector<std::string> out;
    for (const std::string& each : share::link_hosts(host, share::interface_addresses())) {
        out.push_back(each + ":" + std::to_string(port));
    }
    if (out.empty()) {
        std::fprintf(stderr,
                     "quillmoor-share: %s is every address of this computer, but none of them "
                     "can be reached from another one (only loopback): no browser links are "
                     "printed; give --host the address others reach this computer at\n",
                     host.c_str());
    }
    return out;
}

// The state and cache folders hold the address key, the pass codes and every shared path:
// tightened to the owner where they were open, and said so.
void keep_private(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    for (const std::string& line : share::make_owner_only(folder)) {
        std::fprintf(stderr, "quillmoor-share: %s\n", share::printable_name(line).c_str());
    }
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
    std::string host = "127.0.0.1";
    int port = 18936;
    std::string folder;
    std::string cache_dir;
    std::string state_dir;
    std::string pass_code;
    bool no_cache = false;
    bool public_share = false;
    bool name_codes = false;
    bool links_only = false;
    std::string renew_name;
    std::size_t pass_length = share::shortest_pass_code;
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
    app.add_option("--pass-code-length", pass_length,
                   "length of the pass codes made for new files (4-16 lower-case letters and "
                   "digits); files that have one keep it")
        ->check(CLI::Range(share::shortest_pass_code, share::longest_pass_code))
        ->capture_default_str();
    app.add_flag("--links", links_only,
                 "print the link of every file in the folder (making links for new files, as a "
                 "start would) and end without serving");
    app.add_option("--new-pass-code", renew_name,
                   "give the file NAME of the folder a new pass code (its link stays, the old "
                   "pass code stops opening it; a running service takes it within a second), "
                   "print its link and end")
        ->option_text("NAME")
        ->excludes("--links");
    app.add_flag("--pass-in-link", pass_in_browser_link,
                 "print each browser link with its pass code in it (?pwd=) rather than beside "
                 "it");
    app.add_flag("--name-codes", name_codes,
                 "demo mode: codes follow from file names and no pass code is asked, so anyone "
                 "who guesses a name gets the file")
        ->excludes("--pass-code")
        ->excludes("--new-pass-code");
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
    std::vector<std::string> trusted_proxies;
    app.add_option("--trusted-proxy", trusted_proxies,
                   "a reverse proxy in front of the service (address or network, e.g. 127.0.0.1 "
                   "or 10.0.0.0/8; repeatable): from it, the client's address is taken from "
                   "the last X-Forwarded-For entry for the pass-code limits and the log")
        ->option_text("ADDR")
        ->allow_extra_args(false)
        ->check([](const std::string& text) {
            return share::parse_network(text) ? std::string()
                                              : std::string("an IP address or ADDRESS/PREFIX");
        });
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

    const std::filesystem::path state =
        state_dir.empty() ? share::default_state_folder() : std::filesystem::path(state_dir);
    keep_private(state);
    share::CatalogOptions options;
    if (!no_cache) {
        options.cache_file = cache_dir.empty() ? share::default_cache_file()
                                               : std::filesystem::path(cache_dir) / "md5-cache";
        if (cache_dir.empty()) {
            keep_private(options.cache_file.parent_path());
        }
    }
    if (!state.empty()) {
        options.links_file = state / "links";
    }
    options.pass_code = pass_code;
    options.pass_length = pass_length;
    options.name_codes = name_codes;

    if (!renew_name.empty()) {
        if (!pass_code.empty()) {
            std::fprintf(stderr, "quillmoor-share: --pass-code gives every file the same pass "
                                 "code; change it there\n");
            return 2;
        }
        options.links_unchanged = true;
        if (port > 0) {
            browser_authorities = authorities_of(host, port);
        }
        pass_in_browser_link = true;
        const auto catalog = share::ShareCatalog::open(folder, options);
        const auto renewed = catalog.renew_pass(renew_name);
        if (!renewed) {
            std::fprintf(stderr,
                         catalog.link_of(renew_name)
                             ? "quillmoor-share: cannot write the new pass code of %s to the "
                               "state folder\n"
                             : "quillmoor-share: %s is not a file shared in that folder\n",
                         share::printable_name(renew_name).c_str());
            return 1;
        }
        print_link(*renewed);
        return 0;
    }

    if (links_only) {
        options.links_unchanged = true;
        // Not serving: the browser links name the address the service is told to use.
        if (port > 0) {
            browser_authorities = authorities_of(host, port);
        }
        const auto catalog = share::ShareCatalog::open(folder, options);
        for (const auto& [code, entry] : catalog.entries()) {
            print_link(entry);
        }
        if (catalog.entries().empty()) {
            std::fprintf(stderr, "quillmoor-share: %s has no files to share\n",
                         share::printable_name(folder).c_str());
        }
        return 0;
    }

    // Signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    allow_many_descriptors();

    // Files that appear later have their links printed as they appear.
    options.on_new_file = print_link;
    server_options.link_lifetime = std::chrono::seconds(link_lifetime);
    for (const std::string& proxy : trusted_proxies) {
        server_options.trusted_proxies.push_back(*share::parse_network(proxy));
    }
    server_options.address_key = share::address_key(state);
    share::ShareServer server(share::ShareCatalog::open(folder, options), server_options);
    const int bound = server.start(host, port);
    if (bound <= 0) {
        const bool v6 = host.find(':') != std::string::npos;
        std::fprintf(stderr, "quillmoor-share: cannot listen on %s%s%s:%d\n", v6 ? "[" : "",
                     host.c_str(), v6 ? "]" : "", port);
        return 1;
    }
    if (!server.loopback_only()) {
        std::fprintf(stderr,
                     "quillmoor-share: warning: %s is not a loopback address; every shared file "
                     "is open to anyone on the network who has its link and pass code\n",
                     host.c_str());
    }
    // The listening line comes first and the links next (programs that start the service
    // read them so); the folder's line ends the listing.
    const std::string bound_at = server.bound_address();
    browser_authorities = authorities_of(bound_at.substr(0, bound_at.rfind(':')), bound);
    const auto entries = server.catalog().entries();
    std::printf("listening on %s\n", server.bound_address().c_str());
    std::fflush(stdout);
    for (const auto& [code, entry] : entries) {
        print_link(entry);
    }
    std::printf("sharing %s: %s; files put there later get their links printed as they appear\n",
                share::printable_name(folder).c_str(),
                entries.empty()       ? "empty"
                : entries.size() == 1 ? "1 file"
                                      : (std::to_string(entries.size()) + " files").c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
