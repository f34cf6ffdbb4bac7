/*
 * Takes each chunk of an answer body for a connection and decides how much of it is kept. A
 * probing connection's chunks go to the probe. Any other answer has its head checked once and is
 * held to the range that head announced. Its arrival is then reported to the schedule, which says
 * which part of the chunk the writer keeps.
 */
#include "download/private/body_intake.h"

#include "download/answer_start.h"
#include "download/block_checks.h"
#include "download/download_texts.h"

namespace quillmoor {

bool BodyIntake::take(TransferConnection& c, const std::uint8_t* bytes, std::int64_t size) {
    if (c.probing) {
        return probe_.take(c, file_, bytes, size);
    }
    // The head is checked only once, on the first body chunk.
    if (!c.body_checked && !check_answer_head(c)) {
        return false;
    }
    // Bytes past answer_last would overrun the announced range: with a first byte of 1000 and
    // answer_last 1999, 1000 bytes are allowed in all.
    if (c.body_bytes + size > c.answer_last + 1 - c.first()) {
        fault_ = download_texts::wrong_range();
        return false;
    }
    received_ += size;
    const std::int64_t at = c.first() + c.body_bytes;
    c.body_bytes += size;
    const TransferSchedule::Kept kept = schedule_->arrived(c.index(), size, clock_.ms());
    // kept.first minus at is the offset of the kept bytes within this chunk.
    if (kept.end > kept.first) {
        writer_.hold(kept.first, bytes + (kept.first - at),
                     static_cast<std::size_t>(kept.end - kept.first));
    }
    return true;
}

// Nothing of an answer is kept before its head has passed.
bool BodyIntake::check_answer_head(TransferConnection& c) {
    // The answer is marked as checked before any test, so a refused head is not checked again.
    c.body_checked = true;
    // Only 206 Partial Content is taken; any other status keeps nothing of the answer.
    if (c.status() != 206) {
        return false;
    }
    const AnswerStart head =
        check_answer_start(c.content_range(), c.first(), c.end(), total_, length_);
    if (head.fault != BlockFault::none) {
        fault_ = block_fault_message(head.fault);
        return false;
    }
    if (!probe_.known(c.identity())) {
        probe_.suspect(c); // nothing of this answer is kept until the bytes have decided
        return false;
    }
    // The total is learned from the first answer that states it and is passed on to the schedule.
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
