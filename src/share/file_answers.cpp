/*
 * Answers a download request in three steps. First the signed address is checked, or found among
 * addresses already accepted. Then the code's catalog entry is opened inside the shared folder.
 * Last, answer_range turns the Range and If-Range headers into a 200, 206 or 416, and the
 * descriptor is attached for the transport to send. signed_ok_ and known_files_ carry state
 * between requests, and each is emptied whole once it holds kept_most entries.
 */
#include "share/file_answers.h"

#include "share/share_page.h"

#include <chrono>

namespace quillmoor::share {

HttpAnswer FileAnswers::answer(std::string_view target, const RequestHead& head) {
    std::string code;
    // Whole seconds since the epoch, the unit the expiry is compared in.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto check = AddressSigner::Check::valid;
    const auto seen = signed_ok_.find(std::string(target));
    if (seen != signed_ok_.end()) {
        code = seen->second.first;
        const std::int64_t expires = seen->second.second;
        // An expiry of 0 is never treated as past. An expired address is dropped from the cache,
        // so a later request for it goes through signer_.check again.
        if (expires != 0 && now.count() >= expires) {
            check = AddressSigner::Check::expired;
            signed_ok_.erase(seen);
        }
    } else {
        std::int64_t expires = 0;
        check = signer_.check(target, now.count(), code, &expires);
        if (check == AddressSigner::Check::valid) {
            // At 4096 accepted addresses the whole map is forgotten rather than one entry evicted.
            if (signed_ok_.size() >= kept_most) {
                signed_ok_.clear();
            }
            signed_ok_.emplace(std::string(target), std::make_pair(code, expires));
        }
    }
    if (check != AddressSigner::Check::valid) {
        HttpAnswer refused =
            check == AddressSigner::Check::expired
                ? message_page(403, "下载地址已过期", "下载地址已过期，请重新打开分享链接。")
                : message_page(403, "下载地址无效", "下载地址无效，请重新打开分享链接。");
        return refused;
    }
    const auto entry = catalog_.find(code);
    FileFacts facts;
    FileDescriptor fd;
    auto known = known_files_.find(code);
    if (entry) {
        // The facts kept for this code, if any, go along to open_inside. Without a catalog entry
        // fd stays invalid and the answer is 404.
        fd = open_inside(catalog_.real_folder(), entry->path, facts,
                         known == known_files_.end() ? nullptr : &known->second.facts);
    }
    if (!fd) {
        if (known != known_files_.end()) {
            known_files_.erase(known);
        }
        return error_answer(404, "no such file");
    }
    // Validators are rebuilt only for a code not seen before, or when size, mtime, inode or device
    // differ from what was kept.
    if (known == known_files_.end() || known->second.facts.size != facts.size ||
        known->second.facts.mtime_ns != facts.mtime_ns ||
        known->second.facts.inode != facts.inode || known->second.facts.device != facts.device) {
        if (known_files_.size() >= kept_most) {
            known_files_.clear();
        }
        known =
            known_files_
                .insert_or_assign(
                    code, KnownFile{facts, validators_of(facts.size, facts.mtime_ns, facts.inode)})
                .first;
    }
    const FileValidators& validators = known->second.validators;
    const auto view = [](const std::optional<std::string>& s) {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    const RangeAnswer range =
        answer_range(view(head.range), view(head.if_range), facts.size, validators);
    const std::string total = std::to_string(facts.size);
    HttpAnswer out;
    out.headers = {{"Content-Type", "application/octet-stream"},
                   {"Accept-Ranges", "bytes"},
                   {"ETag", validators.etag},
                   {"Last-Modified", validators.last_modified},
                   // A browser saves the file under its own name, never shows it as a page.
                   {"Content-Disposition", attachment_disposition(entry->name)},
                   {"X-Content-Type-Options", "nosniff"}};
    if (range.status == 416) {
        out.status = 416;
        out.headers.emplace_back("Content-Range", "bytes */" + total);
        return out;
    }
    out.first = 0;
    out.count = facts.size;
    if (range.status == 206) {
        out.status = 206;
        out.first = range.first;
        // The range is inclusive: first 0 and last 99 give 100 bytes and "bytes 0-99/1000".
        out.count = range.last - range.first + 1;
        out.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                      std::to_string(range.last) + "/" + total);
    }
    // An empty file leaves file unset, so answer_head takes Content-Length from the empty body,
    // which is 0.
    if (out.count > 0) {
        out.file = std::move(fd);
        out.label = entry->name;
    }
    return out;
}

} // namespace quillmoor::share
