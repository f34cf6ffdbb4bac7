#include "download/growing_md5.h"

#include "base/file_descriptor.h"
#include "net/wait_hook.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmoor {
namespace {

// One step of reading between two calls of the wait hook.
constexpr std::size_t step_bytes = 1 << 20;

} // namespace

void GrowingMd5::begin(const Text& path, const std::function<bool()>& keep_going) {
    path_ = path;
    md5_ = Md5();
    hashed_ = 0;
    lost_ = false;
    read_on(-1, keep_going, true);
}

void GrowingMd5::appended(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    if (offset > hashed_) {
        read_on(offset, {}, false); // bytes the hash has not seen yet, from the file
    }
    if (offset != hashed_) {
        lost_ = true;
        return;
    }
    md5_.update(data, size);
    hashed_ += static_cast<std::int64_t>(size);
}

std::optional<std::string> GrowingMd5::file_md5() {
    // A file found shorter than what was hashed was cut and written anew behind the hash: it
    // is then read once more from its start.
    bool read = false;
    for (int round = 0; round < 2 && !read; ++round) {
        if (lost_) {
            md5_ = Md5();
            hashed_ = 0;
            lost_ = false;
        }
        read = read_on(-1, {}, false);
    }
    if (!read) {
        return std::nullopt;
    }
    std::string hex = md5_.hex();
    if (hex.empty()) {
        return std::nullopt; // the library could not hash: nothing to compare, not a mismatch
    }
    return hex;
}

bool GrowingMd5::read_on(std::int64_t end, const std::function<bool()>& keep_going,
                         bool missing_is_empty) {
    if (path_.empty()) {
        return false;
    }
    const std::string os_path = cp936_to_utf8(path_);
    // Not blocking: a FIFO under the name must not hold the reader.
    const FileDescriptor file =
        FileDescriptor::open(os_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!file) {
        return missing_is_empty && errno == ENOENT && hashed_ == 0;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (end < 0) {
        end = static_cast<std::int64_t>(st.st_size);
    }
    if (end < hashed_) {
        lost_ = true; // the file is shorter than what was hashed: it is not the same file
        return false;
    }
    std::vector<std::uint8_t> buffer(std::min<std::int64_t>(end - hashed_, step_bytes));
    while (hashed_ < end) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(end - hashed_, step_bytes));
        const ssize_t got = ::pread(file.get(), buffer.data(), want, hashed_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        md5_.update(buffer.data(), static_cast<std::size_t>(got));
        hashed_ += got;
        call_wait_hook();
        if (keep_going && !keep_going()) {
            return false;
        }
    }
    return true;
}

} // namespace quillmoor
