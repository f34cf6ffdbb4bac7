// The local file a download appends to, and the two folder operations the download command
// needs. Paths are code page 936 texts; they are converted for the file system here.
#pragma once

#include "base/file_descriptor.h"
#include "text/text.h"

#include <cstddef>
#include <cstdint>

namespace quillmoor {

// A file opened for appending: created when missing, existing content kept, bytes written as
// they are. While it is open no other LocalFile (in this or another process) can open it.
// Only a regular file is opened, and never through a symbolic link as its last component.
class LocalFile {
public:
    LocalFile() = default;

    // Opens path for appending (and reading back); false when it cannot be opened (an empty
    // path included), when it is a symbolic link, or when it is not a regular file (a FIFO, a
    // device, a folder). Never waits for a FIFO's other end.
    bool open_for_append(const Text& path);
    bool is_open() const { return static_cast<bool>(fd_); }
    // The file's length in bytes; -1 when it cannot be read.
    std::int64_t length() const;
    // Appends all size bytes; false when any of them could not be written.
    bool write(const std::uint8_t* data, std::size_t size);
    // The system's error number of the last write that failed (ENOENT when the file had been
    // removed); 0 when none failed.
    int write_error() const { return write_error_; }
    // Reads size bytes from offset into out; false when they are not all there.
    bool read_at(std::int64_t offset, std::size_t size, Bytes& out) const;
    // Cuts the file back to length bytes (bytes written in this transfer that turned out not to
    // be the file's version); false when the system refuses.
    bool cut_to(std::int64_t length);
    // Closes the file, which also drops its lock.
    void close() { fd_.reset(); }

private:
    FileDescriptor fd_;
    int write_error_ = 0;
};

// The length of the file at path; -1 when there is none.
std::int64_t file_length(const Text& path);
// Whether a file or folder exists at path.
bool path_exists(const Text& path);
// Creates one folder; its parent must exist. Returns whether it was created.
bool create_folder(const Text& path);

} // namespace quillmoor
