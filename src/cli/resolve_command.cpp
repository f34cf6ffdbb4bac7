// quillmoor-cli resolve LINK [--resolver HOST[:PORT]] [--json] [-v]: the resolve command
// without a window.
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_option.h"
#include "cli/proxy_option.h"
#include "cli/verbose_option.h"

#include "resolve/resolve.h"
#include "text/codepage.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

namespace quillmoor::cli {

namespace {

// Filled by CLI11 while parsing and read by run_resolve afterwards.
struct ResolveOptions {
    std::string link;
    std::string resolver;
    bool json = false;
    bool verbose = false;
    ProxySetting proxy;
};

int run_resolve(const ResolveOptions& o) {
    // A resolver setting that gives no host is a usage error (exit status 2), before any request
    // is sent.
    const std::optional<Text> host = chosen_resolver(o.resolver);
    if (!host) {
        return exit_usage;
    }
    const auto started = std::chrono::steady_clock::now();
    // The link is sent to the resolver as GB18030 text, while the JSON report keeps the link as it
    // was typed.
    const ShareFacts facts =
        resolve_logged(*host, utf8_to_gb18030(o.link), o.verbose, resolve_deadline_ms, o.proxy);
    if (o.json) {
        print_link_json(resolve_report(o.link, facts, *host, seconds_since(started)));
    } else {
        // Each piece without its surrounding line breaks, so that every fact is one line.
        for (const Text& piece : result_lines(facts)) {
            // Drops two characters at each end of the piece before shaping it for the terminal.
            std::printf("%s\n", terminal_text(piece.substr(2, piece.size() - 4)).c_str());
        }
    }
    // Flushed so that the printed facts come out before any explanation of a missing address.
    std::fflush(stdout);
    // Without a download address the command fails with exit status 1, even after printing the
    // facts it did get.
    if (facts.download_url.empty()) {
        explain_missing_address(facts, *host);
        return exit_failure;
    }
    return exit_success;
}

} // namespace

Command add_resolve_command(CLI::App& program) {
    // The options sit in a shared object that both the parser's bindings and the run closure refer
    // to, so they outlive this function until the command runs.
    auto o = std::make_shared<ResolveOptions>();
    CLI::App* c = program.add_subcommand(
        "resolve", "Ask the resolver about a share link and print the file's name, size, MD5 "
                   "and download address, one line each");
    c->add_option("LINK", o->link, "The share link, as the browser shows it")->required();
    add_resolver_option(*c, o->resolver);
    add_json_option(*c, o->json);
    add_verbose_option(*c, o->verbose, false);
    add_proxy_options(*c, o->proxy);
    return {c, [o] {
                return run_resolve(*o);
            }};
}

} // namespace quillmoor::cli
