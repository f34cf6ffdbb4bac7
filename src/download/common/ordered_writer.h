// Appends the bytes of a transfer over several connections to the local file strictly in order.
// Bytes arrive out of order, on any connection; those past the write position wait in memory
// until the bytes before them have been written. Bytes below the local file's length at the
// start (the resume check asks for its last bytes again) are compared with the file instead of
// written: the file must be a prefix of the remote file before anything is appended.
#pragma once

#include "download/common/local_file.h"
#include "download/common/routines.h"
#include "text/text.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quillmoor {

// The bytes free for the local file's disk; -1 when unknown. Tests hand in their own.
using FreeSpace = std::function<std::int64_t()>;

class OrderedWriter {
public:
    enum class State {
        writing,
        differs,    // the bytes asked again differ from the local file's
        disk_full,  // stopped before the disk would fill (see needed_bytes and free_bytes)
        not_written // the system refused a write (see write_error)
    };

    // file holds length bytes; bytes from verify_from up to length come again and are compared.
    OrderedWriter(LocalFile& file, std::int64_t length, std::int64_t verify_from,
                  FreeSpace free_space);

    // Keeps a copy of the bytes [offset, offset + size): they must not overlap bytes held or
    // written before (the schedule hands each byte over once).
    void hold(std::int64_t offset, const std::uint8_t* data, std::size_t size);
    // Compares or appends every held byte that continues the file, until none does or a step
    // fails; after each append the observer sees it and step(position) is told (it may ask
    // to stop: false). total is the remote file's length, -1 while unknown: while it is
    // unknown, every append must leave the free-space margin; once known, the whole rest must
    // fit with the margin before the first byte of it is written.
    State flush(std::int64_t total, const std::function<bool(std::int64_t)>& step);

    void set_observer(AppendObserver observer) { observer_ = std::move(observer); }
    // Whether the bytes [offset, offset + size), a second copy that came on another
    // connection, agree with the copy the writer has of them (written or held). The parts it
    // has no copy of are not compared; they are added to missing as [first, end). Two copies
    // that differ come from two versions.
    bool agrees(std::int64_t offset, const std::uint8_t* data, std::size_t size,
                std::vector<std::pair<std::int64_t, std::int64_t>>& missing) const;

    // The end of the bytes in order so far: compared or written.
    std::int64_t position() const { return position_; }
    // The local file's length: where appending began.
    std::int64_t appended_from() const { return length_; }
    std::int64_t held_bytes() const { return held_bytes_; }
    State state() const { return state_; }
    int write_error() const { return file_.write_error(); }
    // For disk_full: the bytes still to write and the free bytes seen.
    std::int64_t needed_bytes() const { return needed_; }
    std::int64_t free_bytes() const { return free_; }

private:
    bool room_for(std::int64_t bytes);
    bool compare(const Bytes& bytes);

    LocalFile& file_;
    std::int64_t length_;
    FreeSpace free_space_;
    AppendObserver observer_;
    std::map<std::int64_t, Bytes> held_;
    std::int64_t held_bytes_ = 0;
    std::int64_t position_;
    State state_ = State::writing;
    bool fit_checked_ = false; // the known total's rest has been found to fit
    std::int64_t needed_ = 0;
    std::int64_t free_ = -1;
};

} // namespace quillmoor
