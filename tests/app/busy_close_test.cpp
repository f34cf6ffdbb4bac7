// Closing the window while a command waits for the network, through the window system's own
// path: its close request (the close box, Alt+F4) and a key press of Esc are queued as the
// platform queues them and reach the window while the resolve or the transfer runs. The
// command stops, the window closes, the file keeps every block it got, and clicks meanwhile
// do nothing.
#include "app/main_window.h"
#include "app/message_box.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <memory>
#include <string>

namespace qm = quillmoor;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;
using qm::testing::RawRequest;

namespace {

std::string read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

template <typename T = QWidget> T* child(const qm::MainWindow& w, const char* name) {
    return w.findChild<T*>(QString::fromUtf8(name));
}

// The user's close request or Esc, as the window system delivers them: queued, handled when
// the program next takes its events.
void request_close(QWidget& w, const QString& how) {
    if (how == QLatin1String("close box")) {
        QWindowSystemInterface::handleCloseEvent(w.windowHandle());
    } else {
        QWindowSystemInterface::handleKeyEvent(w.windowHandle(), QEvent::KeyPress, Qt::Key_Escape,
                                               Qt::NoModifier);
        QWindowSystemInterface::handleKeyEvent(w.windowHandle(), QEvent::KeyRelease, Qt::Key_Escape,
                                               Qt::NoModifier);
    }
}

// A click of the user on a control, the same way.
void window_system_click(QWidget& w, QWidget* control) {
    const QPointF local = control->mapTo(&w, control->rect().center());
    const QPointF global = w.mapToGlobal(local);
    QWindowSystemInterface::handleMouseEvent(w.windowHandle(), local, global, Qt::LeftButton,
                                             Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(w.windowHandle(), local, global, Qt::NoButton,
                                             Qt::LeftButton, QEvent::MouseButtonRelease);
}

} // namespace

class BusyCloseTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    std::string content_;
    std::unique_ptr<RawHttpServer> server_;
    std::atomic<int> resolver_delay_ms_{0};
    std::atomic<int> block_delay_ms_{0};
    std::atomic<int> resolves_{0};
    int boxes_ = 0;

    // The resolver names one file on this server; the server serves it range by range.
    RawHttpServer::Answer answer(const RawRequest& request) {
        RawAnswer a;
        if (request.target.rfind("/baidu/", 0) == 0) {
            ++resolves_;
            a.delay_ms = resolver_delay_ms_;
            a.body = "{\"name\": \"slow.bin\", \"size\": \"" + std::to_string(content_.size()) +
                     "\", \"download\": \"" + server_->url("/f/slow.bin") +
                     "\", \"md5\": \"m\", \"share\": \"s\"}";
            return a;
        }
        a = qm::testing::ranged_answer(request, content_);
        a.delay_ms = block_delay_ms_;
        return a;
    }

    QString folder(const QString& name) const {
        return QDir(temp_.path()).filePath(name) + QLatin1Char('/');
    }

    void resolve(qm::MainWindow& w) {
        child<QLineEdit>(w, "编辑框_地址")->setText(QStringLiteral("http://pan.baidu.com/s/slow"));
        QTest::mouseClick(child<QPushButton>(w, "按钮1"), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        content_.resize(2 * 1024 * 1024);
        QRandomGenerator generator(11);
        for (char& b : content_) {
            b = static_cast<char>(generator.bounded(256));
        }
        server_ = std::make_unique<RawHttpServer>(
            [this](const RawRequest& request) { return answer(request); });
        qputenv("QUILLMOOR_RESOLVER",
                QByteArray("127.0.0.1:") + QByteArray::number(server_->port()));
        qm::set_message_box_handler([this](const QString&, const QString&) { ++boxes_; });
    }
    void cleanupTestCase() {
        qm::set_message_box_handler({});
        server_.reset();
    }
    void init() {
        boxes_ = 0;
        resolver_delay_ms_ = 0;
        block_delay_ms_ = 0;
        resolves_ = 0;
        qm::create_globals();
    }
    void cleanup() { qm::release_globals(); }

    void closing_stops_a_transfer_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << QStringLiteral("close box");
        QTest::newRow("Esc") << QStringLiteral("Esc");
    }
    void closing_stops_a_transfer() {
        QFETCH(QString, how);
        const QString dir = folder(QStringLiteral("transfer ") + how);
        const QString path = dir + QStringLiteral("slow.bin");
        {
            qm::MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            resolve(w);
            QCOMPARE(resolves_.load(), 1);
            child<QLineEdit>(w, "编辑框_路径")->setText(dir);
            // About 100 blocks of 20 KB at 20 ms each: the whole file would take two seconds.
            block_delay_ms_ = 20;
            bool sent = false;
            auto* bar = child<QProgressBar>(w, "进度条1");
            connect(bar, &QProgressBar::valueChanged, &w, [&](int value) {
                if (value >= 5 && !sent) {
                    sent = true;
                    // A click on the resolve button first: it does nothing while busy.
                    window_system_click(w, child<QPushButton>(w, "按钮1"));
                    request_close(w, how);
                }
            });
            QTest::mouseClick(child<QPushButton>(w, "下载"), Qt::LeftButton);
            QVERIFY(sent);
            QVERIFY(w.closing());
            QVERIFY(!w.isVisible());
            QVERIFY(!qm::downloader->downloading());
            QCOMPARE(boxes_, 0);
            QCOMPARE(resolves_.load(), 1); // the click on 按钮1 was dropped
        }
        const std::string part = read_file(path);
        QVERIFY(part.size() > 0);
        QVERIFY2(part.size() < content_.size(), "the transfer ran to its end: the close waited");
        QVERIFY(content_.compare(0, part.size(), part) == 0);

        // The next start resumes after the blocks in the file.
        block_delay_ms_ = 0;
        qm::MainWindow again;
        child<QLineEdit>(again, "编辑框_路径")->setText(dir);
        child<QLineEdit>(again, "编辑框_名称")->setText(QStringLiteral("slow.bin"));
        QTest::mouseClick(child<QPushButton>(again, "下载"), Qt::LeftButton);
        QCOMPARE(boxes_, 1);
        QVERIFY(read_file(path) == content_);
    }

    void closing_stops_a_resolve_data() { closing_stops_a_transfer_data(); }
    void closing_stops_a_resolve() {
        QFETCH(QString, how);
        // The resolver would answer after a minute; the close does not wait for it.
        resolver_delay_ms_ = 60000;
        qm::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* results = child<QPlainTextEdit>(w, "编辑框_解析");
        QTimer::singleShot(200, &w, [&] {
            window_system_click(w, child<QPushButton>(w, "按钮1"));
            request_close(w, how);
        });
        QElapsedTimer clock;
        clock.start();
        resolve(w);
        QVERIFY2(clock.elapsed() < 30000, "the resolve ran until the answer came");
        QVERIFY(w.closing());
        QVERIFY(!w.isVisible());
        QCOMPARE(resolves_.load(), 1); // the click during the resolve was dropped
        QVERIFY(results->toPlainText().isEmpty());
        QVERIFY(qm::download_url.empty());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    BusyCloseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "busy_close_test.moc"
