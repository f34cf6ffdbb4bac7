// The results box's line that says why a resolve gave no download address.
#pragma once

// moc cannot read the C++20 standard headers this pulls in.
#ifndef Q_MOC_RUN
#include "resolve/resolve.h"
#endif

#include <QString>

namespace quillmoor {

// The line appended after the four result lines of a resolve that gave no download address,
// beginning and ending with a line break like them; empty when there is an address or the
// resolve was stopped. host is the resolver asked ("HOST" or "HOST:PORT").
QString resolve_reason_line(const ShareFacts& facts, const QString& host);

// A text from outside made fit for one line of the window: cut after limit characters (marked
// with "…"), then shown by the rule of text/shown_text.h (controls and bidirectional controls
// escaped).
QString one_line(const QString& text, qsizetype limit);

} // namespace quillmoor
