// The Log page: the tail of the log in view, refreshing only while shown, clearing, going back.
#include "ui/log_page.h"

#include "app/main_window.h"
#include "support/window_parts.h"
#include "log/hv_logger.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

using namespace halvora;
using halvora::test::TestEnv;
using namespace halvora::test;
using halvora::test::write_file;

namespace {

QString log_path(const TestEnv& env) {
    return env.config_dir() + QStringLiteral("/app.log");
}

// A second Log page, shown in a window of its own with the same short interval, that has read
// the log `rounds` more times from now on: by then the hidden page's timer, had it run, would
// have fired as often.
bool shown_page_refreshed(int rounds) {
    LogPage witness(nullptr, 20);
    witness.show();
    QSignalSpy refreshed(by_role<QPlainTextEdit>(&witness, "view"), &QPlainTextEdit::textChanged);
    return QTest::qWaitFor([&] { return refreshed.count() >= rounds; }, 30000);
}

QByteArray numbered_lines(int count) {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "line " + QByteArray::number(i) + '\n';
    return out;
}

} // namespace

class TestLogPage : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void shows_tail_data();
    void shows_tail();
    void missing_log();
    void new_line_appears_while_shown();
    void no_reading_while_hidden();
    void clear_leaves_only_clearing_line();
    void refresh_button_reloads();
    void back_returns_to_vpn_page();
};

void TestLogPage::layout() {
    TestEnv env;
    LogPage page;
    QCOMPARE(by_role<QLabel>(&page, "path_label")->text(), log_path(env));
    QCOMPARE(by_role<QLabel>(&page, "path_label")->objectName(), QStringLiteral("sub"));
    QVERIFY(by_role<QLabel>(&page, "path_label")->wordWrap());
    QVERIFY(by_role<QPlainTextEdit>(&page, "view")->isReadOnly());
    QVERIFY(by_role<QPlainTextEdit>(&page, "view")
                ->styleSheet()
                .contains(QStringLiteral("background: #0a0f1e")));
    QCOMPARE(by_role<QTimer>(&page, "refresh_timer")->interval(), 3000);
    QVERIFY(!by_role<QTimer>(&page, "refresh_timer")->isSingleShot());
    QVERIFY(!by_role<QTimer>(&page, "refresh_timer")->isActive());
    QCOMPARE(by_role<QPushButton>(&page, "back_button")->text(), QStringLiteral("← Back"));
    QCOMPARE(by_role<QPushButton>(&page, "back_button")->objectName(), QStringLiteral("flat"));
    QCOMPARE(by_role<QPushButton>(&page, "refresh_button")->text(), QStringLiteral("🔄 Refresh"));
    QCOMPARE(by_role<QPushButton>(&page, "clear_button")->text(), QStringLiteral("🗑 Clear Log"));
    QCOMPARE(by_role<QPushButton>(&page, "clear_button")->objectName(), QStringLiteral("flat"));
    QCOMPARE(by_role<QPushButton>(&page, "folder_button")->text(), QStringLiteral("📂 Open Folder"));
    QCOMPARE(by_role<QPushButton>(&page, "folder_button")->objectName(), QStringLiteral("flat"));
    const auto* title = page.findChild<QLabel*>(QStringLiteral("h2"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("📋  App Log"));
}

void TestLogPage::shows_tail_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("blocks"); // the final line feed leaves one empty block
    QTest::addColumn<QString>("first");
    QTest::newRow("1,000 lines: the last 300") << 1000 << 301 << "line 701";
    QTest::newRow("fewer than 300: all") << 120 << 121 << "line 1";
}

void TestLogPage::shows_tail() {
    QFETCH(int, lines);
    QFETCH(int, blocks);
    QFETCH(QString, first);
    TestEnv env;
    QVERIFY(write_file(log_path(env), numbered_lines(lines)));
    LogPage page;
    page.resize(420, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(by_role<QPlainTextEdit>(&page, "view")->document()->blockCount(), blocks);
    QCOMPARE(by_role<QPlainTextEdit>(&page, "view")->document()->firstBlock().text(), first);
    QVERIFY(by_role<QPlainTextEdit>(&page, "view")
                ->toPlainText()
                .endsWith(QStringLiteral("\nline %1\n").arg(lines)));
    const QScrollBar* bar = by_role<QPlainTextEdit>(&page, "view")->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogPage::missing_log() {
    TestEnv env;
    LogPage page;
    page.show();
    QCOMPARE(by_role<QPlainTextEdit>(&page, "view")->toPlainText(),
             QStringLiteral("(No log entries yet.)"));
}

void TestLogPage::new_line_appears_while_shown() {
    TestEnv env;
    hv_logger::info(QStringLiteral("before"));
    LogPage page(nullptr, 50);
    page.show();
    QVERIFY(by_role<QTimer>(&page, "refresh_timer")->isActive());
    QVERIFY(by_role<QPlainTextEdit>(&page, "view")
                ->toPlainText()
                .endsWith(QStringLiteral("[INFO ] before\n")));

    hv_logger::info(QStringLiteral("a fresh entry"));
    QTRY_VERIFY(by_role<QPlainTextEdit>(&page, "view")
                    ->toPlainText()
                    .endsWith(QStringLiteral("[INFO ] a fresh entry\n")));
    const QScrollBar* bar = by_role<QPlainTextEdit>(&page, "view")->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogPage::no_reading_while_hidden() {
    TestEnv env;
    QVERIFY(write_file(log_path(env), "first content\n"));
    QWidget window;
    auto* stack = new QStackedWidget(&window);
    auto* other = new QWidget(stack);
    auto* page = new LogPage(stack, 20);
    stack->addWidget(other);
    stack->addWidget(page);
    stack->setCurrentWidget(page);
    window.show();
    QCOMPARE(by_role<QPlainTextEdit>(page, "view")->toPlainText(),
             QStringLiteral("first content\n"));

    // Another page of the stack in front: the timer stops and the file is not read.
    stack->setCurrentWidget(other);
    QVERIFY(!by_role<QTimer>(page, "refresh_timer")->isActive());
    QVERIFY(write_file(log_path(env), "replaced while hidden\n"));
    QVERIFY(shown_page_refreshed(5));
    QCOMPARE(by_role<QPlainTextEdit>(page, "view")->toPlainText(),
             QStringLiteral("first content\n"));

    // Shown again: read at once.
    stack->setCurrentWidget(page);
    QVERIFY(by_role<QTimer>(page, "refresh_timer")->isActive());
    QCOMPARE(by_role<QPlainTextEdit>(page, "view")->toPlainText(),
             QStringLiteral("replaced while hidden\n"));

    // The whole window hidden: the timer stops as well.
    window.hide();
    QVERIFY(!by_role<QTimer>(page, "refresh_timer")->isActive());
    QVERIFY(write_file(log_path(env), "replaced again\n"));
    QVERIFY(shown_page_refreshed(5));
    QCOMPARE(by_role<QPlainTextEdit>(page, "view")->toPlainText(),
             QStringLiteral("replaced while hidden\n"));
    window.show();
    QCOMPARE(by_role<QPlainTextEdit>(page, "view")->toPlainText(),
             QStringLiteral("replaced again\n"));
}

void TestLogPage::clear_leaves_only_clearing_line() {
    TestEnv env;
    QVERIFY(write_file(log_path(env), numbered_lines(500)));
    LogPage page;
    page.show();
    QTest::mouseClick(by_role<QPushButton>(&page, "clear_button"), Qt::LeftButton);
    const QString shown = by_role<QPlainTextEdit>(&page, "view")->toPlainText();
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO \] Log cleared by user\.\n$)"))
                 .match(shown)
                 .hasMatch(),
             qPrintable(shown));
}

void TestLogPage::refresh_button_reloads() {
    TestEnv env;
    QVERIFY(write_file(log_path(env), "one\n"));
    LogPage page; // the 3 s timer never fires during this test
    page.show();
    QCOMPARE(by_role<QPlainTextEdit>(&page, "view")->toPlainText(), QStringLiteral("one\n"));
    QVERIFY(write_file(log_path(env), "one\ntwo\n"));
    QTest::mouseClick(by_role<QPushButton>(&page, "refresh_button"), Qt::LeftButton);
    QCOMPARE(by_role<QPlainTextEdit>(&page, "view")->toPlainText(), QStringLiteral("one\ntwo\n"));
}

void TestLogPage::back_returns_to_vpn_page() {
    TestEnv env;
    LogPage page;
    QSignalSpy spy(&page, &LogPage::back);
    QTest::mouseClick(by_role<QPushButton>(&page, "back_button"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);

    MainWindow window;
    QVERIFY(press_vpn_button(window, QStringLiteral("📋 Log")));
    auto* log_page = qobject_cast<LogPage*>(pages(window)->widget(MainWindow::PAGE_LOG));
    QVERIFY(log_page);
    QTest::mouseClick(by_role<QPushButton>(log_page, "back_button"), Qt::LeftButton);
    QCOMPARE(current_page(window), MainWindow::PAGE_VPN);
}

QTEST_MAIN(TestLogPage)
#include "test_log_page.moc"
