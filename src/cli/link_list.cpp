/*
 * Reads a link list from a file or from standard input into memory, up to 16 MiB. links_in then
 * splits it into trimmed lines, dropping blank lines and lines that begin with "#".
 */
#include "cli/link_list.h"

#include "cli/cli_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillmoor::cli {

namespace {

constexpr std::size_t max_list_bytes = 16 * 1024 * 1024;

} // namespace

std::vector<std::string> links_in(const std::string& text) {
    std::vector<std::string> links;
    std::size_t from = 0;
    // Using <= also handles a last line without "\n". A trailing "\n" leaves an empty last piece,
    // which is dropped as blank.
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t first = from;
        std::size_t last = end;
        const auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\r';
        };
        while (first < last && blank(text[first])) {
            ++first;
        }
        while (last > first && blank(text[last - 1])) {
            --last;
        }
        // The "#" test comes after trimming, so "  # note" is skipped too.
        if (last > first && text[first] != '#') {
            links.push_back(text.substr(first, last - first));
        }
        from = end + 1;
    }
    return links;
}

std::optional<std::vector<std::string>> read_link_list(const std::string& path) {
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        say("cannot read the list " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // Reading stops once the limit is passed, so at most one buffer beyond 16 MiB is held; the
        // size check below then rejects the list.
        if (text.size() > max_list_bytes) {
            break;
        }
    }
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose can change it.
    const int error = errno;
    // Standard input is left open.
    if (file != stdin) {
        std::fclose(file);
    }
    if (failed) {
        say("cannot read the list " + path + ": " + std::strerror(error));
        return std::nullopt;
    }
    if (text.size() > max_list_bytes) {
        say("the list " + path + " is larger than 16 MiB");
        return std::nullopt;
    }
    return links_in(text);
}

} // namespace quillmoor::cli
