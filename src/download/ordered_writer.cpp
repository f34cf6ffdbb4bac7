#include "download/ordered_writer.h"

#include "download/download_bounds.h"

#include <algorithm>
#include <iterator>

namespace quillmoor {

namespace {

// The buffer a run of held bytes starts with.
constexpr std::size_t run_bytes = 64 * 1024;

} // namespace

OrderedWriter::OrderedWriter(LocalFile& file, std::int64_t length, std::int64_t verify_from,
                             FreeSpace free_space)
    : file_(file), length_(length), free_space_(std::move(free_space)),
      position_(std::min(verify_from, length)) {}

void OrderedWriter::hold(std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    if (size == 0 || offset + static_cast<std::int64_t>(size) <= position_) {
        return;
    }
    held_bytes_ += static_cast<std::int64_t>(size);
    // A connection's reads are a few KB each: bytes that continue a held run go into its buffer
    // while it has room, so that a long run held behind a slow piece is written in large
    // writes, not in tens of thousands of small ones while the connections wait.
    if (auto it = held_.lower_bound(offset); it != held_.begin()) {
        Bytes& run = std::prev(it)->second;
        if (std::prev(it)->first + static_cast<std::int64_t>(run.size()) == offset &&
            run.size() + size <= run.capacity()) {
            run.insert(run.end(), data, data + size);
            return;
        }
    }
    Bytes run;
    run.reserve(std::max(size, run_bytes));
    run.assign(data, data + size);
    held_.emplace(offset, std::move(run));
}

bool OrderedWriter::room_for(std::int64_t bytes) {
    free_ = free_space_ ? free_space_() : -1;
    needed_ = bytes;
    return leaves_free_space(free_, bytes);
}

bool OrderedWriter::compare(const Bytes& bytes) {
    Bytes local;
    return file_.read_at(position_, bytes.size(), local) && local == bytes;
}

OrderedWriter::State OrderedWriter::flush(std::int64_t total,
                                          const std::function<bool(std::int64_t)>& step) {
    while (state_ == State::writing) {
        const auto it = held_.find(position_);
        if (it == held_.end()) {
            break;
        }
        Bytes bytes = std::move(it->second);
        held_.erase(it);
        held_bytes_ -= static_cast<std::int64_t>(bytes.size());
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (position_ < length_) {
            // The resume check: the part below the file's length is compared, the rest held
            // again to be appended.
            const std::int64_t known = std::min(size, length_ - position_);
            Bytes rest(bytes.begin() + known, bytes.end());
            bytes.resize(static_cast<std::size_t>(known));
            if (!compare(bytes)) {
                state_ = State::differs;
                break;
            }
            position_ += known;
            if (!rest.empty()) {
                held_bytes_ += static_cast<std::int64_t>(rest.size());
                held_.emplace(position_, std::move(rest));
            }
            continue;
        }
        if (total >= 0 && !fit_checked_) {
            // A known size: the whole rest must fit before its first byte is written.
            if (!room_for(std::max<std::int64_t>(total - position_, 0))) {
                held_bytes_ += size;
                held_.emplace(position_, std::move(bytes));
                state_ = State::disk_full;
                break;
            }
            fit_checked_ = true;
        } else if (total < 0 && !room_for(size)) {
            // Of unknown length, a file could grow without end: stop before the disk fills.
            held_bytes_ += size;
            held_.emplace(position_, std::move(bytes));
            state_ = State::disk_full;
            break;
        }
        if (!file_.write(bytes.data(), bytes.size())) {
            state_ = State::not_written;
            break;
        }
        if (observer_) {
            observer_(position_, bytes.data(), bytes.size());
        }
        position_ += size;
        if (step && !step(position_)) {
            break;
        }
    }
    return state_;
}

} // namespace quillmoor
