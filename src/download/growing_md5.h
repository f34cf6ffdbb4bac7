// The MD5 of a local file that a download makes longer, computed as it grows: the bytes the
// file already holds are read once when a transfer starts, and every block is added as it is
// appended, so the finished file is never read a second time.
#pragma once

#include "base/md5.h"
#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmoor {

class GrowingMd5 {
public:
    // Starts over with the bytes the file at path (a code page 936 text) holds now, read in
    // steps that call the wait hook, so that a window keeps painting over a large file. A
    // missing file counts as empty. keep_going, when given, is asked between steps; false
    // ends the reading early and the hash is then incomplete (file_md5() reads the rest).
    void begin(const Text& path, const std::function<bool()>& keep_going = {});

    // The append observer of the downloader: a block of size bytes written at offset.
    void appended(std::int64_t offset, const std::uint8_t* data, std::size_t size);

    // Lower-case MD5 of the whole file as it is now. Whatever the appends did not bring (a
    // prefix that was not read to its end, a gap) is read from the file, and a file found
    // shorter than what was hashed is read again from its start; nothing at all is read on
    // the usual path. Empty when the file cannot be read.
    std::optional<std::string> file_md5();

    // Bytes of the file hashed so far.
    std::int64_t hashed() const { return hashed_; }

private:
    // Reads the file from hashed_ up to `end` (-1 = its end) into the hash.
    bool read_on(std::int64_t end, const std::function<bool()>& keep_going, bool missing_is_empty);

    Text path_;
    Md5 md5_;
    std::int64_t hashed_ = 0;
    bool lost_ = false; // a block came for bytes already hashed: start over from the file
};

} // namespace quillmoor
