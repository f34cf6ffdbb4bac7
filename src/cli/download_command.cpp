// quillmoor-cli download URL FILE [--block-size KB] [--md5 HEX]: a ranged download without a
// window. Progress goes to standard error on one line rewritten in place; the outcome message
// is the last line on standard output.
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/console_view.h"

#include "download/growing_md5.h"
#include "download/md5_check.h"
#include "text/codepage.h"
#include "text/md5.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace quillmoor::cli {

namespace {

struct DownloadOptions {
    std::string url;
    std::string file;
    unsigned block_size_kb = 20;
    std::string md5;
};

int run_download(const DownloadOptions& o) {
    const auto kb = static_cast<std::uint8_t>(o.block_size_kb);
    ConsoleView view({}, {}, (kb == 0 ? 4 : kb) * 1024);
    RangedDownloader downloader;
    downloader.init(
        [&view](const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
            download_finished_callback(view, url, status, message, percent);
        });
    const Text path = utf8_to_gb18030(o.file);
    downloader.set_local_file(path);
    downloader.set_source(utf8_to_gb18030(o.url));
    downloader.set_block_size(kb);
    GrowingMd5 hash;
    if (!o.md5.empty()) {
        hash.begin(path);
        downloader.set_append_observer(
            [&hash](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
                hash.appended(offset, data, size);
            });
    }
    if (!downloader.start())
        return exit_failure;
    if (o.md5.empty())
        return exit_success;
    return report_md5(check_md5(o.md5, hash), o.md5, "--md5");
}

} // namespace

Command add_download_command(CLI::App& program) {
    auto o = std::make_shared<DownloadOptions>();
    CLI::App* c = program.add_subcommand(
        "download", "Download URL into FILE with range requests, resuming after what FILE "
                    "already holds");
    c->add_option("URL", o->url, "The file's download address")->required();
    c->add_option("FILE", o->file, "The local file; created when missing")->required();
    c->add_option("--block-size", o->block_size_kb,
                  "Bytes asked for by each request, in KB: 0-255, 0 = 4")
        ->type_name("KB")
        ->check(CLI::Range(0u, 255u).description(""))
        ->capture_default_str();
    c->add_option("--md5", o->md5,
                  "Check the finished file against this MD5 (32 hexadecimal digits)")
        ->type_name("HEX")
        ->check(CLI::Validator(
            [](std::string& hex) {
                return is_md5_hex(hex) ? std::string()
                                       : "'" + hex + "' is not 32 hexadecimal digits";
            },
            "", "md5"));
    return {c, [o] {
                return run_download(*o);
            }};
}

} // namespace quillmoor::cli
