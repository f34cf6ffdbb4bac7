// While a command runs, the pointer shows busy over the window; it is the ordinary one again
// when the command has ended and while a message box waits for the user.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "range_server.h"
#include "raw_http_server.h"
#endif

#include <QCursor>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace qm = quillmoor;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;

namespace {

// The override pointer's shape now; -1 when there is none.
int pointer_shape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor == nullptr ? -1 : int(cursor->shape());
}

// What a timer saw of the pointer while a command ran.
struct PointerLog {
    int samples = 0;
    int busy = 0;

    QTimer timer;
    PointerLog() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++samples;
            busy += pointer_shape() == int(Qt::WaitCursor) ? 1 : 0;
        });
        timer.start();
    }
};

std::string slow_answer_body(const std::string& download, std::size_t size = 1) {
    return R"({"name": "f.bin", "size": ")" + std::to_string(size) + R"(", "download": ")" +
           download + R"(", "md5": "", })";
}

} // namespace

class BusyPointerTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qm::create_globals(); }
    void cleanup() { qm::release_globals(); }

    // A slow resolver: every look at the pointer during the resolve finds it busy; afterwards
    // it is the ordinary one again.
    void busy_during_a_slow_resolve() {
        RawHttpServer resolver([](const qm::testing::RawRequest&) {
            RawAnswer answer;
            answer.delay_ms = 1500;
            answer.body = slow_answer_body("http://127.0.0.1:9/f.bin");
            return RawHttpServer::Answer(answer);
        });
        qputenv("QUILLMOOR_RESOLVER",
                QByteArray("127.0.0.1:") + QByteArray::number(resolver.port()));
        qm::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(pointer_shape(), -1);
        PointerLog log;
        qm::testing::click_resolve(w);
        QVERIFY2(log.busy >= 5, qPrintable(QString::number(log.busy)));
        QVERIFY(log.busy >= log.samples - 1); // a look may fall just before the click
        QCOMPARE(pointer_shape(), -1);
        QVERIFY(!qm::download_url.empty());
    }

    // A download: busy while it runs, ordinary while the finish box waits, ordinary after.
    void ordinary_under_the_finish_box() {
        qm::testing::RangeServerOptions slow;
        slow.bytes_per_second = 200 * 1024;
        const std::string content(300 * 1024, 'q');
        qm::testing::RangeServer files(content, slow);
        RawHttpServer resolver([&files, &content](const qm::testing::RawRequest&) {
            RawAnswer answer;
            answer.body = slow_answer_body(files.url(), content.size());
            return RawHttpServer::Answer(answer);
        });
        qputenv("QUILLMOOR_RESOLVER",
                QByteArray("127.0.0.1:") + QByteArray::number(resolver.port()));
        QTemporaryDir folder;
        std::vector<int> shapes_at_boxes;
        const qm::testing::MessageBoxes boxes(
            [&](const qm::testing::ShownBox&) { shapes_at_boxes.push_back(pointer_shape()); });
        qm::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        qm::testing::click_resolve(w);
        PointerLog log;
        qm::testing::click_download(w, folder.path() + "/");
        QVERIFY2(log.busy >= 5, qPrintable(QString::number(log.busy)));
        QVERIFY(log.busy >= log.samples - 2); // looks may fall before the click and on the box
        QCOMPARE(shapes_at_boxes, std::vector<int>{-1});
        QCOMPARE(pointer_shape(), -1);
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(BusyPointerTest)

#include "busy_pointer_test.moc"
