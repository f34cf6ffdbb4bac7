// The few things that differ between the platforms the window runs on.
#pragma once

#include <QString>

#include <functional>

class QObject;

namespace quillmoor {

// The folder box's default text; it ends with the separator, so that folder text + file name
// is the file's path.
QString default_download_folder();

// Opens a web address in the user's default browser without blocking the window: the desktop's
// own way first, then the platform's browser command. `done`, if given, later hears on the
// window's thread whether either way succeeded; it is dropped, and a command still starting is
// ended, when `context` is destroyed. A failure is silent: the commands' output goes nowhere.
using OpenDone = std::function<void(bool opened)>;
void open_web_address(const QString& address, QObject* context = nullptr, OpenDone done = {});

// Tests replace the opener with one that answers at once; an empty function puts the real one
// back. Returns the old one.
using WebOpener = std::function<bool(const QString& address)>;
WebOpener set_web_opener(WebOpener opener);

} // namespace quillmoor
