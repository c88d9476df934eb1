// The main window's shell: fixed size, title, four page positions, hiding instead of closing;
// and its images, read without Qt's image plugins.
#include "app/main_window.h"
#include "support/window_parts.h"
#include "platform/paths.h"
#include "support/test_env.h"
#include "ui/images.h"
#include "ui/style_sheets.h"

#include <QApplication>
#include <QFile>
#include <QStackedWidget>
#include <QTest>

using namespace halvora;
using namespace halvora::test;

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window_properties();
    void close_hides_and_show_brings_back_the_same_page();
    void images_load_without_image_plugins();
};

void TestMainWindow::window_properties() {
    TestEnv env;
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Halvora VPN"));
    QCOMPARE(w.minimumSize(), QSize(420, 600));
    QCOMPARE(w.maximumSize(), QSize(420, 600));
    QCOMPARE(w.styleSheet(), QSS);
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.centralWidget(), static_cast<QWidget*>(pages(w)));
    QCOMPARE(pages(w)->count(), 4);
    QVERIFY(!w.isVisible()); // building does not show it
    // Nobody signed in: the sign-in page. From there the user's own buttons lead to every page.
    QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);
    QVERIFY(press_vpn_button(w, QStringLiteral("📋 Log")));
    QCOMPARE(current_page(w), MainWindow::PAGE_LOG);
    by_role<QPushButton>(pages(w)->widget(MainWindow::PAGE_LOG), "back_button")->click();
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    QVERIFY(press_vpn_button(w, QStringLiteral("Sign Out")));
    QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);
}

void TestMainWindow::close_hides_and_show_brings_back_the_same_page() {
    TestEnv env;
    MainWindow w;
    w.show_and_raise();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(press_vpn_button(w, QStringLiteral("📋 Log")));
    QVERIFY(!w.close()); // refused: the window only hides
    QVERIFY(!w.isVisible());
    w.show_and_raise();
    QVERIFY(w.isVisible());
    QCOMPARE(current_page(w), MainWindow::PAGE_LOG);
}

// Every image the window shows is a PNG of our own; reading them must not pull in Qt's image
// plugins (a reader left to guess the format loads all of them, several ms of the start). Runs
// last: it checks the whole program so far, with every page built, shown and painted.
void TestMainWindow::images_load_without_image_plugins() {
    TestEnv env;
    MainWindow w;
    w.show_and_raise();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Sign-in page (nobody signed in), log page, VPN page, each painted.
    QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);
    w.repaint();
    QVERIFY(press_vpn_button(w, QStringLiteral("📋 Log")));
    QCOMPARE(current_page(w), MainWindow::PAGE_LOG);
    w.repaint();
    by_role<QPushButton>(pages(w)->widget(MainWindow::PAGE_LOG), "back_button")->click();
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    w.repaint();
    QVERIFY(!load_png(paths::icon_on()).isNull());
    QCOMPARE(load_png(paths::logo_png()).size(), QSize(256, 256));

    // Missing, empty or not a PNG: nothing to show, and no fault.
    const QString junk = env.root() + QStringLiteral("/junk.png");
    QVERIFY(write_file(junk, QByteArray("GIF89a\x01\x00\x01\x00 not a png")));
    for (const QString& path : {junk, env.root() + QStringLiteral("/missing.png")}) {
        QVERIFY(load_png(path).isNull());
        QVERIFY(png_icon(path).isNull());
    }

#ifdef Q_OS_LINUX
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Gui")); // the check reads what it should
    QVERIFY2(!mapped.contains("/imageformats/"), "an image plugin was loaded");
#endif
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
