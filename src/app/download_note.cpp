/*
 * Turns each transfer note into its window message, converted from UTF-8 to code page 936.
 */
#include "app/download_note.h"

#include "text/codepage.h"

namespace quillmoor {

Text note_message(TransferNote note) {
    switch (note) {
    case TransferNote::none:
        break;
    case TransferNote::validators_proven:
        return utf8_to_cp936("各服务器给同样的内容标上了不同的 ETag 或 Last-Modified，"
                             "文件的 MD5 证明了它们的内容相同。");
    case TransferNote::validators_set_aside:
        return utf8_to_cp936("各服务器给文件标上了不同的 ETag 或 Last-Modified，"
                             "没有文件的 MD5 能证明它们的内容相同，其他服务器的回答没有采用。");
    }
    // None, or any value no case names, gives empty text, which shows no box.
    return {};
}

} // namespace quillmoor
