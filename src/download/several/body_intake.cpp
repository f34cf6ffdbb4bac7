#include "download/several/body_intake.h"

#include "download/common/answer_start.h"
#include "download/common/block_checks.h"
#include "download/common/download_texts.h"

#include <algorithm>

namespace quillmoor {

bool BodyIntake::take(TransferConnection& c, const std::uint8_t* bytes, std::int64_t size) {
    if (!c.body_checked && !check_answer_head(c)) {
        return false;
    }
    if (c.body_bytes + size > c.answer_last + 1 - c.first()) {
        fault_ = download_texts::wrong_range();
        return false;
    }
    received_ += size;
    const std::int64_t at = c.first() + c.body_bytes;
    c.body_bytes += size;
    const std::int64_t piece = schedule_->piece_of(c.index());
    const TransferSchedule::Kept kept = schedule_->arrived(c.index(), size, clock_.ms());
    // What arrived before and after the new part is a second copy: it must agree with the copy
    // kept, or, where none has come yet, wait for it; the new part must agree with a second copy
    // that came before it.
    const bool any_new = kept.end > kept.first;
    const std::int64_t new_first = any_new ? kept.first : at + size;
    const std::int64_t new_end = any_new ? kept.end : at + size;
    std::vector<std::pair<std::int64_t, std::int64_t>> missing;
    if (!writer_.agrees(at, bytes, static_cast<std::size_t>(new_first - at), missing) ||
        !writer_.agrees(new_end, bytes + (new_end - at),
                        static_cast<std::size_t>(at + size - new_end), missing) ||
        !matches_unmatched(new_first, bytes + (new_first - at), new_end - new_first)) {
        fault_ = download_texts::remote_file_changed();
        disagreed_from_ = std::max(piece, length_);
        return false;
    }
    for (const auto& [first, end] : missing) {
        keep_unmatched(first, bytes + (first - at), end - first);
    }
    if (any_new) {
        if (c.version_step == VersionStep::write_unproven &&
            (first_unproven_ < 0 || kept.first < first_unproven_)) {
            first_unproven_ = kept.first;
        }
        writer_.hold(kept.first, bytes + (kept.first - at),
                     static_cast<std::size_t>(kept.end - kept.first));
    }
    return true;
}

void BodyIntake::keep_unmatched(std::int64_t first, const std::uint8_t* data, std::int64_t size) {
    // Bounded: past it a second copy goes uncompared (a split's overlap is 16 KiB).
    constexpr std::int64_t most_unmatched = 8 * 1024 * 1024;
    if (size <= 0 || unmatched_bytes_ + size > most_unmatched || unmatched_.contains(first)) {
        return;
    }
    unmatched_.emplace(first, Bytes(data, data + size));
    unmatched_bytes_ += size;
}

bool BodyIntake::matches_unmatched(std::int64_t first, const std::uint8_t* data,
                                   std::int64_t size) {
    const std::int64_t end = first + size;
    auto it = unmatched_.lower_bound(first);
    if (it != unmatched_.begin()) {
        --it;
    }
    while (it != unmatched_.end() && it->first < end) {
        const std::int64_t copy_end = it->first + static_cast<std::int64_t>(it->second.size());
        const std::int64_t from = std::max(first, it->first);
        const std::int64_t to = std::min(end, copy_end);
        if (from >= to) {
            ++it;
            continue;
        }
        if (!std::equal(data + (from - first), data + (to - first),
                        it->second.begin() + (from - it->first))) {
            return false;
        }
        // What was compared is dropped; the rest of the copy waits on.
        Bytes copy = std::move(it->second);
        const std::int64_t copy_first = it->first;
        it = unmatched_.erase(it);
        unmatched_bytes_ -= static_cast<std::int64_t>(copy.size());
        if (copy_first < from) {
            keep_unmatched(copy_first, copy.data(), from - copy_first);
        }
        if (to < copy_end) {
            keep_unmatched(to, copy.data() + (to - copy_first), copy_end - to);
        }
        it = unmatched_.upper_bound(to - 1);
    }
    return true;
}

// Nothing of an answer is kept before its head has passed.
bool BodyIntake::check_answer_head(TransferConnection& c) {
    c.body_checked = true;
    if (c.status() != 206) {
        return false;
    }
    const AnswerStart head =
        check_answer_start(c.content_range(), c.first(), c.end(), total_, length_);
    if (head.fault != BlockFault::none) {
        fault_ = block_fault_message(head.fault);
        return false;
    }
    c.version_step = judge_(c);
    if (c.version_step != VersionStep::write && c.version_step != VersionStep::write_unproven) {
        return false; // settled by the transfer: set aside, rest, or changed
    }
    if (total_ < 0 && head.total >= 0) {
        learn_total(head.total);
    }
    c.answer_last = head.last;
    return true;
}

void BodyIntake::learn_total(std::int64_t t) {
    total_ = t;
    schedule_->set_total(total_);
}

} // namespace quillmoor
