// The answers to requests of "/d/CODE?expires=E&sig=S": the file's bytes, whole or one range,
// when the address is one the service made and has not expired and the file still lies inside
// the folder. The blocks of one download repeat the same address and file: what their first
// block proved (the signature, the file's place) is kept and not proved again.
#pragma once

#include "share/byte_ranges.h"
#include "share/http_answer.h"
#include "share/inside_folder.h"
#include "share/request_head.h"
#include "share/share_catalog.h"
#include "share/signed_address.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quillmoor::share {

class FileAnswers {
public:
    // Both are the caller's and outlive this.
    FileAnswers(const ShareCatalog& catalog, const AddressSigner& signer)
        : catalog_(catalog), signer_(signer) {}

    // The answer to target (origin form, from "/d/" on) with head's Range and If-Range.
    HttpAnswer answer(std::string_view target, const RequestHead& head);

private:
    static constexpr std::size_t kept_most = 4096; // of each kind; then all are forgotten
    const ShareCatalog& catalog_;
    const AddressSigner& signer_;
    // Addresses whose signature held, with their code and expiry (still checked every time).
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>> signed_ok_;
    // Per code, the file last opened and found inside the folder, with its validators; a file
    // opened with another device or inode is checked again.
    struct KnownFile {
        FileFacts facts;
        FileValidators validators;
    };
    std::unordered_map<std::string, KnownFile> known_files_;
};

} // namespace quillmoor::share
