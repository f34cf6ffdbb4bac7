// Closing the window while a command waits for the network, through the window system's own
// path: its close request (the close box, Alt+F4) and a key press of Esc are queued as the
// platform queues them and reach the window while the resolve or the transfer runs. The
// command stops, the window closes, the file keeps every block it got, and clicks meanwhile
// do nothing.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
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

#include <atomic>
#include <memory>
#include <string>

namespace qm = quillmoor;
using qm::testing::child;
using qm::testing::queue_click;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;
using qm::testing::RawRequest;
using qm::testing::read_file;

namespace {

// The user's close request (the close box) or Esc, as the window system delivers them.
void request_close(QWidget& w, const QString& how) {
    qm::testing::queue_close(w, how == QLatin1String("Esc"));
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
    qm::testing::MessageBoxes boxes_;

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

    QString folder(const QString& name) const { return qm::testing::folder_in(temp_, name); }

    void resolve(qm::MainWindow& w) {
        qm::testing::click_resolve(w, QStringLiteral("http://pan.baidu.com/s/slow"));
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
    }
    void cleanupTestCase() { server_.reset(); }
    void init() {
        boxes_.clear();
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
            qm::testing::set_box(w, "编辑框_路径", dir);
            // About 100 blocks of 20 KB at 20 ms each: the whole file would take two seconds.
            block_delay_ms_ = 20;
            bool sent = false;
            auto* bar = child<QProgressBar>(w, "进度条1");
            connect(bar, &QProgressBar::valueChanged, &w, [&](int value) {
                if (value >= 5 && !sent) {
                    sent = true;
                    // A click on the resolve button first: it does nothing while busy.
                    queue_click(w, child<QPushButton>(w, "按钮1"));
                    request_close(w, how);
                }
            });
            qm::testing::click(w, "下载");
            QVERIFY(sent);
            QVERIFY(w.closing());
            QVERIFY(!w.isVisible());
            QVERIFY(!qm::downloader->downloading());
            QCOMPARE(boxes_.count(), 0);
            QCOMPARE(resolves_.load(), 1); // the click on 按钮1 was dropped
        }
        const std::string part = read_file(path);
        QVERIFY(part.size() > 0);
        QVERIFY2(part.size() < content_.size(), "the transfer ran to its end: the close waited");
        QVERIFY(content_.compare(0, part.size(), part) == 0);

        // The next start resumes after the blocks in the file.
        block_delay_ms_ = 0;
        qm::MainWindow again;
        qm::testing::click_download(again, dir, QStringLiteral("slow.bin"));
        QCOMPARE(boxes_.count(), 1);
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
        QTimer::singleShot(200, &w, [&] {
            queue_click(w, child<QPushButton>(w, "按钮1"));
            request_close(w, how);
        });
        QElapsedTimer clock;
        clock.start();
        resolve(w);
        QVERIFY2(clock.elapsed() < 30000, "the resolve ran until the answer came");
        QVERIFY(w.closing());
        QVERIFY(!w.isVisible());
        QCOMPARE(resolves_.load(), 1); // the click during the resolve was dropped
        QVERIFY(qm::testing::results(w).isEmpty());
        QVERIFY(qm::download_url.empty());
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(BusyCloseTest)

#include "busy_close_test.moc"
