// The one downloader outlives every window: a window that comes after another shows its own
// download's progress and finish, not the first window's (which is gone). Several windows one
// after another are what a test run does, and what the program would do with a second window.
#include "app/main_window.h"
#include "app/message_box.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download_reports.h"
#include "ranged_answer.h"
#include "temp_folder.h"
#include "raw_http_server.h"
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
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
    QStringList boxes_;

    // Downloads the server's file into folder through window w; returns the window's progress
    // bar value and status text once the click has returned.
    std::pair<int, QString> download_in(qm::MainWindow& w, const QString& folder) {
        w.findChild<QLineEdit*>(QStringLiteral("编辑框_路径"))->setText(folder);
        w.findChild<QLineEdit*>(QStringLiteral("编辑框_名称"))->setText(QStringLiteral("f.bin"));
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("下载")), Qt::LeftButton);
        return {w.findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(),
                w.findChild<QLabel*>(QStringLiteral("透明标签1"))->text()};
    }

    QString read_all(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex())
                                              : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        server_ =
            std::make_unique<qm::testing::RawHttpServer>([this](const qm::testing::RawRequest& r) {
                return qm::testing::ranged_answer(r, content_);
            });
        qm::set_message_box_handler(
            [this](const QString& text, const QString&) { boxes_.append(text); });
        qm::create_globals();
        qm::download_url = server_->url("/f.bin");
    }
    void cleanupTestCase() {
        qm::release_globals();
        qm::set_message_box_handler({});
        server_.reset();
    }

    // The download through w shows its progress and its finish on w.
    void check_download_in(qm::MainWindow& w, const QString& name) {
        const QString folder = QDir(temp_.path()).filePath(name) + QLatin1Char('/');
        boxes_.clear();
        const auto [percent, status] = download_in(w, folder);
        QCOMPARE(percent, 100);
        QVERIFY(!status.isEmpty());
        QCOMPARE(boxes_.size(), 1); // the finish message, over this window
        QCOMPARE(read_all(folder + QStringLiteral("f.bin")),
                 QString::fromLatin1(QByteArray::fromStdString(content_).toHex()));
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

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    WindowRoutinesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_routines_test.moc"
