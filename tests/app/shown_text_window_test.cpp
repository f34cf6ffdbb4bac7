// Outside text in the window's own places: the results box's lines, the file-name box and the
// finish box show a hostile resolver's fields and a server's reason phrase by the rule of
// text/shown_text.h, and a name too long for a file is shortened in the file-name box.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "raw_http_server.h"
#include "text/codepage.h"
#endif

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace qm = quillmoor;
using qm::testing::child;

namespace {

// Whether text holds a control character other than the line break, or U+202E.
bool holds_raw_controls(const QString& text) {
    for (const QChar c : text) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) ||
            (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c.unicode() == 0x202e) {
            return true;
        }
    }
    return false;
}

} // namespace

class ShownTextWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir downloads_;
    std::string name_; // the resolver's "name" field, as sent
    std::unique_ptr<qm::testing::RawHttpServer> files_;
    std::unique_ptr<qm::testing::RawHttpServer> resolver_;
    std::unique_ptr<qm::testing::MessageBoxes> boxes_;
    // The download address: its path ends in U+202E, in its GB18030 form as a resolver in code
    // page 936 would write it.
    std::string address() const { return files_->url("/f") + qm::utf8_to_gb18030("\xe2\x80\xae"); }

private slots:
    void initTestCase() {
        QVERIFY(downloads_.isValid());
        // Every request for the file is refused with a reason phrase that would clear the
        // screen, ring the bell and turn the text around.
        files_ = std::make_unique<qm::testing::RawHttpServer>([](const qm::testing::RawRequest&) {
            qm::testing::RawAnswer a;
            a.status = 502;
            a.reason = "Bad\x1b[2J\x07Gate" + qm::utf8_to_gb18030("\xe2\x80\xae") + "way";
            return qm::testing::RawHttpServer::Answer(a);
        });
        resolver_ =
            std::make_unique<qm::testing::RawHttpServer>([this](const qm::testing::RawRequest&) {
                qm::testing::RawAnswer a;
                a.body = "{\"name\": \"" + name_ + "\", \"size\": \"1\x1b[2J\", \"download\": \"" +
                         address() + "\", \"md5\": \"\", }";
                return qm::testing::RawHttpServer::Answer(a);
            });
        boxes_ = std::make_unique<qm::testing::MessageBoxes>();
        qputenv("QUILLMOOR_RESOLVER",
                QStringLiteral("127.0.0.1:%1").arg(resolver_->port()).toUtf8());
    }
    void cleanupTestCase() { boxes_.reset(); }
    void init() { qm::create_globals(); }
    void cleanup() { qm::release_globals(); }

    void the_resolvers_fields_and_a_servers_reason_are_shown_escaped() {
        qm::MainWindow w;
        name_ = "evil\x1b[31m.bin";
        qm::testing::click_resolve(w, QStringLiteral("https://pan.baidu.com/s/1abc"));
        const QString address =
            QString::fromStdString(files_->url("/f")) + QStringLiteral("\\u202e");
        QCOMPARE(qm::testing::results(w),
                 QStringLiteral("\n文件名称：evil\\x1b[31m.bin\n\n文件尺寸：1\\x1b[2J\n\n"
                                "文件 MD5：\n\n文件地址：%1\n")
                     .arg(address));
        QCOMPARE(child<QLineEdit>(w, "编辑框_名称")->text(), QStringLiteral("evil_[31m.bin"));
        boxes_->clear();
        qm::testing::click_download(w, qm::testing::folder_in(downloads_, QStringLiteral("a")));
        const QString box = boxes_->last();
        QVERIFY2(box.contains(QStringLiteral("502 Bad\\x1b[2J\\x07Gate\\u202eway")),
                 qPrintable(box));
        QVERIFY2(!holds_raw_controls(box), qPrintable(box));
    }

    void a_name_too_long_for_a_file_is_shortened_in_the_name_box() {
        qm::MainWindow w;
        name_ = std::string(10240, 'n') + ".pdf";
        qm::testing::click_resolve(w, QStringLiteral("https://pan.baidu.com/s/1abc"));
        QCOMPARE(child<QLineEdit>(w, "编辑框_名称")->text(),
                 QString(251, QLatin1Char('n')) + QStringLiteral(".pdf"));
    }
};

int main(int argc, char** argv) {
    return qm::testing::window_test_main(argc, argv,
                                         [] { return std::make_unique<ShownTextWindowTest>(); });
}

#include "shown_text_window_test.moc"
