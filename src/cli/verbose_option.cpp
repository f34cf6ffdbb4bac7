/*
 * Adds -v and builds the loggers that print one line to standard error for each request and each
 * connection step. Each logger first ends the console view's progress line, so its line stands
 * apart from the progress display. The connection logger keeps the previous step between calls,
 * which connection_step_words needs in order to say what the last connections added brought.
 */
#include "cli/verbose_option.h"

#include "cli/console_view.h"
#include "cli/transfer_words.h"
#include "text/shown_text.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace quillmoor::cli {

namespace {

void write_line(const std::string& line) {
    // Each line passes through shown_text and is flushed at once, so it appears at once.
    std::fprintf(stderr, "%s\n", shown_text(line).c_str());
    std::fflush(stderr);
}

} // namespace

void add_verbose_option(CLI::App& command, bool& verbose, bool transfers) {
    const std::string request_words =
        "A line on standard error for every request: the range asked for, the answer's status, "
        "the connection and the time it took";
    CLI::Option* option = command.add_flag(
        "-v,--verbose", verbose,
        transfers ? request_words + "; and for every change in the number of connections"
                  : request_words);
    // The exclusion is set only when --quiet is already on the command; a --quiet added later is
    // not seen.
    if (CLI::Option* quiet = command.get_option_no_throw("--quiet")) {
        option->excludes(quiet);
    }
}

std::string request_line_text(const RequestLine& line) {
    std::string status;
    switch (line.end) {
    case RequestLine::End::answered:
        // An answered request shows its numeric HTTP status.
        status = std::to_string(line.status);
        break;
    case RequestLine::End::no_answer:
        status = "no answer";
        break;
    case RequestLine::End::timed_out:
        status = "timed out";
        break;
    case RequestLine::End::stopped:
        status = "stopped";
        break;
    }
    return "> bytes=" + std::to_string(line.first) + "-" + std::to_string(line.last) + " " +
           status + " conn " + std::to_string(line.connection) + " " +
           std::to_string(line.milliseconds) + " ms";
}

std::string resolver_line_text(const std::string& host, int status, std::int64_t milliseconds) {
    // A resolver status of 0 stands for no answer.
    return "> resolver " + host + " " + (status == 0 ? "no answer" : std::to_string(status)) + " " +
           std::to_string(milliseconds) + " ms";
}

RequestLog request_log(ConsoleView& view, bool verbose) {
    if (!verbose) {
        return {};
    }
    // The log holds view by reference, so view must outlive every call to the log.
    return [&view](const RequestLine& line) {
        view.interrupt_line();
        write_line(request_line_text(line));
    };
}

ConnectionLog connection_log(ConsoleView& view, bool verbose) {
    if (!verbose) {
        return {};
    }
    // The step before, which tells what the connections it added brought.
    auto previous = std::make_shared<std::optional<ConnectionStep>>();
    return [&view, previous](const ConnectionStep& step) {
        view.interrupt_line();
        // The step is remembered only after its line is written, so each line is compared with the
        // step before it.
        write_line(connection_step_words(step, previous->has_value() ? &**previous : nullptr));
        *previous = step;
    };
}

ShareFacts resolve_logged(const Text& host, const Text& link, bool verbose, long wait_ms,
                          const ProxySetting& proxy) {
    // The clock starts before the request and runs even when verbose is off, so the time covers
    // the whole resolve.
    const auto started = std::chrono::steady_clock::now();
    ShareFacts facts = resolve_share(host, link, wait_ms, proxy);
    if (verbose) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        write_line(resolver_line_text(host, facts.resolver_status, took.count()));
    }
    return facts;
}

} // namespace quillmoor::cli
