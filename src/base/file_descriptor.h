// The owner of an open file descriptor (a file or a socket): closed with the object.
#pragma once

#include <sys/types.h>

namespace quillmoor {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // open(2) of path, tried again while a signal interrupts it; an empty owner when it fails
    // (errno tells why).
    static FileDescriptor open(const char* path, int flags, mode_t mode = 0);

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the descriptor held (if any) and takes fd. A close is never tried again, also when
    // a signal interrupted it: Linux has freed the descriptor by then, and a second close could
    // close one that another thread has just opened.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

} // namespace quillmoor
