#include "app/busy_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcutEvent>
#include <QWidget>

namespace quillmoor {

namespace {

bool is_escape(const QKeyEvent& key) {
    return key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier;
}

// Input of the user that a busy window drops: everything a click, a key, the wheel, a pen, a
// finger or a drag can send.
bool is_dropped_input(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

class BusyInputFilter : public QObject {
public:
    explicit BusyInputFilter(QWidget& window) : window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        // Esc arrives as a shortcut check, a shortcut or a key press, depending on where the
        // focus is; any of them closes the window, and none goes further.
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (is_escape(*static_cast<QKeyEvent*>(event))) {
                close_window();
            }
            return true;
        case QEvent::Shortcut:
            if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape)) {
                close_window();
            }
            return true;
        default:
            return is_dropped_input(event->type()) || QObject::eventFilter(watched, event);
        }
    }

private:
    void close_window() {
        if (window_.isVisible()) {
            window_.close();
        }
    }

    QWidget& window_;
};

} // namespace

void process_events_while_busy(QWidget& window) {
    // User input is handled here, not left waiting: the window system counts its close request
    // as user input, so a window that put off its input could not be closed while busy.
    BusyInputFilter filter(window);
    QCoreApplication::instance()->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&filter);
}

} // namespace quillmoor
