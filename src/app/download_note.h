// The window's words for a download's note, shown in a box after the finish message.
#pragma once

#include "download/common/transfer_note.h"
#include "text/text.h"

namespace quillmoor {

// The note in the window's language (code page 936); empty for none.
Text note_message(TransferNote note);

} // namespace quillmoor
