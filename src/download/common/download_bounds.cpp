/*
 * Gives the byte bounds a download keeps: a size read from the resolver's text, an answer without
 * total cut at that size, and the disk's free space, measured by statvfs, checked against a fixed
 * margin, with the messages for running short.
 */
#include "download/common/download_bounds.h"

#include "download/common/content_range.h"
#include "download/common/download_texts.h"
#include "text/ascii.h"
#include "text/codepage.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace quillmoor {

std::int64_t size_from_text(std::string_view size) {
    size = trimmed_blanks(size);
    if (size.empty() || size.size() > 18) {
        return -1;
    }
    std::int64_t value = 0;
    for (const char c : size) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    // Zero maps to -1 as well, so "0" gives no bound; 18 digits cannot overflow int64.
    return value > 0 ? value : -1;
}

bool cut_unstated_total_at(std::int64_t bound, std::string& content_range, std::size_t& body_size) {
    if (bound <= 0) {
        return false;
    }
    const std::optional<ContentRange> cr = parse_content_range(content_range);
    // Only an answer without total that starts before the bound and runs past it, with a body
    // matching its range, is cut.
    if (!cr || cr->unsatisfied || cr->total >= 0 || cr->first >= bound || cr->last < bound ||
        static_cast<std::uint64_t>(cr->last - cr->first + 1) != body_size) {
        return false;
    }
    content_range = "bytes " + std::to_string(cr->first) + "-" + std::to_string(bound - 1) + "/*";
    body_size = static_cast<std::size_t>(bound - cr->first);
    return true;
}

bool leaves_free_space(std::int64_t free_bytes, std::int64_t bytes) {
    return free_bytes < 0 || free_bytes - bytes >= free_space_margin;
}

std::int64_t free_space_at(const Text& path) {
    struct statvfs fs {};
    if (::statvfs(cp936_to_utf8(path).c_str(), &fs) != 0) {
        return -1;
    }
    // Free blocks for unprivileged writers times the fragment size, the unit f_bavail counts in.
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

const Text& disk_space_low_message() {
    static const Text text = cp936("磁盘剩余空间不足，已停止下载！");
    return text;
}

std::string size_for_people(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " 字节";
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // Stops at TB: 1536 becomes 1.5 in KB, printed as "1.50 KB" since it is under 10.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char shown[32];
    std::snprintf(shown, sizeof shown, value < 10 ? "%.2f %s" : "%.1f %s", value, units[unit]);
    return shown;
}

Text disk_space_needed_message(std::int64_t needed, std::int64_t free_bytes) {
    // A free_bytes below 0, meaning unknown, is shown as 0.
    return cp936("磁盘剩余空间不足，已停止下载！还需要 " + size_for_people(needed) + "，另需留出 " +
                 size_for_people(free_space_margin) + "，可用 " +
                 size_for_people(std::max<std::int64_t>(free_bytes, 0)) + "。");
}

} // namespace quillmoor
