// The window's download over several connections (QUILLMOOR_CONNECTIONS) from a server where
// every 4th connection crawls: the click still ends with the whole file, the blocks of the slow
// connections having been taken over by the others.
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/program.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download_reports.h"
#include "ranged_answer.h"
#include "temp_folder.h"
#include "range_server.h"
#endif

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>

namespace qm = quillmoor;

class SlowConnectionTest : public QObject {
    Q_OBJECT

    std::vector<QString> boxes_;

private slots:
    void initTestCase() {
        qm::set_message_box_handler(
            [this](const QString& text, const QString&) { boxes_.push_back(text); });
    }
    void cleanupTestCase() { qm::set_message_box_handler({}); }

    void a_slow_connection_does_not_hold_the_download_back() {
        const std::string content = qm::testing::pattern_bytes(2 * 1024 * 1024);
        qm::testing::RangeServerOptions options;
        // 16 KB/s: alone, one of its blocks would take a quarter of a minute.
        options.rate = [](int connection, std::int64_t) {
            return connection % 4 == 3 ? 16000 : 4000000;
        };
        qm::testing::RangeServer server(content, options);
        qm::testing::TempFolder folder;
        qm::create_globals();
        {
            qm::MainWindow w;
            w.findChild<QLineEdit*>(QStringLiteral("编辑框_路径"))
                ->setText(QString::fromStdString(folder.path().string()) + QLatin1Char('/'));
            w.findChild<QLineEdit*>(QStringLiteral("编辑框_名称"))
                ->setText(QStringLiteral("f.bin"));
            qm::download_url = server.url();
            qputenv("QUILLMOOR_CONNECTIONS", "8");
            QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("下载")), Qt::LeftButton);
            qunsetenv("QUILLMOOR_CONNECTIONS");
            QCOMPARE(boxes_.size(), 1u);
            QCOMPARE(boxes_[0], QStringLiteral("下载完毕"));
            QCOMPARE(w.findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(), 100);
        }
        qm::release_globals();
        QVERIFY(qm::testing::read_file(folder.path() / "f.bin") == content);
        // Some request began inside a block (blocks begin where the first request ended, every
        // block size: the most frequent length asked for): a slow connection's block was taken
        // over.
        const std::int64_t blocks_from = server.requests().at(0).last + 1;
        std::map<std::int64_t, int> lengths;
        for (const auto& r : server.requests()) {
            ++lengths[r.last - r.first + 1];
        }
        const auto block = std::max_element(lengths.begin(), lengths.end(), [](auto& a, auto& b) {
                               return a.second < b.second;
                           })->first;
        bool inside = false;
        for (const auto& r : server.requests()) {
            inside = inside || (r.first > blocks_from && (r.first - blocks_from) % block != 0);
        }
        QVERIFY2(inside, "no block was taken over");
    }
};

QTEST_MAIN(SlowConnectionTest)
#include "slow_connection_test.moc"
