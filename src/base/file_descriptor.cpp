/*
 * Owns one POSIX file descriptor, with -1 meaning none; moves hand it over through release and
 * reset, so the object holding it closes it.
 */
#include "base/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace quillmoor {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

FileDescriptor FileDescriptor::open(const char* path, int flags, mode_t mode) {
    int fd = -1;
    do {
        // Only EINTR causes another try; any other failure leaves fd at -1, which the returned
        // owner treats as empty.
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

int FileDescriptor::release() noexcept {
    return std::exchange(fd_, -1);
}

void FileDescriptor::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) {
        (void)::close(old); // nothing is left to do when it fails: the descriptor is gone
    }
}

} // namespace quillmoor
