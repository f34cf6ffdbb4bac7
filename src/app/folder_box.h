// The folder box keeps its text across starts: what the user last typed there, or the default
// until the user changes it.
#pragma once

class QLineEdit;

namespace quillmoor {

// Fills box with the kept folder (else the default) and keeps every change the user makes to
// it. Texts the program itself puts there are not kept.
void keep_folder_box(QLineEdit& box);

} // namespace quillmoor
