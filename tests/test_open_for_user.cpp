// What the user opens outside the client: the dashboard pages, "Forgot password", the log's
// folder. The client never starts a browser or a file manager with its own rights: when nothing
// on the desktop takes the address (here Qt's offscreen platform opens nothing; on Windows,
// before Explorer is up), a box says where to go instead, with the address selectable so it can
// be copied. When something takes it, no box comes.
#include "service/background_threads.h"
#include "service/session.h"
#include "support/background_work.h"
#include "support/message_boxes.h"
#include "support/roles.h"
#include "support/test_env.h"
#include "support/url_recorder.h"
#include "support/window_parts.h"
#include "ui/account_dialogs.h"
#include "ui/auth_page.h"
#include "ui/log_page.h"
#include "ui/open_for_user.h"
#include "ui/vpn_page.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace halvora;
using namespace halvora::test;

namespace {

// The widget a row presses a button of, shown, and that button.
struct Pressed {
    std::unique_ptr<QWidget> widget;
    QPushButton* button = nullptr;
};

Pressed make(const QString& where) {
    Pressed p;
    if (where == "vpn page") {
        p.widget = std::make_unique<VpnPage>();
        p.button = button_captioned(p.widget.get(), QStringLiteral("Manage →"));
    } else if (where == "vpn page camera") {
        p.widget = std::make_unique<VpnPage>();
        p.button = button_captioned(p.widget.get(), QStringLiteral("📹 Camera"));
    } else if (where == "sign-in page") {
        p.widget = std::make_unique<AuthPage>();
        p.button = by_role<QPushButton>(p.widget.get(), "forgot_button");
    } else if (where == "account window") {
        p.widget = std::make_unique<AccountWindow>(new_session());
        p.button = button_captioned(p.widget.get(), QStringLiteral("Manage →"));
    } else if (where == "log page") {
        p.widget = std::make_unique<LogPage>();
        p.button = by_role<QPushButton>(p.widget.get(), "folder_button");
    }
    if (p.widget)
        p.widget->show();
    return p;
}

} // namespace

class TestOpenForUser : public QObject {
    Q_OBJECT

private slots:
    void nothing_takes_it_a_box_says_where_data() {
        QTest::addColumn<QString>("where");
        // The box's text; %c stands for the state folder.
        QTest::addColumn<QString>("text");
        QTest::newRow("VPN page, Manage") << "vpn page"
                                          << "Open https://127.0.0.1:9/dashboard in your browser.";
        QTest::newRow("VPN page, Camera")
            << "vpn page camera"
            << "Open https://127.0.0.1:9/dashboard/cameras in your browser.";
        QTest::newRow("sign-in page, Forgot password")
            << "sign-in page"
            << "Open https://127.0.0.1:9/forgot-password in your browser.";
        QTest::newRow("account window, Manage")
            << "account window"
            << "Open https://127.0.0.1:9/dashboard in your browser.";
        QTest::newRow("log page, Open Folder") << "log page"
                                               << "Open %c in File Explorer.";
    }
    void nothing_takes_it_a_box_says_where() {
        QFETCH(QString, where);
        QFETCH(QString, text);
        TestEnv env;
        Pressed p = make(where);
        QVERIFY(p.button);
        p.button->click();

        QMessageBox* box = shown_box(INFORM_BOX_NAME);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Halvora VPN"));
        QCOMPARE(box->text(), QString(text).replace("%c", env.config_dir()));
        QCOMPARE(box->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QCOMPARE(box->parentWidget(), p.widget.get());
        box->close();
        p.widget.reset();
        QVERIFY(background_work_settled());
    }

    // A program that takes the address gets it, and nothing is said.
    void something_takes_it_no_box() {
        TestEnv env;
        UrlRecorder recorder;
        Pressed p = make("sign-in page");
        p.button->click();
        QTRY_COMPARE(recorder.urls, QList<QUrl>{QUrl("https://127.0.0.1:9/forgot-password")});
        // The answer comes by the event loop: once a later queued call has run, it has come.
        bool later = false;
        QMetaObject::invokeMethod(
            p.widget.get(), [&later] { later = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(later);
        QVERIFY(!shown_box(INFORM_BOX_NAME, 0));
    }

    // The page is gone before the answer comes: no box, nothing else.
    void page_gone_before_the_answer() {
        TestEnv env;
        Pressed p = make("sign-in page");
        p.button->click();
        p.widget.reset();
        bool later = false;
        QObject witness;
        QMetaObject::invokeMethod(
            &witness, [&later] { later = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(later);
        QVERIFY(!shown_box(INFORM_BOX_NAME, 0));
    }
};

QTEST_MAIN(TestOpenForUser)
#include "test_open_for_user.moc"
