// A remark on a download worth telling the user, as a value: put into words where it is shown
// (the terminal's words in src/cli, the window's in src/app).
#pragma once

namespace quillmoor {

enum class TransferNote {
    none,
    // The servers stamp different validators (ETag, Last-Modified) on the same bytes, and the
    // file's digest proved the bytes of those answers.
    validators_proven,
    // The servers stamp different validators, and answers of the others were not used: nothing
    // proves their bytes the same (a digest of the whole file would).
    validators_set_aside,
};

} // namespace quillmoor
