// quillmoor-cli: the tool's two main things without a window.
#include "cli/commands.h"
#include "cli/help_format.h"
#include "cli/interrupt.h"
#include "cli/option_hint.h"

#include "text/shown_text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

namespace {

// The message of a command line that cannot be used, with the way to the right help.
// first_argument is the word after the program's name, if any.
std::string usage_failure(const CLI::App& app, const CLI::Error& e,
                          const std::string& first_argument) {
    std::string help = "quillmoor-cli";
    for (const CLI::App* sub : app.get_subcommands()) {
        help += " " + sub->get_name();
    }
    std::string what = e.what();
    if (!app.get_subcommands().empty()) {
        what = quillmoor::cli::with_option_hint(app, *app.get_subcommands().back(), e, what);
    }
    if (app.get_subcommands().empty() && !first_argument.empty()) {
        what = first_argument.front() == '-'
                   ? "the option '" + first_argument +
                         "' is not known before a command; the commands are resolve, download "
                         "and get"
                   : "'" + first_argument +
                         "' is not a command; the commands are resolve, download and get";
    }
    // The words may quote the command line's own arguments: shown by the rule for outside text.
    return "quillmoor-cli: " + quillmoor::shown_text(what) + "\nRun '" + help +
           " --help' for more information.\n";
}

} // namespace

int main(int argc, char** argv) {
    namespace cli = quillmoor::cli;
    CLI::App program("Resolves share links and downloads the shared files, without a window.",
                     "quillmoor-cli");
    // Before the commands are added: each takes its parent's formatter.
    program.formatter(std::make_shared<cli::WrappingFormatter>());
    program.set_version_flag("--version", "quillmoor-cli " QUILLMOOR_VERSION,
                             "Print the version and exit");
    program.require_subcommand(1);
    program.fallthrough(); // --version also after a command's name
    const std::string first_argument = argc > 1 ? argv[1] : "";
    program.failure_message([&first_argument](const CLI::App* app, const CLI::Error& e) {
        return usage_failure(*app, e, first_argument);
    });
    program.footer("Exit status: 0 done, 1 the resolve or the download failed, 2 the command line "
                   "could not be used, 3 the file is complete but its MD5 or SHA-256 differs, 130 "
                   "stopped by Ctrl-C.");

    const std::vector<cli::Command> commands = {cli::add_resolve_command(program),
                                                cli::add_download_command(program),
                                                cli::add_get_command(program)};

    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version go to standard output with status 0; every other error to
        // standard error with the usage status.
        const int code = program.exit(e, std::cout, std::cerr);
        return code == static_cast<int>(CLI::ExitCodes::Success) ? cli::exit_success
                                                                 : cli::exit_usage;
    }
    cli::catch_interrupt();
    for (const cli::Command& command : commands) {
        if (command.app->parsed()) {
            return command.run();
        }
    }
    return cli::exit_usage;
}
