/*
 * Answers the window program's command line before any window opens. With no arguments it returns
 * nothing, and the program goes on. A lone --help or -h prints the usage and help to out; a lone
 * --version prints the version. Anything else is reported on err, followed by the usage, and gives
 * exit status 2.
 */
#include "app/command_line.h"

#include "resolve/resolve.h"

#include <string_view>

#ifndef QUILLMOOR_VERSION
// Builds that do not define a version report "0".
#define QUILLMOOR_VERSION "0"
#endif

namespace quillmoor {

namespace {

// Printed at the head of the help and after every message about a wrong argument, so the two
// always show the same usage.
constexpr const char* usage = "Usage: quillmoor [--help | --version]\n";

void print_help(std::FILE* out) {
    // The two %s take usage and then default_resolver_host, in that order.
    std::fprintf(out,
                 "%s"
                 "Quillmoor resolves a cloud-disk share link through a resolver service and\n"
                 "downloads the shared file, in a window.\n"
                 "\n"
                 "Paste the share link and click the resolve button (一键解析); then click the\n"
                 "download button (高速下载) on the download page (下载中心). A right click on\n"
                 "either button opens the settings (下载设置): the number of connections (连接数,\n"
                 "1 to 64, or 自动: auto, the download finds its own number; default 1), the\n"
                 "resolver address (解析服务地址, HOST[:PORT]), a private CA's certificate file\n"
                 "(私有 CA 证书文件, PEM) for HTTPS download servers, the proxy of the resolve\n"
                 "and the download (代理, [SCHEME://][USER:PASSWORD@]HOST[:PORT], without a\n"
                 "scheme http; empty: direct connections) and a speed limit for the whole\n"
                 "download (限速（KB/s）, 0: none).\n"
                 "They are kept in $XDG_CONFIG_HOME/quillmoor/quillmoor.conf (else\n"
                 "~/.config/quillmoor/quillmoor.conf), and so is the folder typed into the folder\n"
                 "box.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help     print this help and exit\n"
                 "  --version      print the version and exit\n"
                 "\n"
                 "Environment:\n"
                 "  QUILLMOOR_RESOLVER     the resolver service, HOST[:PORT] (default\n"
                 "                         %s); wins over the settings\n"
                 "  QUILLMOOR_CONNECTIONS  connections of a download, 1 to 64 or auto (default 1:\n"
                 "                         blocks of 20 KB one after another); wins over the\n"
                 "                         settings\n"
                 "\n"
                 "The local resolver service: systemctl --user start quillmoor-share, or\n"
                 "quillmoor-share FOLDER. Without a window: quillmoor-cli.\n",
                 usage, default_resolver_host);
}

} // namespace

std::optional<int> handle_command_line(int argc, const char* const* argv, std::FILE* out,
                                       std::FILE* err) {
    // Only the program name was given; the empty result tells the caller to open the window.
    if (argc <= 1) {
        return std::nullopt;
    }
    const std::string_view first = argv[1];
    // These options count only when they stand alone: "--help x" falls through and reports "x".
    if (argc == 2 && (first == "--help" || first == "-h")) {
        print_help(out);
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::fprintf(out, "quillmoor %s\n", QUILLMOOR_VERSION);
        return 0;
    }
    // The first argument that is not understood (with --help or --version, what follows it),
    // shown cut short and with control bytes as '?'.
    const bool option_first = first == "--help" || first == "-h" || first == "--version";
    // When option_first holds, argc is at least 3 here, because argc == 2 with that option has
    // already returned, so argv[2] exists.
    const char* wrong = option_first ? argv[2] : argv[1];
    // Holds at most 80 shown bytes plus the NUL that the zero start leaves in place: a 100-byte
    // argument shows its first 80.
    char shown[81] = {};
    std::size_t n = 0;
    for (const char* p = wrong; *p != '\0' && n + 1 < sizeof shown; ++p, ++n) {
        const auto c = static_cast<unsigned char>(*p);
        shown[n] = c < 0x20 || c == 0x7F ? '?' : *p;
    }
    std::fprintf(err, "quillmoor: '%s' is not an argument of the window program.\n%s", shown,
                 usage);
    return 2;
}

} // namespace quillmoor
