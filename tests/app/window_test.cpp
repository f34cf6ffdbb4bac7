// The main window as the user meets it: its controls, pages, clock, keys and links.
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/platform.h"
#include "app/program.h"
#include "app/qtext.h"
#include "text/text.h"
#include "window_test_base.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace quillmoor;
namespace qm = quillmoor;
using qm::testing::child;

namespace {

// Each value is the index of a tab of 选择夹1, because page_switching compares it with the index it
// sets on the tab bar; no_page marks a control that sits on the window itself, outside the tabs.
enum Page { resolve_page = 0, download_page = 1, about_page = 2, no_page = -1 };

// One expected control: it is found by object name, its class is checked with QObject::inherits
// (so the kind is the full meta-object class name, namespace included), and its text is read
// through text_of.
struct Control {
    const char* name;
    const char* kind;
    Page page;
    QRect geometry; // in the tab control's coordinates; window coordinates for no_page
    QString text;
};

// The table is built once, on first call, as a function-local static, so default_download_folder()
// is read only then; control_data uses each row's position as the index that control() later reads
// back.
const std::vector<Control>& controls() {
    static const std::vector<Control> table = {
        {"编辑框_地址",
         "QLineEdit",
         resolve_page,
         {8, 32, 320, 24},
         "http://pan.baidu.com/s/K0XWRBMe"},
        {"按钮1", "QPushButton", resolve_page, {336, 32, 72, 24}, "一键解析"},
        {"编辑框_解析", "QPlainTextEdit", resolve_page, {8, 64, 400, 224}, ""},
        {"透明标签2", "QLabel", resolve_page, {8, 288, 192, 24}, ""},
        {"透明标签3", "QLabel", resolve_page, {216, 288, 88, 24}, "Power:Tarrowin"},
        {"超级链接框1", "quillmoor::LinkLabel", resolve_page, {310, 292, 98, 16}, "反馈&建议"},
        {"标签2", "QLabel", download_page, {16, 56, 64, 24}, "下载路径："},
        {"编辑框_路径", "QLineEdit", download_page, {94, 57, 290, 24}, default_download_folder()},
        {"标签3", "QLabel", download_page, {16, 98, 64, 24}, "文件名称："},
        {"编辑框_名称", "QLineEdit", download_page, {93, 98, 290, 24}, ""},
        {"进度条1", "QProgressBar", download_page, {23, 207, 369, 25}, ""},
        {"下载", "QPushButton", download_page, {96, 247, 224, 40}, "高速下载"},
        {"透明标签4",
         "QLabel",
         download_page,
         {52, 292, 312, 16},
         "本功能可能会出错，建议通过迅雷、旋风等下载引擎下载！"},
        {"超文本浏览框1", "QTextBrowser", about_page, {3, 24, 410, 283}, ""},
        {"透明标签1", "QLabel", no_page, {87, 138, 257, 64}, ""},
    };
    return table;
}

} // namespace

// Every slot builds its own MainWindow on the stack, so no window state carries from one slot to
// the next; only application-wide settings changed in program_icon and feedback_link must be put
// back by hand.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void window_frame() {
        MainWindow w;
        QCOMPARE(w.size(), QSize(client_width, client_height));
        // A minimum size equal to the maximum size means the user cannot resize the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(w.windowTitle(), QStringLiteral("Quillmoor — tarrowin.example"));
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.pos(), centred_position(w.screen()->availableGeometry()));
        // The expected points fit an outer size of 437 by 355 (the no-frame row of client_size)
        // centred with halves rounded down: (1024−437)/2 = 293 and (768−355)/2 = 206;
        // 100+(1000−437)/2 = 381 and 30+(700−355)/2 = 202.
        QCOMPARE(centred_position(QRect(0, 0, 1024, 768)), QPoint(293, 206));
        QCOMPARE(centred_position(QRect(100, 30, 1000, 700)), QPoint(381, 202));

        auto* tabs = child(w, "选择夹1");
        QVERIFY(tabs);
        QCOMPARE(tabs->geometry(), QRect(8, 8, 416, 312));
        auto* bar = tabs->findChild<QTabBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->count(), 3);
        QCOMPARE(bar->tabText(0), QStringLiteral("解析中心"));
        QCOMPARE(bar->tabText(1), QStringLiteral("下载中心"));
        QCOMPARE(bar->tabText(2), QStringLiteral("关于作者"));
        QCOMPARE(bar->currentIndex(), 0);
        QVERIFY(!qApp->styleSheet().isEmpty());
    }

    void client_size_data() {
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("client");
        // Each client size is 437 by 355 less the frame's margins, e.g. openbox: 437−1−1 = 435 and
        // 355−20−1 = 334.
        QTest::newRow("openbox") << QMargins(1, 20, 1, 1) << QSize(435, 334);
        QTest::newRow("a Windows frame") << QMargins(3, 26, 3, 3) << QSize(431, 326);
        QTest::newRow("no frame") << QMargins() << QSize(437, 355);
        // A frame too thick for the outer size still leaves room for the tab control.
        QTest::newRow("thick frame") << QMargins(10, 40, 10, 10) << QSize(424, 320);
    }
    void client_size() {
        QFETCH(QMargins, frame);
        QFETCH(QSize, client);
        // For the thick frame the subtraction alone would give 417 by 305, but the result is held
        // at 424 by 320, the right and bottom edges of the tab control at (8, 8, 416, 312).
        QCOMPARE(client_size_for_frame(frame), client);
    }

    void shown_without_frame_keeps_size() {
        // Offscreen there is no window manager: the client size stays as it was.
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The pause gives any late resize or move time to land before the size and position are
        // checked.
        QTest::qWait(200);
        QCOMPARE(w.size(), QSize(client_width, client_height));
        QCOMPARE(w.pos(), centred_position(w.screen()->availableGeometry()));
    }

    void program_icon() {
        // The icon comes from the icon theme, where an installed program finds the one its
        // package put there; without it the windows keep the default icon.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A private hicolor theme with its own index.theme is built in a temporary folder, so the
        // test does not depend on the icons installed on the machine.
        const QString theme = dir.filePath(QStringLiteral("icons/hicolor"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/48x48/apps")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=hicolor\nDirectories=48x48/apps\n\n"
                    "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n");
        index.close();
        // The theme name, search paths and application icon are process-wide, so they are saved
        // here and restored at the end of the slot for the slots that follow.
        const QStringList old_paths = QIcon::themeSearchPaths();
        const QString old_theme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("hicolor"));
        QIcon::setThemeSearchPaths({dir.filePath(QStringLiteral("icons"))});
        const QIcon old_icon = QApplication::windowIcon();

        set_program_identity();
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("quillmoor"));
        // With no quillmoor.png in the theme yet, the application icon keeps its old cache key,
        // that is, it is left untouched.
        QCOMPARE(QApplication::windowIcon().cacheKey(), old_icon.cacheKey());

        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(theme + QStringLiteral("/48x48/apps/quillmoor.png")));
        QIcon::setThemeSearchPaths({dir.filePath(QStringLiteral("icons"))}); // read again
        set_program_identity();
        QVERIFY(!QApplication::windowIcon().isNull());
        // The blue centre pixel proves that the icon came from the file just written into the
        // theme, not from any other source.
        QCOMPARE(QApplication::windowIcon().pixmap(48).toImage().pixelColor(24, 24),
                 QColor(Qt::blue));

        QApplication::setWindowIcon(old_icon);
        QIcon::setThemeSearchPaths(old_paths);
        QIcon::setThemeName(old_theme);
    }

    void message_box_width_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("finish box") << QStringLiteral("信息：") << QStringLiteral("下载完毕");
        QTest::newRow("warning box") << QStringLiteral("友情提醒：")
                                     << QStringLiteral("下载地址不正确，请检查地址是否已经解析！");
        QTest::newRow("fatal box") << QStringLiteral("错误") << QStringLiteral("运行时出错!");
        QTest::newRow("long title")
            << QStringLiteral("一个很长很长的标题，比正文长得多的标题文字") << QStringLiteral("好");
    }
    void message_box_width() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        const std::unique_ptr<QMessageBox> box = make_message_box(text, title);
        // The box is shown and exposed first so that its layout has given it a real width.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QFont caption = box->font();
        // A bold copy of the box's font stands in for the caption font when measuring the title.
        caption.setBold(true);
        const int title_width = QFontMetrics(caption).horizontalAdvance(title);
        // Room for the title in a bold caption font beside the caption's icon and buttons.
        QVERIFY2(box->width() >= title_width + caption_allowance,
                 qPrintable(QStringLiteral("%1 < %2 + %3")
                                .arg(box->width())
                                .arg(title_width)
                                .arg(caption_allowance)));
        // The text is still shown whole on its line.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    }

    void control_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < controls().size(); ++i) {
            // Each data row is named after the control's object name and carries only its index in
            // controls().
            QTest::newRow(controls()[i].name) << static_cast<int>(i);
        }
    }
    void control() {
        QFETCH(int, index);
        const Control& c = controls()[static_cast<std::size_t>(index)];
        MainWindow w;
        QWidget* widget = child(w, c.name);
        QVERIFY(widget);
        QVERIFY(widget->inherits(c.kind));
        // Tab-page controls are expected to have the tab control itself as their parent widget,
        // and the status label the window.
        QWidget* expected_parent = c.page == no_page ? &w : child(w, "选择夹1");
        QCOMPARE(widget->parentWidget(), expected_parent);
        QCOMPARE(widget->geometry(), c.geometry);
        QCOMPARE(qm::testing::text_of(w, c.name), c.text);
    }

    void start_properties() {
        MainWindow w;
        auto* bar = child<QProgressBar>(w, "进度条1");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        for (const char* name : {"按钮1", "下载"}) {
            // Neither button is a default or auto-default button, so pressing Enter in a line edit
            // does not press either of them.
            QVERIFY(!child<QPushButton>(w, name)->autoDefault());
            QVERIFY(!child<QPushButton>(w, name)->isDefault());
        }
        // The default folder ends in a separator, so a file name can be appended to it directly.
        QVERIFY(default_download_folder().endsWith(QLatin1Char('/')) ||
                default_download_folder().endsWith(QLatin1Char('\\')));
        QCOMPARE(child<QLabel>(w, "透明标签1")->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // The status label lies over the tab control and lets clicks through.
        QVERIFY(child(w, "透明标签1")->testAttribute(Qt::WA_TransparentForMouseEvents));
        const QObjectList& order = w.children();
        // The status label comes after the tab control among the window's children, which places
        // it above the tab control when the two overlap.
        QVERIFY(order.indexOf(child(w, "透明标签1")) > order.indexOf(child(w, "选择夹1")));
    }

    void page_switching() {
        MainWindow w;
        w.show();
        auto* bar = child(w, "选择夹1")->findChild<QTabBar*>();
        auto* results = child<QPlainTextEdit>(w, "编辑框_解析");
        results->setPlainText(QStringLiteral("第一行\n第二行"));
        // The order visits every page and switches both ways between each pair, checking
        // visibility for the whole table after every switch.
        for (int page : {1, 2, 0, 2, 1, 0}) {
            bar->setCurrentIndex(page);
            for (const Control& c : controls()) {
                const bool shown = c.page == no_page || c.page == page;
                QVERIFY2(child(w, c.name)->isVisible() == shown,
                         qPrintable(QStringLiteral("%1 on page %2").arg(c.name).arg(page)));
            }
        }
        // Switching pages must not clear what the results box holds.
        QCOMPARE(results->toPlainText(), QStringLiteral("第一行\n第二行"));
    }

    void clock() {
        MainWindow w;
        auto* label = child<QLabel>(w, "透明标签2");
        auto* timer = w.findChild<QTimer*>(QStringLiteral("时钟2"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 500);
        QVERIFY(timer->isActive());
        // The date label starts empty and is filled only by the timer's first tick.
        QVERIFY(label->text().isEmpty());
        // The text is taken before and after the wait, because the displayed time may have turned
        // over while waiting; the label must match one of the two.
        const QString before = to_qstring(datetime_to_text(now()));
        QTRY_VERIFY_WITH_TIMEOUT(!label->text().isEmpty(), 2000);
        const QString after = to_qstring(datetime_to_text(now()));
        QVERIFY2(label->text() == before || label->text() == after, qPrintable(label->text()));
        QVERIFY(label->text().contains(QStringLiteral("年")));
    }

    void timer_period_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("active");
        // The rows give the rule of set_timer_period: a negative period counts as zero, zero stops
        // the timer, a new period sets the interval and starts it, and the same period leaves it
        // running or stopped as it was.
        QTest::newRow("stopped clock starts") << 0 << false << 500 << 500 << true;
        QTest::newRow("new period restarts") << 500 << true << 200 << 200 << true;
        QTest::newRow("zero stops") << 500 << true << 0 << 0 << false;
        QTest::newRow("negative counts as zero") << 500 << true << -7 << 0 << false;
        QTest::newRow("negative on stopped") << 0 << false << -1 << 0 << false;
        // The same period changes nothing: a stopped timer stays stopped.
        QTest::newRow("same period, stopped") << 500 << false << 500 << 500 << false;
        QTest::newRow("same period, running") << 500 << true << 500 << 500 << true;
    }
    void timer_period() {
        QFETCH(int, start);
        QFETCH(bool, running);
        QFETCH(int, set);
        QFETCH(int, period);
        QFETCH(bool, active);
        QTimer timer;
        timer.setInterval(start);
        if (running) {
            timer.start();
        }
        set_timer_period(timer, set);
        QCOMPARE(timer.interval(), period);
        QCOMPARE(timer.isActive(), active);
    }

    void escape_closes_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("window") << QString();
        QTest::newRow("results box") << QStringLiteral("编辑框_解析");
        QTest::newRow("share-link box") << QStringLiteral("编辑框_地址");
    }
    void escape_closes() {
        QFETCH(QString, focus);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* target = &w;
        // With a focus name, Escape is sent to that child box instead of the window, showing that
        // the key still closes the window when a box has focus.
        if (!focus.isEmpty()) {
            target = w.findChild<QWidget*>(focus);
            target->setFocus();
        }
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        // Besides being hidden, the window reports closing() as true.
        QVERIFY(w.closing());
    }

    void feedback_link_data() {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QRgb>("after");
        QTest::newRow("opened") << true << LinkLabel::visited_colour;
        QTest::newRow("could not open") << false << LinkLabel::normal_colour;
    }
    void feedback_link() {
        QFETCH(bool, opens);
        QFETCH(QRgb, after);
        QStringList opened;
        // set_web_opener swaps in a recording opener and returns the previous one, which is
        // restored at the end; the lambda's return value plays the part of whether the address
        // could be opened.
        const WebOpener old = set_web_opener([&](const QString& address) {
            opened << address;
            return opens;
        });
        MainWindow w;
        w.show();
        auto* link = child<LinkLabel>(w, "超级链接框1");
        QCOMPARE(link->textFormat(), Qt::PlainText);
        QVERIFY(!link->buddy());
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(link->text_colour().rgb(), LinkLabel::normal_colour);
        // The enter event is sent by hand because offscreen there is no real pointer to move over
        // the link.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(link, &enter);
        QCOMPARE(link->text_colour().rgb(), LinkLabel::hover_colour);
        QTest::mouseClick(link, Qt::RightButton);
        // A right click does not open the link.
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, QStringList{QStringLiteral("https://tarrowin.example/feedback")});
        // A link that opened turns the visited colour at once; one that failed keeps the hover
        // colour while the pointer stays over it.
        QCOMPARE(link->text_colour().rgb(), opens ? after : LinkLabel::hover_colour);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        // After the pointer leaves, both text_colour and the palette's WindowText show the final
        // colour: visited if the link opened, normal if it did not.
        QCOMPARE(link->text_colour().rgb(), after);
        QCOMPARE(link->palette().color(QPalette::WindowText).rgb(), after);
        set_web_opener(old);
    }

    void about_view_works_offline() {
        QStringList opened;
        const WebOpener old = set_web_opener([&](const QString& address) {
            opened << address;
            return true;
        });
        MainWindow w;
        auto* view = child<QTextBrowser>(w, "超文本浏览框1");
        // The about page is loaded from a qrc resource, so it shows without any network access.
        QCOMPARE(view->source().scheme(), QStringLiteral("qrc"));
        QVERIFY(view->toPlainText().contains(QStringLiteral("Tarrowin")));
        // With openLinks off the browser does not follow a link itself; the anchorClicked signal,
        // emitted here by hand, must hand the address to the web opener instead.
        QVERIFY(!view->openLinks());
        emit view->anchorClicked(QUrl(QStringLiteral("https://tarrowin.example/about")));
        QCOMPARE(opened, QStringList{QStringLiteral("https://tarrowin.example/about")});
        set_web_opener(old);
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(WindowTest)

#include "window_test.moc"
