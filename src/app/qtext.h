// The window's texts are QStrings; the program's texts are code page 936 bytes, with any other
// character in its GB18030 form (text/codepage.h).
#pragma once

#include "text/text.h"

#include <QString>

namespace quillmoor {

QString to_qstring(const Text& text);
Text to_text(const QString& text);

} // namespace quillmoor
