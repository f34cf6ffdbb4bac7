// How a GET of a file answers its Range and If-Range headers (RFC 9110 section 14): one byte
// range is sent as 206; a range that starts past the end is 416; a header that is not a valid
// "bytes" range set, several ranges, or an If-Range that names another version of the file give
// the whole file with 200.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::share {

struct RangeAnswer {
    int status = 200;        // 200 whole file, 206 one range, 416 unsatisfiable
    std::uint64_t first = 0; // the bytes to send, first to last inclusive, for 206
    std::uint64_t last = 0;
};

// The file's validators: a strong entity tag and its modification time as an HTTP date.
struct FileValidators {
    std::string etag;          // with its quotes
    std::string last_modified; // "Sun, 06 Nov 1994 08:49:37 GMT"
};

FileValidators validators_of(std::uint64_t size, std::int64_t mtime_ns, std::uint64_t inode);

// range and if_range: the header values, or nullopt when the request has none.
RangeAnswer answer_range(std::optional<std::string_view> range,
                         std::optional<std::string_view> if_range, std::uint64_t length,
                         const FileValidators& validators);

} // namespace quillmoor::share
