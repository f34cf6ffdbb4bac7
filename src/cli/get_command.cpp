// quillmoor-cli get LINK... [-i FILE] [--folder DIR] [-o NAME] [--resolver HOST[:PORT]]
// [--connections N|auto] [--block-size KB] [--cacert FILE] [--md5 HEX] [--sha256 HEX] [--json]
// [--proxy URL] [--limit-rate RATE] [-q | -v]: resolve each share link, download the file into
// the folder and check it against the resolver's MD5, as the window's two buttons do; with several
// links, one after another and a line for each at the end.
#include "cli/cacert_option.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/connections_option.h"
#include "cli/console_view.h"
#include "cli/destination.h"
#include "cli/digest_checks.h"
#include "cli/interrupt.h"
#include "cli/json_option.h"
#include "cli/limit_rate_option.h"
#include "cli/link_list.h"
#include "cli/md5_option.h"
#include "cli/output_name.h"
#include "cli/proxy_option.h"
#include "cli/resolve_wait_option.h"
#include "cli/resolver_streak.h"
#include "cli/sha256_option.h"
#include "cli/transfer_choices.h"
#include "cli/transfer_words.h"
#include "cli/verbose_option.h"

#include "download/download_command.h"
#include "download/refreshing_download.h"
#include "resolve/resolve.h"
#include "resolve/unescape.h"
#include "text/codepage.h"
#include "text/shown_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace quillmoor::cli {

namespace {

// The digests of TransferChoices are expected besides the resolver's MD5.
struct GetOptions : TransferChoices {
    GetOptions() { connections = auto_connections; } // the transfer finds its own number
    std::vector<std::string> links;
    std::string list;
    std::string folder = ".";
    std::string output;
    std::string resolver;
    bool quiet = false;
    long resolve_wait_ms = resolve_deadline_ms;
    std::int64_t refresh_deadline_ms = RefreshPolicy::default_deadline_ms;
    bool json = false;
};

// What became of one link.
struct LinkOutcome {
    int exit_status = exit_failure;
    std::string summary; // "saved to PATH", "failed: WHY"
    ResolveCause cause = ResolveCause::none;
    int resolver_status = 0;
    LinkReport report; // for --json
};

// The file name for the resolver's name: made safe, shortened, or the default; says when it
// differs from what the resolver gave.
std::string name_for(const Text& resolver_name) {
    const std::string given = cp936_to_utf8(safe_file_name(resolver_name));
    const UsableName usable = usable_name(given);
    if (usable.name != cp936_to_utf8(resolver_name)) {
        note("the resolver's file name '" + terminal_text(resolver_name, 300) +
             "' cannot be used as it is: " +
             (usable.change.empty() ? "separators, control characters or leading dots became "
                                      "\"_\": saved as " +
                                          usable.name
                                    : usable.change));
    }
    return usable.name;
}

// The resolver's name decoded as the results box shows it, except that a NUL character in it
// stays (and becomes "_" in the file's name) rather than ending it.
Text resolver_file_name(const ShareFacts& facts) {
    return unescape_file_name(text_between(facts.response_text, "\"name\": \"", "\", "));
}

// What is wrong with -o NAME, or nothing: a file name inside --folder (no separator, not "."
// or ".."), an absolute path to a file, or "-".
std::string output_name_problem(std::string& name) {
    if (name.empty()) {
        return "the name must not be empty";
    }
    if (name.starts_with('/')) {
        return name.ends_with('/') ? "'" + name + "' names a folder, not a file" : std::string();
    }
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        return "'" + name + "' is not a file name inside --folder (no '/', not '.' or '..'); " +
               "an absolute path (/...) is taken as it is";
    }
    return {};
}

// Resolves link and downloads its file: the one-link command, which the loop over the links
// runs for each.
LinkOutcome fetch_one(const GetOptions& o, const Text& host, const std::string& link) {
    LinkOutcome outcome;
    ShareFacts facts;
    {
        const StopOnInterrupt stop({}); // Ctrl-C ends a waiting resolve
        facts = resolve_logged(host, utf8_to_gb18030(link), o.verbose, o.resolve_wait_ms, o.proxy);
    }
    outcome.report = link_report(link, facts);
    if (interrupted()) {
        say("stopped during the resolve; nothing was written");
        outcome.exit_status = exit_interrupted;
        outcome.summary = "stopped during the resolve";
        outcome.report.reason = "stopped during the resolve; nothing was written";
        return outcome;
    }
    // Nothing to download: why, and what to do, rather than the download command's warning.
    if (facts.download_url.empty()) {
        const std::string words = explain_missing_address(facts, host);
        outcome.summary = "failed: " + words;
        outcome.report.reason = words;
        outcome.cause = resolve_cause(facts);
        outcome.resolver_status = facts.resolver_status;
        return outcome;
    }
    // An absolute -o is taken whole, as curl's -o: its own folder stands for --folder.
    const bool absolute = o.output.starts_with('/');
    const std::string folder_given =
        absolute ? o.output.substr(0, o.output.rfind('/') + 1) : o.folder;
    std::string folder = folder_given;
    if (folder.back() != '/') {
        folder += '/'; // the folder box's text ends with its separator
    }
    const bool to_stdout = o.output == "-";
    // Without an address nothing is written, and the name is not worth a word.
    const std::string name = absolute                     ? o.output.substr(folder.size())
                             : !o.output.empty()          ? o.output
                             : facts.download_url.empty() ? std::string()
                                                          : name_for(resolver_file_name(facts));
    std::unique_ptr<Destination> destination =
        to_stdout ? std::make_unique<Destination>(Destination::StandardOutput{})
                  : std::make_unique<Destination>(folder + name);
    // The transfer's local path is the folder box's text followed by the name box's.
    std::string view_folder = folder;
    std::string view_name = name;
    if (to_stdout) {
        const std::string& temp = destination->path();
        view_folder = temp.substr(0, temp.rfind('/') + 1);
        view_name = temp.substr(temp.rfind('/') + 1);
    }
    if (!facts.download_url.empty() && !to_stdout && prepare_folder(folder_given)) {
        destination->check_writable(); // the transfer then fails with its own message
    }
    ConsoleView view(utf8_to_gb18030(view_folder), utf8_to_gb18030(view_name), destination->path(),
                     to_stdout ? "-" : name, progress_mode(o.quiet), to_stdout || o.json);
    view.on_update([&destination] {
        if (!destination->copy_out()) {
            request_stop();
        }
    });
    // One view and one transfer for the one click this command makes.
    Transfer transfer;
    TransferRequest request = transfer_request(o, view);
    // An address that stops serving mid-download is replaced by a fresh one from the link.
    const ShareRefresh refresh{
        {facts.download_url, facts.file_size, facts.file_md5},
        [&host, &link, &o](long wait_ms) {
            const ShareFacts again = resolve_logged(host, utf8_to_gb18030(link), o.verbose,
                                                    std::min(o.resolve_wait_ms, wait_ms), o.proxy);
            return ResolvedFile{again.download_url, again.file_size, again.file_md5};
        },
        [&view](int n, int status) {
            view.interrupt_line();
            say("the download address answered " + std::to_string(status) +
                "; resolving the share link again for a fresh one (" + std::to_string(n) + ")");
        },
        o.refresh_deadline_ms};
    DownloadResult result;
    {
        StopOnInterrupt stop([&transfer] { transfer.stop(); });
        result = handle_download_click(transfer, std::move(request), facts.download_url, view,
                                       facts.file_md5, &refresh);
    }
    destination->copy_out();
    tell_remarks(transfer.outcome());
    if (!result.finished) {
        const TransferOutcome& end = transfer.outcome();
        const std::string reason = failure_words(end, destination->path());
        if (end.failure.kind != TransferFailure::Kind::write && !reason.empty()) {
            say(terminal_text(facts.download_url, 200) + ": " + reason);
            hint_cacert(end.failure);
        } else if (!reason.empty()) {
            say(reason);
        }
        const Text& message = transfer.message();
        outcome.exit_status = report_incomplete(*destination, view.bytes_at_start(), message);
        const std::string why = terminal_text(message, 200) + (reason.empty() ? "" : "; " + reason);
        outcome.summary =
            (outcome.exit_status == exit_interrupted ? "stopped: " : "failed: ") + why;
        outcome.report.reason = why;
        report_destination(outcome.report, *destination);
        return outcome;
    }
    view.show_summary(several_connections(o.connections) ? transfer.outcome().connections : 0);
    if (!to_stdout) {
        note("saved to " + destination->path());
    }
    report_destination(outcome.report, *destination);
    outcome.report.connections = transfer.outcome().connections;
    outcome.summary = to_stdout ? "written to standard output" : "saved to " + destination->path();
    const DigestVerdict verdict =
        check_digests(facts.file_md5, result.md5, o.md5, o.sha256, destination->path());
    outcome.exit_status = verdict.exit_status;
    outcome.summary += verdict.differs;
    outcome.report.outcome = verdict.outcome;
    if (!verdict.said.empty()) {
        outcome.report.reason = verdict.said;
    }
    return outcome;
}

// fetch_one, timed; under --json its line goes to standard output.
LinkOutcome fetch_reported(const GetOptions& o, const Text& host, const std::string& link) {
    const auto started = std::chrono::steady_clock::now();
    LinkOutcome outcome = fetch_one(o, host, link);
    if (outcome.exit_status == exit_interrupted) {
        outcome.report.outcome = "stopped";
    }
    outcome.report.seconds = seconds_since(started);
    if (o.json) {
        print_link_json(outcome.report);
    }
    return outcome;
}

// How bad an exit status is, to choose the worst of several links.
int severity(int exit_status) {
    switch (exit_status) {
    case exit_success:
        return 0;
    case exit_md5_mismatch:
        return 1;
    case exit_failure:
        return 2;
    default:
        return 3;
    }
}

int run_get(GetOptions o) {
    // One connection keeps the window's 20 KB blocks; auto counts as several.
    const std::string problem =
        block_size_problem(o.connections, o.block_size_given, o.block_size_kb, 0);
    if (!problem.empty()) {
        say_usage_problem(problem, "get");
        return exit_usage;
    }
    set_quiet(o.quiet);
    std::vector<std::string> links = o.links;
    if (!o.list.empty()) {
        const auto listed = read_link_list(o.list);
        if (!listed) {
            return exit_usage;
        }
        links.insert(links.end(), listed->begin(), listed->end());
    }
    if (links.empty()) {
        say_usage_problem(o.list.empty() ? "LINK is required (or -i FILE, one link a line)"
                                         : "the list " + o.list + " holds no link",
                          "get");
        return exit_usage;
    }
    if (o.json && o.output == "-") {
        say_usage_problem("--json writes to standard output: give -o a file name with it", "get");
        return exit_usage;
    }
    if (!o.output.empty() && links.size() > 1) {
        say_usage_problem("-o names one file: give one link with it", "get");
        return exit_usage;
    }
    const std::optional<Text> host = chosen_resolver(o.resolver);
    if (!host) {
        return exit_usage;
    }
    if (links.size() == 1) {
        return fetch_reported(o, *host, links.front()).exit_status;
    }
    std::vector<LinkOutcome> outcomes;
    int worst = exit_success;
    ResolverStreak streak;
    for (const std::string& link : links) {
        if (!quiet()) {
            say("[" + std::to_string(outcomes.size() + 1) + "/" + std::to_string(links.size()) +
                "] " + link);
        }
        outcomes.push_back(fetch_reported(o, *host, link));
        if (severity(outcomes.back().exit_status) > severity(worst)) {
            worst = outcomes.back().exit_status;
        }
        if (interrupted()) {
            break;
        }
        if (streak.record(outcomes.back().cause, outcomes.back().resolver_status) &&
            outcomes.size() < links.size()) {
            say(streak_end_words(links.size() - outcomes.size()));
            break;
        }
    }
    for (std::size_t i = outcomes.size(); o.json && i < links.size(); ++i) {
        print_link_json(not_started_report(links[i])); // one object for each link not started
    }
    std::size_t saved = 0;
    for (const LinkOutcome& outcome : outcomes) {
        saved += outcome.exit_status == exit_success ? 1 : 0;
    }
    std::fprintf(stderr, "quillmoor-cli: %zu of %zu links saved:\n", saved, links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string summary = i < outcomes.size() ? outcomes[i].summary : "not started";
        std::fprintf(stderr, "  %s: %s\n", shown_text(links[i]).c_str(),
                     shown_text(summary).c_str());
    }
    std::fflush(stderr);
    return worst;
}

} // namespace

Command add_get_command(CLI::App& program) {
    auto o = std::make_shared<GetOptions>();
    CLI::App* c = program.add_subcommand(
        "get", "Resolve share links, download each file into a folder and check its MD5");
    c->add_option("LINK", o->links, "The share links, as the browser shows them");
    c->add_option("-i,--input-file", o->list,
                  "Read links from FILE, one a line ('#' starts a comment; '-' is standard "
                  "input)")
        ->type_name("FILE");
    c->add_option("--folder", o->folder,
                  "The folder that receives the files; created when "
                  "missing (one level)")
        ->type_name("DIR")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& dir) {
                return dir.empty() ? std::string("the folder must not be empty") : std::string();
            },
            "", "folder"));
    c->add_option("-o,--output", o->output,
                  "Save under NAME inside the folder instead of the resolver's name; an "
                  "absolute path (/...) is taken as it is, as curl's -o; '-' writes to standard "
                  "output (no resume)")
        ->type_name("NAME")
        ->check(CLI::Validator(output_name_problem, "", "output"));
    add_resolver_option(*c, o->resolver);
    add_connections_option(*c, o->connections, auto_connections);
    add_cacert_option(*c, o->ca_file);
    add_resolve_wait_option(*c, o->resolve_wait_ms);
    add_refresh_deadline_option(*c, o->refresh_deadline_ms);
    add_md5_option(*c, o->md5);
    add_sha256_option(*c, o->sha256);
    add_json_option(*c, o->json);
    add_proxy_options(*c, o->proxy);
    add_limit_rate_option(*c, o->rate_limit);
    CLI::Option* block_size =
        c->add_option("--block-size", o->block_size_kb,
                      "With several connections: bytes per block in KB, 1-16384; default about "
                      "1024 (less for a small file)")
            ->type_name("KB")
            ->check(CLI::Range(1u, max_multi_block_kb).description(""));
    c->add_flag("-q,--quiet", o->quiet, "No progress and no summary; errors only");
    add_verbose_option(*c, o->verbose);
    return {c, [o, block_size] {
                o->block_size_given = block_size->count() > 0;
                return run_get(*o);
            }};
}

} // namespace quillmoor::cli
