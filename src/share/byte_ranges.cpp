#include "share/byte_ranges.h"

#include "text/ascii.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

namespace quillmoor::share {

namespace {

// Digits only, at least one; a value beyond 64 bits stays at the largest (a last-pos that
// large still means "to the end", a first-pos that large lies past any file).
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const unsigned digit = unsigned(c - '0');
        n = n > (most - digit) / 10 ? most : n * 10 + digit;
    }
    return n;
}

struct AskedRange {
    std::optional<std::uint64_t> first; // absent: a suffix range
    std::optional<std::uint64_t> last;  // absent: to the end
};

// The range set of a "bytes=" header; nullopt when it is not one (then it is ignored).
std::optional<std::vector<AskedRange>> range_set(std::string_view header) {
    header = trimmed_blanks(header);
    const std::string_view unit = "bytes=";
    if (!starts_with_ignoring_ascii_case(header, unit)) {
        return std::nullopt;
    }
    std::string_view rest = header.substr(unit.size());
    std::vector<AskedRange> asked;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trimmed_blanks(rest.substr(0, comma));
        if (!item.empty()) { // empty list elements are allowed and skipped
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) {
                return std::nullopt;
            }
            AskedRange one;
            const std::string_view before = item.substr(0, dash);
            const std::string_view after = item.substr(dash + 1);
            if (before.empty()) {
                one.last = number(after); // suffix length
                if (!one.last) {
                    return std::nullopt;
                }
            } else {
                one.first = number(before);
                if (!one.first) {
                    return std::nullopt;
                }
                if (!after.empty()) {
                    one.last = number(after);
                    if (!one.last || *one.last < *one.first) {
                        return std::nullopt;
                    }
                }
            }
            asked.push_back(one);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (asked.empty()) {
        return std::nullopt;
    }
    return asked;
}

// If-Range holds: an entity tag that is strongly equal to ours, or exactly our date.
bool if_range_holds(std::string_view if_range, const FileValidators& validators) {
    if_range = trimmed_blanks(if_range);
    if (!if_range.empty() && (if_range.front() == '"' || if_range.substr(0, 2) == "W/")) {
        return if_range == validators.etag; // a weak tag never matches strongly
    }
    return if_range == validators.last_modified;
}

} // namespace

FileValidators validators_of(std::uint64_t size, std::int64_t mtime_ns, std::uint64_t inode) {
    FileValidators v;
    char tag[80];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(inode),
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(mtime_ns));
    v.etag = tag;
    const std::time_t seconds = std::time_t(mtime_ns / 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    v.last_modified = date;
    return v;
}

RangeAnswer answer_range(std::optional<std::string_view> range,
                         std::optional<std::string_view> if_range, std::uint64_t length,
                         const FileValidators& validators) {
    RangeAnswer whole;
    if (!range) {
        return whole;
    }
    if (if_range && !if_range_holds(*if_range, validators)) {
        return whole;
    }
    const auto asked = range_set(*range);
    // Several ranges are answered with the whole file, which RFC 9110 allows.
    if (!asked || asked->size() != 1) {
        return whole;
    }
    const AskedRange& one = asked->front();
    RangeAnswer part;
    part.status = 206;
    if (!one.first) {
        if (*one.last == 0 || length == 0) {
            return {416, 0, 0};
        }
        part.first = length - std::min(*one.last, length);
        part.last = length - 1;
        return part;
    }
    if (*one.first >= length) {
        return {416, 0, 0};
    }
    part.first = *one.first;
    part.last = one.last ? std::min(*one.last, length - 1) : length - 1;
    return part;
}

} // namespace quillmoor::share
