// The window's download over several connections (QUILLMOOR_CONNECTIONS) from a server where
// every 4th connection crawls: the click still ends with the whole file, the blocks of the slow
// connections having been taken over by the others.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download_reports.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "temp_folder.h"
#endif

#include <QProgressBar>
#include <QTest>

namespace qm = quillmoor;

class SlowConnectionTest : public QObject {
    Q_OBJECT

    qm::testing::MessageBoxes boxes_;

private slots:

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
            qm::download_url = server.url();
            qputenv("QUILLMOOR_CONNECTIONS", "8");
            qm::testing::click_download(
                w, QString::fromStdString(folder.path().string()) + QLatin1Char('/'),
                QStringLiteral("f.bin"));
            qunsetenv("QUILLMOOR_CONNECTIONS");
            QCOMPARE(boxes_.texts(), QStringList{QStringLiteral("下载完毕")});
            QCOMPARE(qm::testing::child<QProgressBar>(w, "进度条1")->value(), 100);
        }
        qm::release_globals();
        QVERIFY(qm::testing::read_file(folder.path() / "f.bin") == content);
        // Some bytes were asked for twice: a slow connection's block was taken over (a take-over
        // asks again from a little before what has arrived, or from the middle of what is left).
        // Nothing else asks twice here: no request fails.
        const auto& requests = server.requests();
        bool inside = false;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                inside = inside || (requests[i].first <= requests[j].last &&
                                    requests[j].first <= requests[i].last);
            }
        }
        QVERIFY2(inside, "no block was taken over");
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(SlowConnectionTest)
#include "slow_connection_test.moc"
