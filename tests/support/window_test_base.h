// What every test of the window shares, so that a test file holds only its cases: the start-up
// (the offscreen platform unless a window-manager wrapper chose another, the program's skin, a
// configuration folder of the test's own), the window's controls by name, filling its boxes and
// clicking its buttons, input queued the way the window system queues it, the message boxes it
// shows, the menu or dialog it opens, and the files a download wrote.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "temp_folder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>
#endif

namespace quillmoor::testing {

// ---- Start-up

using TestFactory = std::function<std::unique_ptr<QObject>()>;
// What a restarted copy of the test program prints (see restarted_output).
using RestartedRoutine = std::function<QString()>;

// The main() of a window test: sets QT_QPA_PLATFORM to offscreen unless it is set (a wrapper
// that starts Xvfb with a window manager sets xcb), points XDG_CONFIG_HOME at a new temporary
// folder so that no test reads or writes the user's settings, clears the variables that
// override the settings, makes the application with the program's skin, then runs the test's
// slots. With the argument --restarted it runs restarted instead and prints its text.
int window_test_main(int argc, char** argv, const TestFactory& make_test,
                     const RestartedRoutine& restarted = {});

// The configuration folder of this test run.
QString config_home();

// Starts this test program again as a new process in the same configuration folder, as a user
// starts the program again, and returns what its restarted routine printed (trimmed); a text
// beginning "failed:" when it did not end within a minute.
QString restarted_output();

// ---- Controls

// The object named name under parent that is a T (or inherits it). A missing one ends the test
// run with a message naming it, rather than a null pointer crashing it later.
QObject* named_child(const QObject& parent, const char* name, const QMetaObject& type);
template <typename T = QWidget> T* child(const QObject& parent, const char* name) {
    return static_cast<T*>(named_child(parent, name, T::staticMetaObject));
}

// The text a box, label or button shows.
QString text_of(const QObject& window, const char* control);
// Puts text into a box (a QLineEdit).
void set_box(const QObject& window, const char* box, const QString& text);
// A left click on the named button.
void click(const QObject& window, const char* button);

// Puts link into the share-link box (unless link is empty) and clicks the resolve button; the
// resolve has run when this returns.
void click_resolve(const QObject& window, const QString& link = {});
// Puts folder into the folder box (and name into the file-name box unless it is empty) and
// clicks the download button; the download has ended when this returns.
void click_download(const QObject& window, const QString& folder, const QString& name = {});
// The results box's text.
QString results(const QObject& window);

// ---- Input through the window system's queue: handled when the program next takes its events,
// as a user's input reaches a busy window.

// The close box (or Alt+F4); with escape, a press of Esc.
void queue_close(QWidget& window, bool escape);
// A left click in the middle of control.
void queue_click(QWidget& window, QWidget* control);
// A key pressed and released.
void queue_key(QWidget& window, int key, const QString& text = {},
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// ---- Message boxes

struct ShownBox {
    QString text;
    QString title;
};

// While it exists, every message box of the window is recorded here instead of being shown;
// on_shown, when given, runs as each box would be shown.
class MessageBoxes {
public:
    explicit MessageBoxes(std::function<void(const ShownBox&)> on_shown = {});
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    std::size_t size() const { return shown_.size(); }
    int count() const { return static_cast<int>(shown_.size()); }
    bool empty() const { return shown_.empty(); }
    const ShownBox& operator[](std::size_t i) const { return shown_.at(i); }
    // The last box's text; empty when none was shown.
    QString last() const { return shown_.empty() ? QString() : shown_.back().text; }
    QStringList texts() const;
    void clear() { shown_.clear(); }

private:
    std::vector<ShownBox> shown_;
};

// ---- Menus and dialogs

// Runs act on the next popup menu or modal widget once it is up, from the event loop that
// shows it; the caller goes on at once (typically to the call that opens it).
void when_shown(std::function<void(QWidget*)> act);

// ---- Files

// The bytes of the file at path; empty when it cannot be read.
std::string read_file(const QString& path);
// dir's subfolder name as the folder box takes it: ending with a separator.
QString folder_in(const QTemporaryDir& dir, const QString& name);

} // namespace quillmoor::testing

// The main() of a window test whose slots are in TestClass.
#define QUILLMOOR_WINDOW_TEST_MAIN(TestClass)                                                      \
    int main(int argc, char** argv) {                                                              \
        return quillmoor::testing::window_test_main(argc, argv,                                    \
                                                    [] { return std::make_unique<TestClass>(); }); \
    }
