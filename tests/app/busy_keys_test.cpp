// Keys other than Esc while a command waits for the network: they come through the window
// system's queue as a user's keys do, and are dropped, neither acted on during the command nor
// kept to be acted on after it.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#endif

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

namespace qm = quillmoor;
using qm::testing::child;
using qm::testing::queue_key;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;
using qm::testing::RawRequest;

namespace {

// Keys that would act on the focused box if they got through: typing, Ctrl+A and Delete,
// Return.
void type_into(QWidget& w, QWidget* box) {
    box->setFocus();
    queue_key(w, Qt::Key_Z, QStringLiteral("z"));
    queue_key(w, Qt::Key_A, QStringLiteral("a"), Qt::ControlModifier);
    queue_key(w, Qt::Key_Delete);
    queue_key(w, Qt::Key_Return, QStringLiteral("\r"));
}

// Space on a focused button, which clicks it if it gets through.
void press_space_on(QWidget& w, QWidget* button) {
    button->setFocus();
    queue_key(w, Qt::Key_Space, QStringLiteral(" "));
}

} // namespace

class BusyKeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    std::string content_ = std::string(1024 * 1024, 'q');
    std::unique_ptr<RawHttpServer> server_;
    std::atomic<int> resolver_delay_ms_{0};
    std::atomic<int> block_delay_ms_{0};
    std::atomic<int> resolves_{0};
    std::atomic<int> first_blocks_{0};
    qm::testing::MessageBoxes boxes_;

    RawHttpServer::Answer answer(const RawRequest& request) {
        if (request.target.rfind("/baidu/", 0) == 0) {
            ++resolves_;
            RawAnswer a;
            a.delay_ms = resolver_delay_ms_;
            a.body = "{\"name\": \"keys.bin\", \"size\": \"" + std::to_string(content_.size()) +
                     "\", \"download\": \"" + server_->url("/f/keys.bin") +
                     "\", \"md5\": \"m\", \"share\": \"s\"}";
            return a;
        }
        if (qm::testing::requested_range(request).first == 0) {
            ++first_blocks_;
        }
        RawAnswer a = qm::testing::ranged_answer(request, content_);
        a.delay_ms = block_delay_ms_;
        return a;
    }

    void show(qm::MainWindow& w) {
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    }

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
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
        first_blocks_ = 0;
        qm::create_globals();
    }
    void cleanup() { qm::release_globals(); }

    void keys_during_a_resolve_are_dropped() {
        qm::MainWindow w;
        show(w);
        auto* link = child<QLineEdit>(w, "编辑框_地址");
        auto* resolve_button = child<QPushButton>(w, "按钮1");
        const QString typed = QStringLiteral("http://pan.baidu.com/s/keys");
        link->setText(typed);
        resolver_delay_ms_ = 1500;
        // The keys are handled while the command next takes its events: those for the box first,
        // then Space on the button.
        int pressed = 0;
        QTimer::singleShot(300, &w, [&] {
            ++pressed;
            type_into(w, link);
        });
        QTimer::singleShot(800, &w, [&] {
            ++pressed;
            press_space_on(w, resolve_button);
        });
        QTest::mouseClick(resolve_button, Qt::LeftButton);
        QCOMPARE(pressed, 2);
        // Whatever was kept would be handled now.
        QTest::qWait(500);
        QVERIFY(w.isVisible());
        QCOMPARE(link->text(), typed);
        QCOMPARE(resolves_.load(), 1);
        QVERIFY(qm::testing::results(w).contains(QStringLiteral("keys.bin")));
    }

    void keys_during_a_download_are_dropped() {
        const QString dir = qm::testing::folder_in(temp_, QStringLiteral("download"));
        qm::MainWindow w;
        show(w);
        qm::testing::click_resolve(w, QStringLiteral("http://pan.baidu.com/s/keys"));
        QCOMPARE(resolves_.load(), 1);
        child<QTabBar>(w, "tab_bar")->setCurrentIndex(1); // the download page, where the keys go
        auto* folder = child<QLineEdit>(w, "编辑框_路径");
        auto* download_button = child<QPushButton>(w, "下载");
        folder->setText(dir);
        // About 50 blocks of 20 KB at 20 ms each: a second and more.
        block_delay_ms_ = 20;
        int pressed = 0;
        connect(child<QProgressBar>(w, "进度条1"), &QProgressBar::valueChanged, &w, [&](int value) {
            if (value >= 10 && pressed == 0) {
                ++pressed;
                type_into(w, folder);
            } else if (value >= 40 && pressed == 1) {
                ++pressed;
                press_space_on(w, download_button);
            }
        });
        QTest::mouseClick(download_button, Qt::LeftButton);
        QCOMPARE(pressed, 2);
        QTest::qWait(500);
        QVERIFY(w.isVisible());
        QCOMPARE(folder->text(), dir);
        QCOMPARE(boxes_.count(), 1); // the one "下载完毕" box: no second download
        QCOMPARE(first_blocks_.load(), 1);
        QVERIFY(qm::testing::read_file(dir + QStringLiteral("keys.bin")) == content_);
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(BusyKeysTest)

#include "busy_keys_test.moc"
