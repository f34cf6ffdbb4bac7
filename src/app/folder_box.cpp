#include "app/folder_box.h"

#include "app/window_settings.h"

#include <QLineEdit>

namespace quillmoor {

void keep_folder_box(QLineEdit& box) {
    box.setText(folder_in_force());
    // textEdited comes from the user's typing, pasting and undo only.
    QObject::connect(&box, &QLineEdit::textEdited, &box, &save_download_folder);
}

} // namespace quillmoor
