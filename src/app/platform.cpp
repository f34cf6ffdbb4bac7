#include "app/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace quillmoor {

namespace {

WebOpener& web_opener() {
    static WebOpener opener;
    return opener;
}

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)

void open_with_system(const QString& address, QObject*, const OpenDone& done) {
    bool opened = QDesktopServices::openUrl(QUrl(address));
#if defined(Q_OS_WIN)
    if (!opened) {
        opened = QProcess::startDetached(
            QStringLiteral("cmd"),
            {QStringLiteral("/c"), QStringLiteral("start"), QString(), address});
    }
#endif
    if (done) {
        done(opened);
    }
}

#else

// One opener command, run with every channel on the null device so that nothing it says reaches
// the terminal. It belongs to its parent; it deletes itself once it has reported.
class QuietCommand : public QProcess {
public:
    explicit QuietCommand(QObject* parent) : QProcess(parent) {
        setStandardInputFile(QProcess::nullDevice());
        setStandardOutputFile(QProcess::nullDevice());
        setStandardErrorFile(QProcess::nullDevice());
    }
    QuietCommand(const QuietCommand&) = delete;
    QuietCommand& operator=(const QuietCommand&) = delete;
    // Ends a command still running (a browser that the opener keeps in the foreground goes on:
    // only the opener itself is ended), without QProcess's warning about it.
    ~QuietCommand() override {
        QObject::disconnect(this, nullptr, nullptr, nullptr);
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(1000);
        }
    }
};

// Tries the commands one after another until one ends with exit code 0.
void run_openers(QStringList commands, const QString& address, QObject* parent, OpenDone done) {
    while (!commands.isEmpty() && QStandardPaths::findExecutable(commands.first()).isEmpty()) {
        commands.removeFirst();
    }
    if (commands.isEmpty()) {
        if (done) {
            done(false);
        }
        return;
    }
    const QString program = commands.takeFirst();
    auto* command = new QuietCommand(parent); // owned by parent
    auto ended = [command, commands, address, parent, done](bool ok) {
        command->disconnect();
        command->deleteLater();
        if (ok) {
            if (done) {
                done(true);
            }
        } else {
            run_openers(commands, address, parent, done);
        }
    };
    QObject::connect(command, &QProcess::finished, command,
                     [ended](int code, QProcess::ExitStatus status) {
                         ended(status == QProcess::NormalExit && code == 0);
                     });
    QObject::connect(command, &QProcess::errorOccurred, command,
                     [ended](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             ended(false);
                         }
                     });
    command->start(program, {address});
}

// The desktop's own way is xdg-open, whose exit status says whether a browser took the address
// (Qt's openUrl starts the same xdg-open detached, without its result and with its errors on the
// terminal). The second way is the browser command Debian registers, x-www-browser.
void open_with_system(const QString& address, QObject* context, const OpenDone& done) {
    QObject* parent = context != nullptr ? context : QCoreApplication::instance();
    run_openers({QStringLiteral("xdg-open"), QStringLiteral("x-www-browser")}, address, parent,
                done);
}

#endif

} // namespace

QString default_download_folder() {
#if defined(Q_OS_WIN)
    return QStringLiteral("D:\\Tarrowin\\");
#else
    // The download command creates one folder level only, so the base must exist already.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (base.isEmpty() || !QDir(base).exists()) {
        base = QDir::homePath();
    }
    return QDir::cleanPath(base) + QStringLiteral("/Tarrowin/");
#endif
}

void open_web_address(const QString& address, QObject* context, OpenDone done) {
    if (const WebOpener& opener = web_opener()) {
        const bool opened = opener(address);
        if (done) {
            done(opened);
        }
        return;
    }
    open_with_system(address, context, done);
}

WebOpener set_web_opener(WebOpener opener) {
    return std::exchange(web_opener(), std::move(opener));
}

} // namespace quillmoor
