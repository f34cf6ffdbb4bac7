// quillmoor-cli get LINK [--folder DIR] [--resolver HOST[:PORT]] [--connections N]
// [--block-size KB]: resolve a share link, download
// the file into the folder and check it against the resolver's MD5, as the window's two
// buttons do.
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/connections_option.h"
#include "cli/console_view.h"

#include "download/multi_download_command.h"
#include "download/refreshing_download.h"
#include "resolve/resolve.h"
#include "text/codepage.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quillmoor::cli {

namespace {

// The size of the regular file at path; -1 when there is none.
std::int64_t regular_file_size(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return -1;
    }
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

struct GetOptions {
    std::string link;
    std::string folder = ".";
    std::string resolver;
    unsigned connections = 1;
    unsigned block_size_kb = 0;
    bool block_size_given = false;
};

int run_get(const GetOptions& o) {
    // One connection keeps the window's 20 KB blocks.
    const std::string problem =
        block_size_problem(o.connections, o.block_size_given, o.block_size_kb, 0);
    if (!problem.empty()) {
        say_usage_problem(problem, "get");
        return exit_usage;
    }
    const std::optional<Text> host = chosen_resolver(o.resolver);
    if (!host) {
        return exit_usage;
    }
    std::string folder = o.folder;
    if (folder.back() != '/') {
        folder += '/'; // the folder box's text ends with its separator
    }
    const ShareFacts facts = resolve_share(*host, utf8_to_gb18030(o.link));
    const Text name = safe_file_name(facts.file_name);
    const std::string path = folder + cp936_to_utf8(name);
    const std::int64_t size_before = regular_file_size(path);
    ConsoleView view(utf8_to_gb18030(folder), name, o.connections > 1 ? 0 : 20 * 1024);
    // One view and one transfer for the one click this command makes.
    RangedDownloader downloader;
    MultiTransfer transfer;
    // An address that stops serving mid-download is replaced by a fresh one from the link.
    const ShareRefresh refresh{
        {facts.download_url, facts.file_size, facts.file_md5},
        [&] {
            const ShareFacts again = resolve_share(*host, utf8_to_gb18030(o.link));
            return ResolvedFile{again.download_url, again.file_size, again.file_md5};
        },
        [](int n, int status) {
            std::fputc('\n', stderr);
            say("the download address answered " + std::to_string(status) +
                "; resolving the share link again for a fresh one (" + std::to_string(n) + ")");
        }};
    const DownloadResult result = handle_download_click(
        downloader, transfer, static_cast<int>(o.connections), facts.download_url, view,
        facts.file_md5, multi_block_bytes(o.block_size_given, o.block_size_kb), &refresh);
    if (facts.download_url.empty()) {
        explain_missing_address(facts, *host);
        return exit_failure;
    }
    if (!result.finished) {
        const std::int64_t size_after = regular_file_size(path);
        if (name.empty() || size_after < 0) {
            return exit_failure;
        }
        if (size_after > std::max<std::int64_t>(size_before, 0)) {
            say("what arrived is kept in " + path + " (" + std::to_string(size_after) +
                " bytes); the same command resumes after it.");
        } else if (size_after == 0) {
            say("nothing arrived; " + path + " is empty.");
        } else {
            say(path + " is left as it was (" + std::to_string(size_after) + " bytes).");
        }
        return exit_failure;
    }
    say("saved to " + path);
    return report_md5(result.md5, facts.file_md5, "the resolver");
}

} // namespace

Command add_get_command(CLI::App& program) {
    auto o = std::make_shared<GetOptions>();
    CLI::App* c = program.add_subcommand(
        "get", "Resolve a share link, download the file into a folder and check its MD5");
    c->add_option("LINK", o->link, "The share link, as the browser shows it")->required();
    c->add_option("--folder", o->folder,
                  "The folder that receives the file; created when "
                  "missing (one level)")
        ->type_name("DIR")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& dir) {
                return dir.empty() ? std::string("the folder must not be empty") : std::string();
            },
            "", "folder"));
    add_resolver_option(*c, o->resolver);
    add_connections_option(*c, o->connections);
    CLI::Option* block_size =
        c->add_option("--block-size", o->block_size_kb,
                      "With several connections: bytes per block in KB, 1-16384; default about "
                      "1024 (less for a small file)")
            ->type_name("KB")
            ->check(CLI::Range(1u, max_multi_block_kb).description(""));
    return {c, [o, block_size] {
                o->block_size_given = block_size->count() > 0;
                return run_get(*o);
            }};
}

} // namespace quillmoor::cli
