// The window under a real window manager (openbox on Xvfb, started by under_window_manager.sh):
// its outer frame as the X server sees it, and the feedback link with the real opener commands.
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/platform.h"
#include "window_test_base.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace quillmoor;
namespace qm = quillmoor;
using qm::testing::child;

namespace {

// The X tools, found once: the link test runs with a PATH of its own.
QString tool(const QString& name) {
    static QHash<QString, QString> found;
    if (!found.contains(name)) {
        found.insert(name, QStandardPaths::findExecutable(name));
    }
    return found.value(name);
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(tool(program), args);
    if (!p.waitForFinished(10000)) {
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The outer frame of a client window as the X server and the window manager report it.
QRect x_frame(WId id) {
    const QString hex = QStringLiteral("0x%1").arg(id, 0, 16);
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex});
    const QString extents = run(QStringLiteral("xprop"),
                                {QStringLiteral("-id"), hex, QStringLiteral("_NET_FRAME_EXTENTS")});
    auto field = [&info](const char* name) {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!m.hasMatch()) {
        return {};
    }
    const int left = m.captured(1).toInt();
    const int right = m.captured(2).toInt();
    const int top = m.captured(3).toInt();
    const int bottom = m.captured(4).toInt();
    return {field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
            field("Width") + left + right, field("Height") + top + bottom};
}

// Moves the real pointer (the X server's, through xdotool) and optionally clicks.
void pointer_to(const QPoint& global, bool click) {
    // --sync waits for the pointer to arrive, and so for ever when it is there already.
    QStringList args{QStringLiteral("mousemove")};
    if (click) {
        args << QStringLiteral("--sync");
    }
    args << QString::number(global.x()) << QString::number(global.y());
    if (click) {
        args << QStringLiteral("click") << QStringLiteral("1");
    }
    run(QStringLiteral("xdotool"), args);
}

void write_script(const QString& path, const QByteArray& body) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
}

// Sends this process's stdout and stderr (and so those of any command it starts) into a file
// until destroyed.
class CapturedOutput {
public:
    explicit CapturedOutput(const QString& path) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }

private:
    int saved_out_;
    int saved_err_;
};

// Shows the window and waits until the window manager has framed it and the window has fitted
// itself to the frame: the outer size as the X server sees it. The wait is a hang guard only.
void show_fitted(MainWindow& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE_WITH_TIMEOUT(x_frame(w.winId()).size(), QSize(outer_width, outer_height), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.frameGeometry().topLeft(),
                              centred_position(w.screen()->availableGeometry()), 10000);
}

// Sets PATH for the life of the object.
class PathForTest {
public:
    explicit PathForTest(const QString& path) : old_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(path));
    }
    PathForTest(const PathForTest&) = delete;
    PathForTest& operator=(const PathForTest&) = delete;
    ~PathForTest() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private slots:
    void outer_frame() {
        MainWindow w;
        show_fitted(w);
        const QRect available = w.screen()->availableGeometry();
        const QRect expected(centred_position(available), QSize(outer_width, outer_height));
        QCOMPARE(x_frame(w.winId()), expected);
        QCOMPARE(w.frameGeometry(), expected);
        if (available == QRect(0, 0, 1024, 768)) {
            QCOMPARE(expected.topLeft(), QPoint(293, 206));
        }
        // The client area took the rest; the controls kept their places.
        QCOMPARE(w.size(),
                 client_size_for_frame(QMargins(w.geometry().left() - expected.left(),
                                                w.geometry().top() - expected.top(),
                                                expected.right() - w.geometry().right(),
                                                expected.bottom() - w.geometry().bottom())));
        QCOMPARE(child(w, "选择夹1")->geometry(), QRect(8, 8, 416, 312));
        QCOMPARE(w.minimumSize(), w.maximumSize());

        // Not resizable: a resize asked through the window manager changes nothing.
        const QString hex = QStringLiteral("0x%1").arg(w.winId(), 0, 16);
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowsize"), hex, QStringLiteral("600"), QStringLiteral("500")});
        QTest::qWait(300);
        QCOMPARE(x_frame(w.winId()).size(), QSize(outer_width, outer_height));
        QCOMPARE(w.frameGeometry(), expected);
    }

    void feedback_link_data() {
        QTest::addColumn<QByteArray>("xdg_open");      // script body; empty: no such command
        QTest::addColumn<QByteArray>("x_www_browser"); // the same for the second way
        QTest::addColumn<bool>("opened");
        const QByteArray noisy =
            "for i in 1 2 3 4 5 6 7 8 9; do echo \"xdg-open: no method available $i\"; "
            "echo \"/usr/bin/xdg-open: 882: www-browser: not found $i\" >&2; done\nexit 3\n";
        const QByteArray opens = "echo \"$1\" >>\"${0%/*}/opened\"\nexit 0\n";
        QTest::newRow("xdg-open opens") << opens << QByteArray() << true;
        QTest::newRow("xdg-open fails") << noisy << QByteArray() << false;
        QTest::newRow("no opener at all") << QByteArray() << QByteArray() << false;
        QTest::newRow("xdg-open fails, browser opens") << noisy << opens << true;
        QTest::newRow("both fail") << noisy << noisy << false;
    }
    void feedback_link() {
        QFETCH(QByteArray, xdg_open);
        QFETCH(QByteArray, x_www_browser);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        if (!xdg_open.isEmpty()) {
            write_script(bin.filePath(QStringLiteral("xdg-open")), xdg_open);
        }
        if (!x_www_browser.isEmpty()) {
            write_script(bin.filePath(QStringLiteral("x-www-browser")), x_www_browser);
        }
        const PathForTest path(bin.path());

        pointer_to(QPoint(2, 2), false);
        MainWindow w;
        show_fitted(w);
        auto* link = child<LinkLabel>(w, "超级链接框1");
        QVERIFY(link);
        QCOMPARE(link->text_colour().rgb(), LinkLabel::normal_colour);
        QSignalSpy finished(link, &LinkLabel::open_finished);
        const QString output = bin.filePath(QStringLiteral("terminal"));
        {
            CapturedOutput capture(output);
            pointer_to(link->mapToGlobal(link->rect().center()), true);
            // A hang guard: the fake commands end at once.
            finished.wait(10000);
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), opened);

        // Nothing the commands said reached the terminal.
        QFile said(output);
        QVERIFY(said.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(said.readAll()), QString());
        if (opened) {
            QFile log(bin.filePath(QStringLiteral("opened")));
            QVERIFY(log.open(QIODevice::ReadOnly));
            QCOMPARE(log.readAll(), QByteArray("https://tarrowin.example/feedback\n"));
        }

        // Away from the pointer the link shows its after-click colour, or its own if nothing
        // could open the address.
        pointer_to(QPoint(2, 2), false);
        const QRgb expected = opened ? LinkLabel::visited_colour : LinkLabel::normal_colour;
        QTRY_COMPARE_WITH_TIMEOUT(link->text_colour().rgb(), expected, 5000);
        QCOMPARE(link->palette().color(QPalette::WindowText).rgb(), expected);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb") ||
        qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIPPED: needs an X display with a window manager; run it through "
                  "under_window_manager.sh");
        return 77;
    }
    for (const char* name : {"xwininfo", "xprop", "xdotool"}) {
        if (tool(QString::fromLatin1(name)).isEmpty()) {
            std::printf("SKIPPED: %s is not installed\n", name);
            return 77;
        }
    }
    return qm::testing::window_test_main(argc, argv,
                                         [] { return std::make_unique<WindowManagerTest>(); });
}

#include "wm_test.moc"
