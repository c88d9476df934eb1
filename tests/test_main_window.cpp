// The main window's shell: fixed size, title, four page positions, hiding instead of closing.
#include "app/main_window.h"
#include "support/test_env.h"
#include "ui/style_sheets.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTest>

using namespace halvora;
using namespace halvora::test;

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_properties();
    void close_hides_and_show_brings_back_the_same_page();
};

void TestMainWindow::window_properties() {
    TestEnv env;
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Halvora VPN"));
    QCOMPARE(w.minimumSize(), QSize(420, 600));
    QCOMPARE(w.maximumSize(), QSize(420, 600));
    QCOMPARE(w.styleSheet(), QSS);
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.centralWidget(), static_cast<QWidget*>(w._stack));
    QCOMPARE(w._stack->count(), 4);
    QVERIFY(!w.isVisible()); // building does not show it
    for (int page : {MainWindow::PAGE_VPN, MainWindow::PAGE_LOG, MainWindow::PAGE_AUTH}) {
        w._goto(page);
        QCOMPARE(w._stack->currentIndex(), page);
    }
}

void TestMainWindow::close_hides_and_show_brings_back_the_same_page() {
    TestEnv env;
    MainWindow w;
    w.show_and_raise();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w._goto(MainWindow::PAGE_LOG);
    QVERIFY(!w.close()); // refused: the window only hides
    QVERIFY(!w.isVisible());
    w.show_and_raise();
    QVERIFY(w.isVisible());
    QCOMPARE(w._stack->currentIndex(), MainWindow::PAGE_LOG);
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
