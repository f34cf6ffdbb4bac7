/*
 * Implements the shared window-test helpers. window_test_main prepares the environment and a
 * temporary configuration folder, then runs the test object's slots through QTest; config_home
 * reads that folder through a file-scope pointer. Control helpers find widgets by object name
 * through named_child, which ends the run when one is missing. Queued input goes through
 * QWindowSystemInterface, so it is handled only when the event loop next runs. MessageBoxes owns
 * the message-box handler for its lifetime, and when_shown waits on the event loop for a popup or
 * modal widget.
 */
#include "window_test_base.h"

#include "app/message_box.h"
#include "app/program.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <filesystem>

namespace quillmoor::testing {

namespace {

// A process started with exactly this single argument runs the restarted routine instead of the
// tests; restarted_output starts the copy with it.
constexpr const char* restarted_argument = "--restarted";

// Points at the folder on window_test_main's stack; it is set only while qExec runs, so
// config_home is empty before and after.
QTemporaryDir* the_config_home = nullptr;

} // namespace

int window_test_main(int argc, char** argv, const TestFactory& make_test,
                     const RestartedRoutine& restarted) {
    // This must happen before any QApplication is built, because the platform plugin is chosen
    // when the application is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc == 2 && qstrcmp(argv[1], restarted_argument) == 0) {
        // A restarted copy keeps the configuration folder it was started in.
        QApplication app(argc, argv);
        // Without a routine, the copy prints just an empty line.
        const QString text = restarted ? restarted() : QString();
        std::printf("%s\n", text.toUtf8().constData());
        return 0;
    }
    QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "no temporary configuration folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    the_config_home = &config;
    qunsetenv("QUILLMOOR_CONNECTIONS");
    qunsetenv("QUILLMOOR_RESOLVER");
    QApplication app(argc, argv);
    install_skin(app);
    const std::unique_ptr<QObject> test = make_test();
    const int status = QTest::qExec(test.get(), argc, argv);
    // This is cleared before config is destroyed on return, so the pointer never outlives the
    // folder.
    the_config_home = nullptr;
    return status;
}

QString config_home() {
    return the_config_home != nullptr ? the_config_home->path() : QString();
}

QString restarted_output() {
    QProcess again;
    again.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(restarted_argument)});
    // Waits up to 60000 ms; on a timeout the copy is killed and then waited for, so the process is
    // reaped before the failure text returns.
    if (!again.waitForFinished(60000)) {
        again.kill();
        again.waitForFinished();
        return QStringLiteral("failed: the restarted copy did not end");
    }
    // trimmed drops the newline that printf added in the copy.
    return QString::fromUtf8(again.readAllStandardOutput()).trimmed();
}

QObject* named_child(const QObject& parent, const char* name, const QMetaObject& type) {
    // findChildren searches recursively. When several objects share the name, the first in its
    // order whose class inherits type is returned.
    for (QObject* found : parent.findChildren<QObject*>(QString::fromUtf8(name))) {
        if (found->metaObject()->inherits(&type)) {
            return found;
        }
    }
    qFatal("%s has no %s named \"%s\"", parent.metaObject()->className(), type.className(), name);
}

QString text_of(const QObject& window, const char* control) {
    // A widget of none of the four kinds below yields an empty string rather than ending the run.
    QObject* object = named_child(window, control, QWidget::staticMetaObject);
    if (auto* box = qobject_cast<QLineEdit*>(object)) {
        return box->text();
    }
    if (auto* box = qobject_cast<QPlainTextEdit*>(object)) {
        return box->toPlainText();
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        return button->text();
    }
    return {};
}

void set_box(const QObject& window, const char* box, const QString& text) {
    child<QLineEdit>(window, box)->setText(text);
}

void click(const QObject& window, const char* button) {
    QTest::mouseClick(child<QAbstractButton>(window, button), Qt::LeftButton);
}

void click_resolve(const QObject& window, const QString& link) {
    if (!link.isEmpty()) {
        set_box(window, "编辑框_地址", link);
    }
    click(window, "按钮1");
}

void click_download(const QObject& window, const QString& folder, const QString& name) {
    set_box(window, "编辑框_路径", folder);
    if (!name.isEmpty()) {
        set_box(window, "编辑框_名称", name);
    }
    click(window, "下载");
}

QString results(const QObject& window) {
    return text_of(window, "编辑框_解析");
}

void queue_close(QWidget& window, bool escape) {
    if (escape) {
        queue_key(window, Qt::Key_Escape);
    } else {
        QWindowSystemInterface::handleCloseEvent(window.windowHandle());
    }
}

void queue_click(QWidget& window, QWidget* control) {
    // The control's centre is mapped to window coordinates, then to screen coordinates; the press
    // and the release use the same point.
    const QPointF local = control->mapTo(&window, control->rect().center());
    const QPointF global = window.mapToGlobal(local);
    QWindowSystemInterface::handleMouseEvent(window.windowHandle(), local, global, Qt::LeftButton,
                                             Qt::LeftButton, QEvent::MouseButtonPress);
    // In the release, the buttons still held are none, while the button that changed is the left
    // one.
    QWindowSystemInterface::handleMouseEvent(window.windowHandle(), local, global, Qt::NoButton,
                                             Qt::LeftButton, QEvent::MouseButtonRelease);
}

void queue_key(QWidget& window, int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    QWindowSystemInterface::handleKeyEvent(window.windowHandle(), QEvent::KeyPress, key, modifiers,
                                           text);
    QWindowSystemInterface::handleKeyEvent(window.windowHandle(), QEvent::KeyRelease, key,
                                           modifiers, text);
}

MessageBoxes::MessageBoxes(std::function<void(const ShownBox&)> on_shown) {
    // The handler captures this, so the destructor must clear it before the object goes away.
    set_message_box_handler(
        [this, on_shown = std::move(on_shown)](const QString& text, const QString& title) {
            // The box is appended before on_shown runs, so the reference passed is the box just
            // recorded.
            shown_.push_back({text, title});
            if (on_shown) {
                on_shown(shown_.back());
            }
        });
}

MessageBoxes::~MessageBoxes() {
    set_message_box_handler({});
}

QStringList MessageBoxes::texts() const {
    QStringList texts;
    for (const ShownBox& box : shown_) {
        texts << box.text;
    }
    return texts;
}

void when_shown(std::function<void(QWidget*)> act) {
    // A zero timer fires on the next turn of whichever event loop is running, including the one
    // the menu or dialog starts. A popup is preferred over a modal widget. While neither is up,
    // the call reschedules itself on every turn with no limit.
    QTimer::singleShot(0, [act = std::move(act)]() mutable {
        QWidget* shown = QApplication::activePopupWidget();
        if (shown == nullptr) {
            shown = QApplication::activeModalWidget();
        }
        if (shown == nullptr) {
            when_shown(std::move(act));
            return;
        }
        act(shown);
    });
}

std::string read_file(const QString& path) {
    return read_file(std::filesystem::path(path.toStdString()));
}

QString folder_in(const QTemporaryDir& dir, const QString& name) {
    // For example, dir "/tmp/x" and name "out" give "/tmp/x/out/".
    return QDir(dir.path()).filePath(name) + QLatin1Char('/');
}

} // namespace quillmoor::testing
