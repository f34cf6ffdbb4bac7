/*
 * Wraps one POSIX file descriptor for a download's local file, and answers path questions through
 * stat and mkdir after converting each code page 936 path to UTF-8. open_for_append must succeed
 * before length, write, read_at or cut_to do anything; while no descriptor is held they return -1
 * or false. Writes go through O_APPEND, while read_at uses pread at absolute offsets, so reading
 * back never moves the append point.
 */
#include "download/common/local_file.h"

#include "text/codepage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmoor {

bool LocalFile::open_for_append(const Text& path) {
    // Closing first means a failed open leaves no file open at all, not the previous one.
    close();
    if (path.empty()) {
        return false;
    }
    const std::string os_path = cp936_to_utf8(path);
    // O_NONBLOCK: a FIFO must not hold the open; O_NOFOLLOW: a name must not lead elsewhere.
    FileDescriptor fd = FileDescriptor::open(
        os_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (!fd) {
        return false;
    }
    // O_NONBLOCK is cleared only once the descriptor is known to be a regular file, so later
    // writes block normally; returning here drops fd, which closes it.
    struct stat st {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return false;
    }
    // Exclusive while open: a second opener (another download of the same file) is refused.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    fd_ = std::move(fd);
    return true;
}

std::int64_t LocalFile::length() const {
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool LocalFile::write(const std::uint8_t* data, std::size_t size) {
    if (!fd_) {
        return false;
    }
    // A file removed while open would swallow the bytes without a trace: refuse instead.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0) {
        write_error_ = st.st_nlink == 0 ? ENOENT : errno;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that reports zero bytes counts as EIO, so the loop cannot spin forever on it.
        if (n <= 0) {
            write_error_ = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LocalFile::cut_to(std::int64_t length) {
    // A negative length or a closed file gives false without a system call; only EINTR is retried.
    while (fd_ && length >= 0) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) {
            return true;
        }
        if (errno != EINTR) {
            break;
        }
    }
    return false;
}

bool LocalFile::read_at(std::int64_t offset, std::size_t size, Bytes& out) const {
    out.resize(size);
    std::size_t got = 0;
    // End of file makes pread return 0 and ends the loop. With a 100-byte file, read_at(90, 20)
    // leaves 10 bytes in out and returns false.
    while (fd_ && offset >= 0 && got < size) {
        const ssize_t n = ::pread(fd_.get(), out.data() + got, size - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return got == size;
}

std::int64_t file_length(const Text& path) {
    struct stat st {};
    // A folder or device counts as no file here, giving -1, while path_exists accepts any kind.
    if (path.empty() || ::stat(cp936_to_utf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool path_exists(const Text& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    return ::stat(cp936_to_utf8(path).c_str(), &st) == 0;
}

bool create_folder(const Text& path) {
    if (path.empty()) {
        return false;
    }
    return ::mkdir(cp936_to_utf8(path).c_str(), 0755) == 0;
}

} // namespace quillmoor
