#include "download/common/ordered_writer.h"

#include "download/common/download_bounds.h"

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

bool OrderedWriter::agrees(std::int64_t offset, const std::uint8_t* data, std::size_t size,
                           std::vector<std::pair<std::int64_t, std::int64_t>>& missing) const {
    std::int64_t at = offset;
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    // Below the write position (and the local file's length) the copy is in the file.
    const std::int64_t in_file = std::min(end, std::max(position_, length_));
    if (at < in_file) {
        Bytes local;
        const auto n = static_cast<std::size_t>(in_file - at);
        if (!file_.read_at(at, n, local) || !std::equal(local.begin(), local.end(), data)) {
            return false;
        }
        at = in_file;
    }
    // Above it, in the held runs that overlap the rest; what none holds is missing.
    auto it = held_.upper_bound(at);
    if (it != held_.begin() &&
        std::prev(it)->first + static_cast<std::int64_t>(std::prev(it)->second.size()) > at) {
        --it;
    }
    for (; at < end; ++it) {
        const std::int64_t run_first = it == held_.end() ? end : std::min(it->first, end);
        if (at < run_first) {
            missing.emplace_back(at, run_first);
            at = run_first;
        }
        if (it == held_.end() || at >= end) {
            break;
        }
        const std::int64_t run_end = it->first + static_cast<std::int64_t>(it->second.size());
        const std::int64_t to = std::min(end, run_end);
        if (at < to && !std::equal(data + (at - offset), data + (to - offset),
                                   it->second.begin() + (at - it->first))) {
            return false;
        }
        at = std::max(at, to);
    }
    return true;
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
