// The window tells, after the finish message, that the servers stamp different validators on the
// same bytes: proven by the resolver's MD5, or, without one, their answers left unused.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "base/md5.h"
#include "range_server.h"
#include "ranged_answer.h"
#include "temp_folder.h"
#endif

#include <QTest>

namespace qm = quillmoor;

class NoteWindowTest : public QObject {
    Q_OBJECT

    qm::testing::MessageBoxes boxes_;

private slots:

    void the_note_follows_the_finish_message() {
        const std::string content = qm::testing::pattern_bytes(2 * 1024 * 1024);
        qm::Md5 md5;
        md5.update(content);
        const struct {
            bool with_md5;
            QStringList boxes;
        } cases[] = {
            {true,
             {QStringLiteral("下载完毕"),
              QStringLiteral("各服务器给同样的内容标上了不同的 ETag 或 Last-Modified，"
                             "文件的 MD5 证明了它们的内容相同。")}},
            {false,
             {QStringLiteral("服务器上的文件已经改变，请重新下载！"),
              QStringLiteral("各服务器给文件标上了不同的 ETag 或 Last-Modified，没有文件的 MD5 "
                             "能证明它们的内容相同，其他服务器的回答没有采用。")}},
        };
        for (const auto& c : cases) {
            qm::testing::RangeServerOptions options;
            // The first answer comes from one node, every later one from a node that stamps its
            // own ETag on the same bytes.
            options.fault = [](const qm::testing::RangeRequest& r) {
                qm::testing::RangeFault f;
                f.headers = "ETag: \"node-" + std::to_string(r.index == 0 ? 0 : 1) + "\"\r\n";
                return f;
            };
            qm::testing::RangeServer server(content, options);
            qm::testing::TempFolder folder;
            qm::create_globals();
            {
                qm::MainWindow w;
                qm::download_url = server.url();
                qm::file_md5 = c.with_md5 ? md5.hex() : qm::Text();
                qputenv("QUILLMOOR_CONNECTIONS", "4");
                boxes_.clear();
                qm::testing::click_download(
                    w, QString::fromStdString(folder.path().string()) + QLatin1Char('/'),
                    QStringLiteral("f.bin"));
                qunsetenv("QUILLMOOR_CONNECTIONS");
                QCOMPARE(boxes_.texts(), c.boxes);
                // The same box as the finish message: the information title.
                QCOMPARE(boxes_[1].title, boxes_[0].title);
            }
            qm::release_globals();
            const std::string kept = qm::testing::read_file(folder.path() / "f.bin");
            QVERIFY(content.compare(0, kept.size(), kept) == 0);
            QCOMPARE(kept == content, c.with_md5);
        }
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(NoteWindowTest)
#include "note_window_test.moc"
