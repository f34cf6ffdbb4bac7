// quillmoor-cli download URL [FILE] [--block-size KB] [--connections N|auto] [--md5 HEX]
// [--sha256 HEX] [--cacert FILE] [--proxy URL] [--limit-rate RATE] [-q | -v]: a ranged download
// without a window. FILE defaults to
// the address's last path segment; "-" writes to standard output. Progress goes to standard error;
// the outcome message is the last line on standard output (on standard error when the file goes
// there).
#include "cli/cacert_option.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/connections_option.h"
#include "cli/console_view.h"
#include "cli/destination.h"
#include "cli/digest_checks.h"
#include "cli/interrupt.h"
#include "cli/limit_rate_option.h"
#include "cli/md5_option.h"
#include "cli/output_name.h"
#include "cli/proxy_option.h"
#include "cli/server_name.h"
#include "cli/sha256_option.h"
#include "cli/transfer_choices.h"
#include "cli/transfer_words.h"
#include "cli/verbose_option.h"

#include "base/md5.h"
#include "download/growing_md5.h"
#include "download/md5_check.h"
#include "download/refresh_policy.h"
#include "download/transfer.h"
#include "text/codepage.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace quillmoor::cli {

namespace {

// Filled by CLI11 through the shared_ptr in add_download_command, then copied into run_download,
// which may replace an empty file with a name from the address.
struct DownloadOptions : TransferChoices {
    DownloadOptions() { block_size_kb = 20; } // one connection's default, as --help shows it
    std::string url;
    std::string file;
    bool quiet = false;
};

// Drives transfer through one start with the console's routines and the MD5 check; returns the
// exit status.
int run_transfer(Transfer& transfer, ConsoleView& view, Destination& destination,
                 const DownloadOptions& o) {
    // The transfer reports progress and its end through these two callbacks, each handed on with
    // the view to the download library's callback functions.
    transfer.init(
        [&view](const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
            download_finished_callback(view, url, status, message, percent);
        });
    TransferRequest request = transfer_request(o, view);
    // The request's path and address are set from UTF-8 converted to GB18030.
    request.path = utf8_to_gb18030(destination.path());
    request.url = utf8_to_gb18030(o.url);
    GrowingMd5 hash;
    // The running MD5 is kept only for --md5: each appended block reaches hash with its offset,
    // and check_md5 compares against it after the transfer.
    if (!o.md5.empty()) {
        hash.begin(request.path);
        request.append_observer = [&hash](std::int64_t offset, const std::uint8_t* data,
                                          std::size_t size) {
            hash.appended(offset, data, size);
        };
    }
    bool complete = false;
    {
        // The Ctrl-C handler lives only for this block, so an interrupt calls transfer.stop while
        // start runs and not afterwards.
        StopOnInterrupt stop([&transfer] { transfer.stop(); });
        complete = transfer.start(request);
    }
    // A last copy after start returns sends out bytes written after the final on_update; for a
    // named file it does nothing.
    destination.copy_out();
    const TransferOutcome& end = transfer.outcome();
    tell_remarks(end);
    if (!complete) {
        // An expired address cannot be retried from here, so the note points to resolving the link
        // again; the failure words follow it.
        if (is_expired_address_status(end.status)) {
            say("the address is no longer served (it may have expired): a fresh address is "
                "needed. Resolve the share link again and run the same command with the new "
                "address; it resumes after what " +
                destination.path() + " holds. (get LINK does this by itself.)");
        }
        // A write failure is worded around the local path; any other failure is prefixed with the
        // address and said only when it has words.
        if (end.failure.kind == TransferFailure::Kind::write) {
            say(failure_words(end, destination.path()));
        } else if (const std::string reason = transfer_failure_words(end.failure);
                   !reason.empty()) {
            say(o.url + ": " + reason);
            hint_cacert(end.failure);
        }
        // bytes_at_start lets report_incomplete tell whether the file grew during this run.
        return report_incomplete(destination, view.bytes_at_start(), transfer.message());
    }
    // The settled number of connections is shown only when several were asked for.
    view.show_summary(several_connections(o.connections) ? end.connections : 0);
    if (!destination.to_stdout()) {
        note("saved to " + destination.path());
    }
    const int md5 =
        o.md5.empty() ? exit_success : report_md5(check_md5(o.md5, hash), o.md5, "--md5");
    const int sha256 = check_sha256(o.sha256, destination.path());
    // A success of --md5 gives --sha256's status, a --sha256 failure wins over an --md5 mismatch,
    // and otherwise the --md5 status stands.
    return md5 == exit_success || sha256 == exit_failure ? sha256 : md5; // a failure goes first
}

int run_download(DownloadOptions o) {
    // 255 is the one-connection block limit, narrower than the parser's range check.
    const std::string problem =
        block_size_problem(o.connections, o.block_size_given, o.block_size_kb, 255);
    if (!problem.empty()) {
        say_usage_problem(problem, "download");
        return exit_usage;
    }
    set_quiet(o.quiet);
    // Without FILE the name comes from the address's last path segment, made usable; an address
    // naming no file gets usable_name's default.
    if (o.file.empty()) {
        const std::string from_url = name_for_address(o.url, o.ca_file, o.proxy);
        const UsableName name = usable_name(from_url);
        o.file = name.name;
        if (from_url.empty()) {
            note("the address names no file; saving to " + o.file);
        } else if (!name.change.empty()) {
            note("the file name cannot be used as it is: " + name.change);
        }
    }
    std::unique_ptr<Destination> destination =
        o.file == "-" ? std::make_unique<Destination>(Destination::StandardOutput{})
                      : std::make_unique<Destination>(o.file);
    if (!destination->to_stdout()) {
        destination->check_writable(); // the transfer then fails with its own message
    }
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so "a.iso" is shown whole
    // while "dl/a.iso" shows "a.iso".
    const std::string shown =
        destination->to_stdout() ? "-" : o.file.substr(o.file.find_last_of('/') + 1);
    // The folder and name texts are empty here; progress is read from the destination's file, and
    // boxes go to standard error when the file goes to standard output.
    ConsoleView view({}, {}, destination->path(), shown, progress_mode(o.quiet),
                     destination->to_stdout());
    view.on_update([&destination] {
        // A copy that standard output refuses asks for a stop, so the transfer ends instead of
        // writing bytes that cannot go out.
        if (!destination->copy_out()) {
            request_stop();
        }
    });
    Transfer transfer;
    return run_transfer(transfer, view, *destination, o);
}

} // namespace

Command add_download_command(CLI::App& program) {
    // The options live in a shared_ptr the run callback captures, so they outlive this function
    // and are filled by parsing before it runs.
    auto o = std::make_shared<DownloadOptions>();
    CLI::App* c = program.add_subcommand(
        "download", "Download URL into FILE with range requests, resuming after what FILE "
                    "already holds");
    c->add_option("URL", o->url, "The file's download address")->required();
    CLI::Option* file =
        c->add_option("FILE", o->file,
                      "The local file; created when missing. Default: the last part of the "
                      "address's path; '-' writes to standard output (no resume)");
    // -o and FILE fill the same field and exclude each other.
    c->add_option("-o,--output", o->file, "The same as FILE")->type_name("FILE")->excludes(file);
    // The range here allows the multi-connection maximum; the one-connection limit is checked
    // later in run_download.
    CLI::Option* block_size =
        c->add_option("--block-size", o->block_size_kb,
                      "Bytes asked for by each request, in KB: 0-255, 0 = 4; with several "
                      "connections 1-16384, default about 1024 (less for a small file)")
            ->type_name("KB")
            ->check(CLI::Range(0u, max_multi_block_kb).description(""))
            ->capture_default_str();
    add_connections_option(*c, o->connections, 1);
    add_cacert_option(*c, o->ca_file);
    add_proxy_options(*c, o->proxy);
    add_limit_rate_option(*c, o->rate_limit);
    add_md5_option(*c, o->md5);
    add_sha256_option(*c, o->sha256);
    c->add_flag("-q,--quiet", o->quiet, "No progress and no summary; errors only");
    add_verbose_option(*c, o->verbose);
    return {c, [o, block_size] {
                // count() tells an explicit --block-size from the default, even when the value
                // given equals 20.
                o->block_size_given = block_size->count() > 0;
                return run_download(*o);
            }};
}

} // namespace quillmoor::cli
