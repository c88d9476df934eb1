// Keyboard and screen-reader reach of every page and dialog, seen through Qt's accessibility
// interface as an assistive client sees it: every widget a user can act on carries a name that
// says something, and every enabled one is reached by Tab. The device dialog's removal also works
// without a mouse.
#include "support/roles.h"
#include "support/fake_service_fixture.h"
#include "support/message_boxes.h"
#include "support/test_env.h"

#include "service/background_threads.h"
#include "service/session.h"
#include "ui/account_dialogs.h"
#include "ui/auth_page.h"
#include "ui/log_page.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace halvora;
using halvora::test::answer_box;
using halvora::test::by_role;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;

namespace {

struct Actionable {
    QString name;
    QString role;
    QWidget* widget = nullptr; // the widget that takes the focus for it
};

bool is_actionable(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// The nearest widget behind an interface (a tab of a tab bar has none of its own).
QWidget* widget_of(QAccessibleInterface* iface) {
    for (QAccessibleInterface* i = iface; i; i = i->parent()) {
        if (auto* w = qobject_cast<QWidget*>(i->object()))
            return w;
    }
    return nullptr;
}

void collect(QAccessibleInterface* iface, QList<Actionable>& out, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 40 || iface->state().invisible)
        return;
    const bool pressable =
        iface->actionInterface() &&
        iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction());
    if (is_actionable(iface->role()) || pressable)
        out.append({iface->text(QAccessible::Name),
                    QString::number(int(iface->role()), 16) + QLatin1Char(' ') +
                        (iface->object() ? iface->object()->metaObject()->className() : "-"),
                    widget_of(iface)});
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), out, depth + 1);
}

// The widgets Tab reaches from the top widget, as QWidget::focusNextPrevChild walks them.
QSet<QWidget*> tab_chain(QWidget* top) {
    QSet<QWidget*> reached;
    QWidget* w = top;
    for (int guard = 0; guard < 2000; ++guard) {
        w = w->nextInFocusChain();
        if (w == top)
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(top) && w->isEnabled() &&
            w->window() == top)
            reached.insert(w);
    }
    return reached;
}

// A name says something when it holds a letter: "?" or an emoji alone does not.
bool says_something(const QString& name) {
    for (const QChar c : name)
        if (c.isLetter())
            return true;
    return false;
}

// Checks every actionable widget now shown in top; returns how many were checked, -1 on a fault.
int check_reach_of(QWidget* top, const char* where) {
    QList<Actionable> found;
    collect(QAccessible::queryAccessibleInterface(top), found);
    const QSet<QWidget*> reached = tab_chain(top);
    for (const Actionable& a : found) {
        const QString what =
            QStringLiteral("%1: %2 \"%3\"").arg(QLatin1String(where), a.role, a.name);
        if (!says_something(a.name))
            qWarning("%s has no name that says what it does", qPrintable(what));
        if (!says_something(a.name))
            return -1;
        if (!a.widget || !a.widget->isEnabled())
            continue;
        if (!reached.contains(a.widget)) {
            qWarning("%s is not reached by Tab", qPrintable(what));
            return -1;
        }
    }
    return int(found.size());
}

int check_reach(QWidget* top, const char* where) {
    const int n = check_reach_of(top, where);
    qInfo("%s: %d actionable widgets", where, n);
    return n;
}

Json devices_answer() {
    return Json::parse(R"({"status": "ok", "devices": [
        {"id": 7, "device_name": "Laptop", "device_type": "windows", "last_seen": "today"},
        {"id": 9, "device_name": "Phone", "device_type": "android", "last_seen": "now"}]})");
}

// Declared after the test's environment and fake service, so it goes first: the dialogs' calls
// run on background threads, and none may still use the log or the service once they are gone
// (the service still answers, so each ends by itself).
struct BackgroundCallsEnd {
    ~BackgroundCallsEnd() {
        if (!wait_background_threads(QDeadlineTimer(30000)))
            qFatal("a background call did not end");
    }
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QAccessible::setActive(true); }
    void sign_in_page();
    void vpn_page();
    void server_list_and_log_pages();
    void account_dialog();
    void device_dialog();
    void device_removed_by_keyboard();
};

void TestAccessibility::sign_in_page() {
    TestEnv env;
    AuthPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(check_reach(&page, "sign-in tab") >= 5, true);
    by_role<QLineEdit>(&page, "sign_in_code")->show(); // the code step
    QCOMPARE(check_reach(&page, "code step") >= 6, true);
    by_role<QTabWidget>(&page, "tab_widget")->setCurrentIndex(1);
    QCOMPARE(check_reach(&page, "sign-up tab") >= 6, true);
}

void TestAccessibility::vpn_page() {
    TestEnv env;
    VpnPage page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Connect, Change Server, four tools, Manage, three features with their "?", kill switch,
    // Sign Out.
    QVERIFY2(check_reach(&page, "VPN page") >= 15, "see the warnings above");
}

void TestAccessibility::server_list_and_log_pages() {
    TestEnv env;
    FakeServiceFixture fx;
    BackgroundCallsEnd calls_end;
    QVERIFY(fx.started());
    auto session = new_session();
    session->set("token", fx.service().issue_token(fake::FakeService::DEMO_EMAIL));
    ServerPicker picker(session);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // A layout shows the servers' buttons one turn of the event loop after adding them.
    const auto shown_buttons = [&picker] {
        const auto buttons = picker.findChildren<QPushButton*>();
        return std::count_if(buttons.begin(), buttons.end(),
                             [](const QPushButton* b) { return b->isVisible(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown_buttons() > 1, 20000);
    QVERIFY2(check_reach(&picker, "server list") >= 2, "see the warnings above");

    LogPage log;
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QVERIFY2(check_reach(&log, "log page") >= 5, "see the warnings above");
}

void TestAccessibility::account_dialog() {
    TestEnv env;
    FakeServiceFixture fx;
    BackgroundCallsEnd calls_end;
    QVERIFY(fx.started());
    auto session = new_session();
    session->set("token", fx.service().issue_token(fake::FakeService::DEMO_EMAIL));
    AccountWindow dialog(session);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY_WITH_TIMEOUT(by_role<QLabel>(&dialog, "status_label")->text().isEmpty(), 20000);
    QVERIFY2(check_reach(&dialog, "account dialog") >= 3, "see the warnings above");
}

void TestAccessibility::device_dialog() {
    TestEnv env;
    FakeServiceFixture fx;
    BackgroundCallsEnd calls_end;
    QVERIFY(fx.started());
    fx.service().misbehave("devices", fake::Misbehaviour::reply(200, devices_answer().dump()));
    auto session = new_session();
    session->set("token", "t");
    DeviceManagerDialog dialog(session);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QTableWidget>(&dialog, "device_table")->rowCount(), 2, 20000);
    by_role<QTableWidget>(&dialog, "device_table")->selectRow(1);
    QVERIFY2(check_reach(&dialog, "device dialog") >= 3, "see the warnings above");

    // The removal is exposed to an assistive client, and pressing it through the interface asks
    // about the selected device.
    QList<Actionable> found;
    collect(QAccessible::queryAccessibleInterface(&dialog), found);
    QAccessibleInterface* remove = nullptr;
    std::function<void(QAccessibleInterface*)> find = [&](QAccessibleInterface* i) {
        if (!i || remove)
            return;
        if (i->role() == QAccessible::PushButton && i->text(QAccessible::Name).startsWith("Remove"))
            remove = i;
        for (int c = 0; c < i->childCount(); ++c)
            find(i->child(c));
    };
    find(QAccessible::queryAccessibleInterface(&dialog));
    QVERIFY(remove);
    QVERIFY(remove->actionInterface());
    remove->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(answer_box(ASK_BOX_NAME, QMessageBox::Yes).seen);
    QTRY_COMPARE_WITH_TIMEOUT(fx.service().requests_to("devices/9").size(), size_t(1), 20000);
    QCOMPARE(fx.service().requests_to("devices/9")[0].method, std::string("DELETE"));
    QVERIFY(fx.service().requests_to("devices/7").empty());
}

// Without a mouse: Tab into the table, an arrow picks the row, Delete asks and removes.
void TestAccessibility::device_removed_by_keyboard() {
    TestEnv env;
    FakeServiceFixture fx;
    BackgroundCallsEnd calls_end;
    QVERIFY(fx.started());
    fx.service().misbehave("devices", fake::Misbehaviour::reply(200, devices_answer().dump()));
    auto session = new_session();
    session->set("token", "t");
    DeviceManagerDialog dialog(session);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QTableWidget>(&dialog, "device_table")->rowCount(), 2, 20000);
    QVERIFY(tab_chain(&dialog).contains(by_role<QTableWidget>(&dialog, "device_table")));
    by_role<QTableWidget>(&dialog, "device_table")->setFocus();
    QTest::keyClick(by_role<QTableWidget>(&dialog, "device_table"), Qt::Key_Home);
    QTest::keyClick(by_role<QTableWidget>(&dialog, "device_table"), Qt::Key_Down);
    QCOMPARE(by_role<QTableWidget>(&dialog, "device_table")->currentRow(), 1);
    QTest::keyClick(by_role<QTableWidget>(&dialog, "device_table"), Qt::Key_Delete);
    QVERIFY(answer_box(ASK_BOX_NAME, QMessageBox::Yes).seen);
    QTRY_COMPARE_WITH_TIMEOUT(fx.service().requests_to("devices/9").size(), size_t(1), 20000);
    QVERIFY(fx.service().requests_to("devices/7").empty());
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
