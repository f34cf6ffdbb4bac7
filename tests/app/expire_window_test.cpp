// The window's download through addresses that expire and from a file that changes on the
// server: the resolver hands out fresh addresses, the window goes on by itself and says so in
// its status label, and never mixes two versions of the file.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download_reports.h"
#include "expiring_share.h"
#include "ranged_answer.h"
#include "temp_folder.h"
#endif

#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace qm = quillmoor;
namespace qt = quillmoor::testing;
using qt::child;

namespace {

bool is_prefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

} // namespace

class ExpireWindowTest : public QObject {
    Q_OBJECT

    qt::MessageBoxes boxes_;
    qt::TempFolder folder_;

    // Resolves the share link in the window and downloads into the test's folder; returns the
    // local file's bytes. seen_refresh tells whether the status label said that it refreshed.
    // refresh_deadline_ms, when above 0, shortens the refreshes' deadline.
    std::string download(qt::ExpiringShare& share, bool* seen_refresh = nullptr,
                         std::int64_t refresh_deadline_ms = 0) {
        qputenv("QUILLMOOR_RESOLVER", QByteArray::fromStdString(share.resolver_host()));
        qm::MainWindow w;
        if (refresh_deadline_ms > 0) {
            w.set_refresh_deadline(refresh_deadline_ms);
        }
        qt::click_resolve(w, QString::fromLatin1(qt::ExpiringShare::link));
        qt::set_box(w, "编辑框_路径",
                    QString::fromStdString(folder_.path().string()) + QLatin1Char('/'));
        // The label is looked at while the window waits (the transfer lets it handle events); its
        // lines lose their middle when too long for it.
        QTimer watch;
        bool seen = false;
        connect(&watch, &QTimer::timeout, &w, [&] {
            seen =
                seen ||
                child<QLabel>(w, "透明标签1")->text().startsWith(QStringLiteral("下载地址已失效"));
        });
        watch.start(5);
        qt::click(w, "下载");
        watch.stop();
        seen = seen ||
               child<QLabel>(w, "透明标签1")->text().startsWith(QStringLiteral("下载地址已失效"));
        if (seen_refresh != nullptr) {
            *seen_refresh = seen;
        }
        const std::string bytes = qt::read_file(folder_.path() / qt::ExpiringShare::name);
        std::filesystem::remove(folder_.path() / qt::ExpiringShare::name);
        return bytes;
    }

private slots:
    void cleanupTestCase() { qunsetenv("QUILLMOOR_CONNECTIONS"); }
    void init() {
        boxes_.clear();
        qm::create_globals();
    }
    void cleanup() { qm::release_globals(); }

    void a_64_mib_file_completes_through_fresh_addresses_data() {
        QTest::addColumn<QByteArray>("connections");
        QTest::addColumn<int>("lifetime");
        QTest::newRow("one connection, 20 KB blocks") << QByteArray("1") << 1000;
        QTest::newRow("eight connections") << QByteArray("8") << 20;
    }
    void a_64_mib_file_completes_through_fresh_addresses() {
        QFETCH(QByteArray, connections);
        QFETCH(int, lifetime);
        static const std::string content = qt::pattern_bytes(64 * 1024 * 1024);
        qt::ExpiringShareOptions options;
        options.requests_per_address = lifetime;
        qt::ExpiringShare share(content, options);
        qputenv("QUILLMOOR_CONNECTIONS", connections);
        bool seen_refresh = false;
        const std::string bytes = download(share, &seen_refresh);
        qunsetenv("QUILLMOOR_CONNECTIONS");
        QVERIFY(bytes == content);
        QCOMPARE(boxes_.texts(), QStringList{QStringLiteral("下载完毕")});
        QVERIFY(share.resolves() > 1);
        QVERIFY(seen_refresh);
    }

    void a_file_that_changes_stops_before_the_new_version_data() {
        QTest::addColumn<QByteArray>("connections");
        QTest::newRow("one connection") << QByteArray("1");
        QTest::newRow("four connections") << QByteArray("4");
    }
    void a_file_that_changes_stops_before_the_new_version() {
        QFETCH(QByteArray, connections);
        const std::string content = qt::pattern_bytes(6 * 1024 * 1024);
        qt::ExpiringShareOptions options;
        options.fault = [](const qt::RangeRequest& request) {
            qt::RangeFault fault;
            fault.other_version = request.index >= 4;
            fault.headers = fault.other_version ? "ETag: \"v2\"\r\n" : "ETag: \"v1\"\r\n";
            return fault;
        };
        qt::ExpiringShare share(content, options);
        qputenv("QUILLMOOR_CONNECTIONS", connections);
        const std::string bytes = download(share);
        qunsetenv("QUILLMOOR_CONNECTIONS");
        QCOMPARE(boxes_.texts(),
                 QStringList{QStringLiteral("服务器上的文件已经改变，请重新下载！")});
        QVERIFY(!bytes.empty());
        QVERIFY(bytes.size() < content.size());
        QVERIFY(is_prefix(bytes, content));
    }

    // Every resolve after the first takes the request and never answers: the refreshes end
    // within their one deadline (shortened to 3 s) with the expiry text, the file a prefix.
    void a_resolver_that_never_answers_ends_the_refreshes_within_their_deadline_data() {
        QTest::addColumn<QByteArray>("connections");
        QTest::newRow("one connection") << QByteArray("1");
        QTest::newRow("four connections") << QByteArray("4");
    }
    void a_resolver_that_never_answers_ends_the_refreshes_within_their_deadline() {
        QFETCH(QByteArray, connections);
        const std::string content = qt::pattern_bytes(4 * 1024 * 1024);
        qt::ExpiringShareOptions options;
        options.requests_per_address = 3;
        options.hang_from = 1;
        qt::ExpiringShare share(content, options);
        qputenv("QUILLMOOR_CONNECTIONS", connections);
        QElapsedTimer took;
        took.start();
        bool seen_refresh = false;
        const std::string bytes = download(share, &seen_refresh, 3000);
        const qint64 ms = took.elapsed();
        qunsetenv("QUILLMOOR_CONNECTIONS");
        QCOMPARE(boxes_.texts(), QStringList{QStringLiteral(
                                     "下载地址已失效，重新解析分享链接也未能得到新的下载地址。")});
        QVERIFY2(ms < 13000, QByteArray::number(ms).constData()); // a hang guard
        QVERIFY(seen_refresh);
        QVERIFY(share.resolves() >= 2);
        QVERIFY(!bytes.empty());
        QVERIFY(bytes.size() < content.size());
        QVERIFY(is_prefix(bytes, content));
    }

    void a_link_that_now_describes_another_file_stops() {
        const std::string content = qt::pattern_bytes(2 * 1024 * 1024);
        qt::ExpiringShareOptions options;
        options.requests_per_address = 30;
        options.describe = [](int n, std::string& size, std::string&) {
            if (n > 0) {
                size = "12345";
            }
        };
        qt::ExpiringShare share(content, options);
        const std::string bytes = download(share);
        QCOMPARE(boxes_.size(), 1u);
        QVERIFY(boxes_[0].text.startsWith(QStringLiteral("分享链接现在指向另一个文件")));
        QCOMPARE(bytes.size(), 30u * 20480u);
        QVERIFY(is_prefix(bytes, content));
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(ExpireWindowTest)

#include "expire_window_test.moc"
