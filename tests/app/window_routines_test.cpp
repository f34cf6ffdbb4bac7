// The one downloader outlives every window: a window that comes after another shows its own
// download's progress and finish, not the first window's (which is gone). Several windows one
// after another are what a test run does, and what the program would do with a second window.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download_reports.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"
#endif

#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace qm = quillmoor;

class WindowRoutinesTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    std::string content_ = qm::testing::pattern_bytes(100 * 1024);
    std::unique_ptr<qm::testing::RawHttpServer> server_;
    qm::testing::MessageBoxes boxes_;

    // Downloads the server's file into folder through window w; returns the window's progress
    // bar value and status text once the click has returned.
    std::pair<int, QString> download_in(qm::MainWindow& w, const QString& folder) {
        qm::testing::click_download(w, folder, QStringLiteral("f.bin"));
        return {qm::testing::child<QProgressBar>(w, "进度条1")->value(),
                qm::testing::text_of(w, "透明标签1")};
    }

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        server_ =
            std::make_unique<qm::testing::RawHttpServer>([this](const qm::testing::RawRequest& r) {
                return qm::testing::ranged_answer(r, content_);
            });
        qm::create_globals();
        qm::download_url = server_->url("/f.bin");
    }
    void cleanupTestCase() {
        qm::release_globals();
        server_.reset();
    }

    // The download through w shows its progress and its finish on w.
    void check_download_in(qm::MainWindow& w, const QString& name) {
        const QString folder = qm::testing::folder_in(temp_, name);
        boxes_.clear();
        const auto [percent, status] = download_in(w, folder);
        QCOMPARE(percent, 100);
        QVERIFY(!status.isEmpty());
        QCOMPARE(boxes_.count(), 1); // the finish message, over this window
        QVERIFY(qm::testing::read_file(folder + QStringLiteral("f.bin")) == content_);
    }

    void a_later_window_shows_its_own_download() {
        // The second window is made while the first still exists, so that it cannot take the
        // first one's place in memory.
        auto first = std::make_unique<qm::MainWindow>();
        const auto second = std::make_unique<qm::MainWindow>();
        check_download_in(*first, QStringLiteral("first"));
        first.reset();
        check_download_in(*second, QStringLiteral("second"));
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(WindowRoutinesTest)

#include "window_routines_test.moc"
