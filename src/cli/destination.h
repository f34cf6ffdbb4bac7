// Where a download lands: a file, or standard output through a temporary file whose bytes are
// copied out as they arrive. Says on standard error why a file cannot be written, and takes
// away an empty file it made itself when nothing arrived.
#pragma once

#include "base/file_descriptor.h"
#include "text/text.h"

#include <cstdint>
#include <string>

namespace quillmoor::cli {

class Destination {
public:
    // The file at path (UTF-8).
    explicit Destination(std::string path);
    // Standard output; the temporary file is removed when the destination goes.
    struct StandardOutput {};
    explicit Destination(StandardOutput);
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // The file the transfer appends to; empty when no temporary file could be made.
    const std::string& path() const { return path_; }
    bool to_stdout() const { return to_stdout_; }
    // How messages name it.
    std::string shown() const { return to_stdout_ ? "standard output" : path_; }

    // Whether the file can be opened for appending; says on standard error why not (the path
    // and the system's reason). Creates the file, as the transfer would.
    bool check_writable();
    // Copies the bytes that arrived since the last call to standard output; false (after
    // saying why) when standard output takes no more.
    bool copy_out();
    // After a transfer that did not complete: when the file is empty and did not exist
    // before, removes it and returns true.
    bool remove_if_empty_and_new();
    // The file's length now; 0 when it has none.
    std::int64_t length() const;
    std::int64_t copied() const { return copied_; }

private:
    std::string path_;
    bool to_stdout_ = false;
    bool existed_before_ = false;
    std::int64_t copied_ = 0;
    bool output_failed_ = false;
    FileDescriptor copy_source_; // the temporary file, open from the first copy on
};

// Creates folder when it is missing (one level, as the window does); says why when it cannot
// be made or is not a folder, and returns false then.
bool prepare_folder(const std::string& folder);

} // namespace quillmoor::cli

namespace quillmoor::cli {

// After a transfer that did not complete (failed, or stopped by Ctrl-C): says what became of
// the destination, which held bytes_before bytes at the start, removes an empty file made for
// nothing, and returns the exit status (exit_interrupted after Ctrl-C). message is the transfer's
// outcome message: a local file that is no part of the remote file gets the way out.
int report_incomplete(Destination& destination, std::int64_t bytes_before,
                      const Text& message = {});

} // namespace quillmoor::cli
