// quillmoor-cli download URL FILE [--block-size KB] [--connections N] [--md5 HEX]: a ranged
// download without a window. Progress goes to standard error on one line rewritten in place; the
// outcome message is the last line on standard output.
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/connections_option.h"
#include "cli/console_view.h"

#include "base/md5.h"
#include "download/growing_md5.h"
#include "download/md5_check.h"
#include "download/multi_transfer.h"
#include "download/refresh_policy.h"
#include "text/codepage.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace quillmoor::cli {

namespace {

struct DownloadOptions {
    std::string url;
    std::string file;
    unsigned block_size_kb = 20;
    bool block_size_given = false;
    unsigned connections = 1;
    std::string md5;
};

// Drives transfer (RangedDownloader or MultiTransfer) through one start with the console's
// routines and the MD5 check; returns the exit status.
template <class Transfer, class Configure>
int run_transfer(Transfer& transfer, ConsoleView& view, const Text& path, const DownloadOptions& o,
                 Configure configure) {
    std::int32_t last_status = 0;
    transfer.init(
        [&view](const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view, &last_status](const Text& url, std::int32_t status, const Text& message,
                              std::int32_t percent) {
            last_status = status;
            download_finished_callback(view, url, status, message, percent);
        });
    configure(transfer);
    transfer.set_local_file(path);
    transfer.set_source(utf8_to_gb18030(o.url));
    GrowingMd5 hash;
    if (!o.md5.empty()) {
        hash.begin(path);
        transfer.set_append_observer(
            [&hash](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
                hash.appended(offset, data, size);
            });
    }
    if (!transfer.start()) {
        if (is_expired_address_status(last_status)) {
            say("the address is no longer served (it may have expired): a fresh address is "
                "needed. Resolve the share link again and run the same command with the new "
                "address; it resumes after what " +
                o.file +
                " holds. (get LINK does this by "
                "itself.)");
        }
        return exit_failure;
    }
    if (o.md5.empty()) {
        return exit_success;
    }
    return report_md5(check_md5(o.md5, hash), o.md5, "--md5");
}

int run_download(const DownloadOptions& o) {
    const std::string problem =
        block_size_problem(o.connections, o.block_size_given, o.block_size_kb, 255);
    if (!problem.empty()) {
        say_usage_problem(problem, "download");
        return exit_usage;
    }
    const Text path = utf8_to_gb18030(o.file);
    if (o.connections > 1) {
        ConsoleView view({}, {}, 0);
        MultiTransfer transfer;
        return run_transfer(transfer, view, path, o, [&o](MultiTransfer& t) {
            t.set_connections(static_cast<int>(o.connections));
            t.set_block_size(multi_block_bytes(o.block_size_given, o.block_size_kb));
        });
    }
    const auto kb = static_cast<std::uint8_t>(o.block_size_kb);
    ConsoleView view({}, {}, (kb == 0 ? 4 : kb) * 1024);
    RangedDownloader downloader;
    return run_transfer(downloader, view, path, o,
                        [kb](RangedDownloader& d) { d.set_block_size(kb); });
}

} // namespace

Command add_download_command(CLI::App& program) {
    auto o = std::make_shared<DownloadOptions>();
    CLI::App* c = program.add_subcommand(
        "download", "Download URL into FILE with range requests, resuming after what FILE "
                    "already holds");
    c->add_option("URL", o->url, "The file's download address")->required();
    c->add_option("FILE", o->file, "The local file; created when missing")->required();
    CLI::Option* block_size =
        c->add_option("--block-size", o->block_size_kb,
                      "Bytes asked for by each request, in KB: 0-255, 0 = 4; with several "
                      "connections 1-16384, default about 1024 (less for a small file)")
            ->type_name("KB")
            ->check(CLI::Range(0u, max_multi_block_kb).description(""))
            ->capture_default_str();
    add_connections_option(*c, o->connections);
    c->add_option("--md5", o->md5,
                  "Check the finished file against this MD5 (32 hexadecimal digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& hex) {
                return is_md5_hex(hex) ? std::string()
                                       : "'" + hex + "' is not 32 hexadecimal digits";
            },
            "", "md5"));
    return {c, [o, block_size] {
                o->block_size_given = block_size->count() > 0;
                return run_download(*o);
            }};
}

} // namespace quillmoor::cli
