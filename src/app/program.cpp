#include "app/program.h"

#include "app/command_line.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "base/fatal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>

namespace quillmoor {

namespace {

// A fatal stop shows its box while a window can still be shown; the process then ends without
// the orderly shutdown.
void show_fatal_box(std::string_view title, std::string_view message) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Critical,
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), text,
                    QMessageBox::Ok);
    fit_title(box);
    box.exec();
}

} // namespace

int install_skin(QApplication& app) {
    QFile sheet(QStringLiteral(":/quillmoor/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    return 0;
}

void set_program_identity() {
    // The installed menu entry and icon (packaging/): window managers and task bars that do not
    // match a window to its menu entry take the window's own icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmoor"));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("quillmoor"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
}

int program_main(int argc, char** argv) {
    // --help and --version work without a display: handled before Qt looks for one.
    if (const auto code = handle_command_line(argc, argv, stdout, stderr)) {
        return *code;
    }
    install_out_of_memory_handler();
    set_fatal_hook(show_fatal_box);
    QApplication app(argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    create_globals();
    install_skin(app);
    set_program_identity();
    {
        MainWindow window;
        window.show();
        QApplication::exec();
    }
    release_globals();
    return 0;
}

} // namespace quillmoor
