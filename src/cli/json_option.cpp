/*
 * Builds one LinkReport per link and writes it as a line of JSON. link_report fills in what the
 * resolver learned, converting its code page 936 texts to UTF-8. report_destination,
 * resolve_report or not_started_report then add the outcome. link_json writes absent optionals as
 * null in a fixed key order, and print_link_json prints the line and flushes it.
 */
#include "cli/json_option.h"

#include "cli/cli_support.h"
#include "cli/destination.h"
#include "cli/resolve_words.h"
#include "text/codepage.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace quillmoor::cli {

namespace {

// A code page 936 text from the resolver, in UTF-8; none when empty.
std::optional<std::string> resolver_text(const Text& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(cp936_to_utf8(text));
}

// The resolver's size when it is a number of bytes.
std::optional<std::int64_t> size_of(const Text& text) {
    std::int64_t size = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, size);
    // Empty text, text that is not a number, text with trailing characters such as "12 kB", an
    // out-of-range value and a negative value such as "-5" all give none.
    if (text.empty() || error != std::errc() || at != end || size < 0) {
        return std::nullopt;
    }
    return size;
}

template <typename T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

void add_json_option(CLI::App& command, bool& json) {
    command.add_flag("--json", json,
                     "Write one JSON object per link on standard output (fields in the README); "
                     "every other line goes to standard error");
}

LinkReport link_report(const std::string& link, const ShareFacts& facts) {
    LinkReport report;
    report.link = link;
    report.name = resolver_text(facts.file_name);
    report.size = size_of(facts.file_size);
    report.md5 = resolver_text(facts.file_md5);
    report.address = resolver_text(facts.download_url);
    return report;
}

void report_destination(LinkReport& report, const Destination& destination) {
    std::error_code error;
    // For standard output the bytes are those copied; for a file they are its length. When the
    // file does not exist, or exists reports an error into error, path and bytes stay null.
    if (destination.to_stdout()) {
        report.path = "-";
        report.bytes = destination.copied();
    } else if (std::filesystem::exists(destination.path(), error)) {
        report.path = destination.path();
        report.bytes = destination.length();
    }
}

LinkReport resolve_report(const std::string& link, const ShareFacts& facts, const Text& host,
                          double seconds) {
    LinkReport report = link_report(link, facts);
    // An empty download address is what marks a failed resolve, and only then is a reason given.
    report.outcome = facts.download_url.empty() ? "failed" : "done";
    if (facts.download_url.empty()) {
        report.reason = resolve_failure_words(facts, host);
    }
    report.seconds = seconds;
    return report;
}

LinkReport not_started_report(const std::string& link) {
    LinkReport report;
    report.link = link;
    report.outcome = "stopped";
    report.reason = "not started";
    return report;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string link_json(const LinkReport& report) {
    nlohmann::ordered_json object;
    object["link"] = report.link;
    object["name"] = or_null(report.name);
    object["size"] = or_null(report.size);
    object["md5"] = or_null(report.md5);
    object["address"] = or_null(report.address);
    object["path"] = or_null(report.path);
    object["outcome"] = report.outcome;
    object["reason"] = or_null(report.reason);
    object["bytes"] = or_null(report.bytes);
    object["connections"] = or_null(report.connections);
    // For example, 1.23456 becomes 1234.56, rounds to 1235 and ends as 1.235.
    object["seconds"] = std::round(report.seconds * 1000) / 1000; // to the millisecond
    // ordered_json keeps the insertion order above, and indent -1 gives one line. With replace,
    // invalid UTF-8 becomes U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void print_link_json(const LinkReport& report) {
    std::printf("%s\n", link_json(report).c_str());
    // The flush lets a reader on a pipe see each line as soon as its link ends.
    std::fflush(stdout);
}

} // namespace quillmoor::cli
