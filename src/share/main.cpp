// quillmoor-share [--host H] [--port N] [--cache-dir DIR] FOLDER: offers the folder's files as
// share links and answers resolve requests for them, like the resolver service the program
// asks. Runs until SIGINT or SIGTERM.
#include "share/md5_cache.h"
#include "share/share_server.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include <pthread.h>

int main(int argc, char** argv) {
    namespace share = quillmoor::share;
    std::string host = "127.0.0.1";
    int port = 18936;
    std::string folder;
    std::string cache_dir;
    bool no_cache = false;

    CLI::App app{"quillmoor-share: serves the regular files of FOLDER as share links and answers "
                 "resolve requests for them"};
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
    app.add_option("FOLDER", folder, "the folder to share")
        ->required()
        ->check(CLI::ExistingDirectory);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here with 0; a usage error with 2.
        return app.exit(error) == 0 ? 0 : 2;
    }

    // Signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    share::CatalogOptions options;
    if (!no_cache) {
        options.cache_file = cache_dir.empty() ? share::default_cache_file()
                                               : std::filesystem::path(cache_dir) / "md5-cache";
    }
    share::ShareServer server(share::ShareCatalog::open(folder, options));
    const int bound = server.start(host, port);
    if (bound <= 0) {
        std::fprintf(stderr, "quillmoor-share: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("listening on %s:%d\n", host.c_str(), bound);
    for (const auto& [code, entry] : server.catalog().entries()) {
        std::printf("%s%s  %s\n", std::string(share::share_link_prefix).c_str(), code.c_str(),
                    entry.name.c_str());
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
