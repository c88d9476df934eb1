// The account dialog and the device dialog against the fake service: what each answer shows, the
// removal's request, and answers that arrive after their dialog is gone.
#include "ui/account_dialogs.h"

#include "log/hv_logger.h"
#include "service/api_client.h"
#include "support/roles.h"
#include "support/background_work.h"
#include "support/on_a_worker.h"
#include "support/fake_service_fixture.h"
#include "support/message_boxes.h"
#include "support/test_env.h"
#include "support/url_recorder.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

using halvora::AccountWindow;
using halvora::ASK_BOX_NAME;
using halvora::DeviceManagerDialog;
using halvora::Json;
using halvora::SessionPtr;
using halvora::fake::FakeService;
using halvora::fake::Misbehaviour;
using halvora::test::answer_box;
using halvora::test::background_work_settled;
using halvora::test::BoxSeen;
using halvora::test::by_role;
using halvora::test::FakeServiceFixture;
using halvora::test::on_a_worker;
using halvora::test::shown_box;
using halvora::test::TestEnv;
using halvora::test::UrlRecorder;

namespace {

// The account dialog's rows, top to bottom.
const char* const ROW_KEYS[] = {"tier", "expiry", "devices", "bandwidth", "billing"};

// The value label of one of the account dialog's rows.
QLabel* row_value(const AccountWindow& w, const char* key) {
    return by_role<QLabel>(&w, (QByteArray(key) + "_value").constData());
}

// Every label of the dialog whose role names a row's value.
QList<QLabel*> all_value_labels(const AccountWindow& w) {
    QList<QLabel*> found;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->property(halvora::ROLE_PROPERTY).toString().endsWith(QLatin1String("_value")))
            found.append(l);
    return found;
}

constexpr int WAIT_MS = 20000;

// A 200 answer with exactly this body.
Misbehaviour answer(const std::string& body, int status = 200) {
    return Misbehaviour::reply(status, body);
}

SessionPtr signed_in(FakeService& service) {
    SessionPtr s = halvora::new_session();
    s->set("token", service.issue_token(FakeService::DEMO_EMAIL));
    s->set("email", FakeService::DEMO_EMAIL);
    return s;
}

int count_requests(FakeService& service, const std::string& method, const std::string& endpoint) {
    int n = 0;
    for (const auto& r : service.requests_to(endpoint))
        n += r.method == method ? 1 : 0;
    return n;
}

// How many result entries ("API GET /<path> ← …") the log holds: the exchange of a background
// fetch is over once its entry is written.
int finished_calls(const QString& path) {
    return halvora::hv_logger::read_log(1000).count(QStringLiteral("API GET /%1 ← ").arg(path));
}

// Runs act on the modal widget as soon as there is one (the dialog is shown by an exec() that the
// caller is about to enter).
void when_modal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(10, qApp, [act = std::move(act)]() mutable {
        if (QWidget* w = QApplication::activeModalWidget())
            act(w);
        else
            when_modal(std::move(act));
    });
}

QPushButton* remove_button(DeviceManagerDialog& d, int row) {
    return qobject_cast<QPushButton*>(
        by_role<QTableWidget>(&d, "device_table")->cellWidget(row, 3));
}

QString cell(DeviceManagerDialog& d, int row, int column) {
    QTableWidgetItem* item = by_role<QTableWidget>(&d, "device_table")->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QPushButton* button_with_text(QWidget& parent, const QString& text) {
    for (QPushButton* b : parent.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestAccountDialogs : public QObject {
    Q_OBJECT

private slots:
    void account_layout_and_request();
    void account_rows_data();
    void account_rows();
    void account_failure_keeps_rows_data();
    void account_failure_keeps_rows();
    void account_first_failure_leaves_dashes();
    void manage_opens_dashboard();
    void device_rows_and_defaults();
    void remove_sends_delete_and_reloads();
    void remove_failure_still_reloads();
    void remove_no_sends_nothing();
    void dialog_deleted_while_asking_removes_nothing();
    void failed_device_fetch_shows_empty_list();
    void closed_dialogs_drop_late_results();
    void dialogs_run_modal_on_parent();
};

void TestAccountDialogs::account_layout_and_request() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    SessionPtr session = signed_in(fx.service());
    const QString token = session->token();

    AccountWindow w(session);
    QCOMPARE(w.windowTitle(), QStringLiteral("Halvora VPN — Account"));
    QCOMPARE(w.size(), QSize(460, 360));
    QCOMPARE(w.minimumSize(), QSize(460, 360));
    QCOMPARE(w.maximumSize(), QSize(460, 360));
    QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Loading…"));
    QCOMPARE(by_role<QLabel>(&w, "status_label")->objectName(), QStringLiteral("sub"));
    auto* heading = w.findChild<QLabel*>(QStringLiteral("heading"));
    QVERIFY(heading);
    QCOMPARE(heading->text(), QStringLiteral("👤  demo@halvora.test"));
    // One value label per row, each with its own role.
    QCOMPARE(all_value_labels(w).size(), 5);
    for (const char* key : ROW_KEYS)
        QCOMPARE(row_value(w, key)->textFormat(), Qt::PlainText);
    QStringList captions;
    for (QLabel* l : w.findChildren<QLabel*>(QStringLiteral("sub")))
        if (l != by_role<QLabel>(&w, "status_label")) {
            captions << l->text();
            QCOMPARE(l->width(), 130);
        }
    QCOMPARE(captions,
             (QStringList{"Plan:", "Expires:", "Devices:", "Bandwidth Used:", "Billing Status:"}));
    QVERIFY(w.findChild<QWidget*>(QStringLiteral("card")));
    QPushButton* manage = button_with_text(w, QStringLiteral("Manage →"));
    QVERIFY(manage);
    QCOMPARE(manage->objectName(), QStringLiteral("flat"));
    QVERIFY(button_with_text(w, QStringLiteral("Refresh")));
    QVERIFY(button_with_text(w, QStringLiteral("Close")));

    // The seeded account's answer: tier "premium" is not in the dialog's plan table.
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(), QString(), WAIT_MS);
    QCOMPARE(row_value(w, "tier")->text(), QStringLiteral("premium"));
    const auto requests = fx.service().requests_to("account");
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].method, std::string("GET"));
    QCOMPARE(requests[0].header("Authorization").value_or(""), "Bearer " + token.toStdString());
    QVERIFY(halvora::hv_logger::read_log().contains("API GET /account → sending…"));
}

void TestAccountDialogs::account_rows_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("shown"); // tier, expiry, devices, bandwidth, billing

    QTest::newRow("account object")
        << QByteArray(
               R"({"status": "ok", "account": {"tier": "business", "expiry": "2027-01-01",)"
               R"( "device_count": 3, "bandwidth_used_gb": 12.5, "billing_status": "ACTIVE"}})")
        << QStringList{"Business", "2027-01-01", "3", "12.5 GB", "Active"};
    QTest::newRow("top level, fallbacks")
        << QByteArray(
               R"({"tier": "pro", "expiry": "", "subscription_end": "2026-03-31", "devices": 2,)"
               R"( "bandwidth": "3 TB", "billing_status": "past_due"})")
        << QStringList{"Pro", "2026-03-31", "2", "3 TB", "Past_due"};
    QTest::newRow("everything absent")
        << QByteArray(R"({"status": "ok"})") << QStringList{"Basic", "—", "—", "—", "—"};
    QTest::newRow("zeros count as missing")
        << QByteArray(R"({"account": {"tier": "basic", "expiry": 0, "device_count": 0,)"
                      R"( "bandwidth_used_gb": 0}})")
        << QStringList{"Basic", "—", "—", "—", "—"};
    QTest::newRow("numbers keep their kind")
        << QByteArray(R"({"account": {"tier": "vip", "device_count": 5, "bandwidth_used_gb": 2.0,)"
                      R"( "expiry": false, "subscription_end": 20260331}})")
        << QStringList{"VIP", "20260331", "5", "2.0 GB", "—"};
    QTest::newRow("integer bandwidth, fallback zero")
        << QByteArray(R"({"account": {"bandwidth_used_gb": null, "bandwidth": 7, "devices": 0}})")
        << QStringList{"Basic", "—", "0", "7 GB", "—"};
    QTest::newRow("unknown tier as it came")
        << QByteArray(R"({"account": {"tier": "Enterprise", "billing_status": "tRIAL ENDED"}})")
        << QStringList{"Enterprise", "—", "—", "—", "Trial ended"};
    QTest::newRow("tier is case-sensitive")
        << QByteArray(R"({"account": {"tier": "PRO"}})") << QStringList{"PRO", "—", "—", "—", "—"};
    QTest::newRow("null in every field")
        << QByteArray(R"({"status": null, "account": {"tier": null, "expiry": null,)"
                      R"( "subscription_end": null, "device_count": null, "devices": null,)"
                      R"( "bandwidth_used_gb": null, "bandwidth": null, "billing_status": null}})")
        << QStringList{"Basic", "—", "—", "—", "—"};
    QTest::newRow("unexpected kinds")
        << QByteArray(R"({"account": {"tier": 7, "expiry": true, "device_count": [1, 2],)"
                      R"( "bandwidth": {"up": 1}, "billing_status": 5}})")
        << QStringList{"7", "true", "[1, 2]", R"({"up": 1})", "5"};
    QTest::newRow("account not an object")
        << QByteArray(R"({"status": "ok", "account": "pro", "tier": "pro"})")
        << QStringList{"Basic", "—", "—", "—", "—"};
    QTest::newRow("non-ASCII text")
        << QByteArray(R"({"account": {"tier": "\u00e9lite", "billing_status": "\u00c9TAT"}})")
        << QStringList{"élite", "—", "—", "—", "État"};
}

void TestAccountDialogs::account_rows() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, shown);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("account", answer(body.toStdString()));

    AccountWindow w(signed_in(fx.service()));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(), QString(), WAIT_MS);
    const QStringList got{row_value(w, "tier")->text(), row_value(w, "expiry")->text(),
                          row_value(w, "devices")->text(), row_value(w, "bandwidth")->text(),
                          row_value(w, "billing")->text()};
    QCOMPARE(got, shown);
}

void TestAccountDialogs::account_failure_keeps_rows_data() {
    QTest::addColumn<int>("http_status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status_text");

    QTest::newRow("error with message")
        << 200 << QByteArray(R"({"status": "error", "message": "Session expired"})")
        << "Session expired";
    QTest::newRow("error without message")
        << 200 << QByteArray(R"({"status": "error"})") << "Failed";
    QTest::newRow("error with null message")
        << 200 << QByteArray(R"({"status": "error", "message": null})") << "Failed";
    QTest::newRow("empty answer") << 200 << QByteArray("{}") << "Error";
    QTest::newRow("HTTP error with JSON body")
        << 401 << QByteArray(R"({"status": "error", "message": "Invalid token"})")
        << "Invalid token";
    QTest::newRow("HTTP error with HTML body")
        << 502 << QByteArray("<html>bad</html>") << "HTTP 502";
}

void TestAccountDialogs::account_failure_keeps_rows() {
    QFETCH(int, http_status);
    QFETCH(QByteArray, body);
    QFETCH(QString, status_text);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave(
        "account",
        answer(R"({"account": {"tier": "pro", "expiry": "2026-03-31", "device_count": 2,)"
               R"( "bandwidth_used_gb": 1.5, "billing_status": "active"}})"));

    AccountWindow w(signed_in(fx.service()));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(), QString(), WAIT_MS);

    fx.service().misbehave("account", answer(body.toStdString(), http_status));
    QPushButton* refresh = button_with_text(w, QStringLiteral("Refresh"));
    QVERIFY(refresh);
    refresh->click();
    QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Loading…"));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(), status_text, WAIT_MS);
    QCOMPARE(row_value(w, "tier")->text(), QStringLiteral("Pro"));
    QCOMPARE(row_value(w, "expiry")->text(), QStringLiteral("2026-03-31"));
    QCOMPARE(row_value(w, "devices")->text(), QStringLiteral("2"));
    QCOMPARE(row_value(w, "bandwidth")->text(), QStringLiteral("1.5 GB"));
    QCOMPARE(row_value(w, "billing")->text(), QStringLiteral("Active"));
}

void TestAccountDialogs::account_first_failure_leaves_dashes() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    // No token at all: the service refuses, and the header still goes out as "Bearer ".
    AccountWindow w(halvora::new_session());
    QTRY_VERIFY_WITH_TIMEOUT(
        by_role<QLabel>(&w, "status_label")->text() != QStringLiteral("Loading…"), WAIT_MS);
    QVERIFY(!by_role<QLabel>(&w, "status_label")->text().isEmpty());
    for (const char* key : ROW_KEYS)
        QCOMPARE(row_value(w, key)->text(), QStringLiteral("—"));
    const auto requests = fx.service().requests_to("account");
    QCOMPARE(requests.size(), size_t(1));
    // The header goes out even without a token (the server may trim the trailing blank).
    QCOMPARE(requests[0].header("Authorization").value_or("<none>").substr(0, 6),
             std::string("Bearer"));
}

void TestAccountDialogs::manage_opens_dashboard() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    UrlRecorder recorder;
    AccountWindow w(signed_in(fx.service()));
    button_with_text(w, QStringLiteral("Manage →"))->click();
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(fx.base_url() + "/dashboard")});
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(), QString(), WAIT_MS);
}

void TestAccountDialogs::device_rows_and_defaults() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave(
        "devices",
        answer(R"({"status": "ok", "devices": [{}, "junk", null, 42,)"
               R"( {"id": 7, "device_name": "Office PC", "device_type": "desktop",)"
               R"( "last_seen": "2026-03-01T10:00:00"},)"
               R"( {"id": 9, "device_name": null, "device_type": 3, "last_seen": 1700000000}]})"));

    DeviceManagerDialog d(signed_in(fx.service()));
    QCOMPARE(d.windowTitle(), QStringLiteral("Halvora VPN — My Devices"));
    QCOMPARE(d.minimumSize(), QSize(520, 340));
    QCOMPARE(d.maximumSize(), QSize(520, 340));
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << by_role<QTableWidget>(&d, "device_table")->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"Device", "Type", "Last Seen", ""}));
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->horizontalHeader()->sectionResizeMode(0),
             QHeaderView::Stretch);
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->editTriggers(),
             QAbstractItemView::NoEditTriggers);
    QVERIFY(by_role<QTableWidget>(&d, "device_table")->verticalHeader()->isHidden());
    QCOMPARE(by_role<QLabel>(&d, "status_label")->text(), QStringLiteral("Loading…"));

    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                              QStringLiteral("3 device(s)"), WAIT_MS);
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->rowCount(), 3);
    d.show();
    const QStringList got{cell(d, 0, 0), cell(d, 0, 1), cell(d, 0, 2), cell(d, 1, 0), cell(d, 1, 1),
                          cell(d, 1, 2), cell(d, 2, 0), cell(d, 2, 1), cell(d, 2, 2)};
    QCOMPARE(got, (QStringList{"Unknown", "windows", "—", "Office PC", "desktop",
                               "2026-03-01T10:00:00", "Unknown", "3", "1700000000"}));
    for (int row = 0; row < 3; ++row) {
        QPushButton* b = remove_button(d, row);
        QVERIFY(b);
        QCOMPARE(b->text(), QStringLiteral("Remove"));
        QCOMPARE(b->objectName(), QStringLiteral("danger"));
        QCOMPARE(b->height(), 28);
    }
}

void TestAccountDialogs::remove_sends_delete_and_reloads() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    SessionPtr session = signed_in(fx.service());
    const std::string token = session->token().toStdString();
    // A real device on the account, as a connect makes one.
    on_a_worker([&] {
        return halvora::api_post(QStringLiteral("provision"),
                                 Json{{"server_id", 1},
                                      {"device_name", "Windows PC"},
                                      {"wg_public_key", ""},
                                      {"platform", "windows"},
                                      {"device_type", "desktop"}},
                                 session->token());
    });

    DeviceManagerDialog d(session);
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                              QStringLiteral("1 device(s)"), WAIT_MS);
    QCOMPARE(cell(d, 0, 0), QStringLiteral("Windows PC"));
    remove_button(d, 0)->click();
    const BoxSeen seen = answer_box(ASK_BOX_NAME, QMessageBox::Yes);
    QVERIFY(seen.seen);
    QCOMPARE(seen.title, QStringLiteral("Remove"));
    QCOMPARE(seen.text, QStringLiteral("Remove this device?"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seen.default_button, QMessageBox::NoButton);
    QCOMPARE(seen.parent, &d);
    QCOMPARE(seen.modality, Qt::ApplicationModal);

    QTRY_COMPARE_WITH_TIMEOUT(count_requests(fx.service(), "GET", "devices"), 2, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                              QStringLiteral("0 device(s)"), WAIT_MS);
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->rowCount(), 0);

    std::vector<halvora::fake::RecordedRequest> deletes;
    for (const auto& r : fx.service().requests())
        if (r.method == "DELETE")
            deletes.push_back(r);
    QCOMPARE(deletes.size(), size_t(1));
    QVERIFY(deletes[0].path.rfind("/api/app/devices/", 0) == 0);
    QCOMPARE(deletes[0].header("Authorization").value_or(""), "Bearer " + token);
    QVERIFY(!deletes[0].header("Content-Type"));
    QCOMPARE(deletes[0].body, std::string());
    // The removal itself is not logged; the two list fetches are.
    const QString log = halvora::hv_logger::read_log(1000);
    QVERIFY(!log.contains("DELETE"));
    QCOMPARE(log.count("API GET /devices → sending…"), 2);
}

void TestAccountDialogs::remove_failure_still_reloads() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    SessionPtr session = signed_in(fx.service());
    // A device without fields, whose removal the service refuses.
    fx.service().misbehave("devices", answer(R"({"devices": [{}]})"));
    fx.service().misbehave("devices/0", answer(R"({"status": "error"})", 500));

    DeviceManagerDialog d(session);
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                              QStringLiteral("1 device(s)"), WAIT_MS);
    QCOMPARE(cell(d, 0, 0), QStringLiteral("Unknown"));

    remove_button(d, 0)->click();
    QVERIFY(answer_box(ASK_BOX_NAME, QMessageBox::Yes).seen);
    QTRY_COMPARE_WITH_TIMEOUT(count_requests(fx.service(), "GET", "devices"), 2, WAIT_MS);
    const auto deletes = fx.service().requests_to("devices/0");
    QCOMPARE(deletes.size(), size_t(1));
    QCOMPARE(deletes[0].method, std::string("DELETE"));
    QCOMPARE(deletes[0].path, std::string("/api/app/devices/0"));
    QCOMPARE(deletes[0].header("Authorization").value_or(""),
             "Bearer " + session->token().toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(finished_calls(QStringLiteral("devices")), 2, WAIT_MS);
    QCOMPARE(by_role<QTableWidget>(&d, "device_table")->rowCount(), 1);
}

void TestAccountDialogs::remove_no_sends_nothing() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("devices", answer(R"({"devices": [{"id": 5}]})"));

    DeviceManagerDialog d(signed_in(fx.service()));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                              QStringLiteral("1 device(s)"), WAIT_MS);

    for (auto button : {QMessageBox::No, QMessageBox::Escape}) {
        remove_button(d, 0)->click();
        if (button == QMessageBox::Escape) {
            // Closing the box with Escape counts as "No".
            QMessageBox* box = shown_box(ASK_BOX_NAME);
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            QVERIFY(answer_box(ASK_BOX_NAME, QMessageBox::No).seen);
        }
    }
    QTRY_VERIFY(!shown_box(ASK_BOX_NAME, 0));
    // A removal or a reload, had one been started, has ended and been handed over by now.
    QVERIFY(background_work_settled());
    QCOMPARE(fx.service().requests_to("devices/5").size(), size_t(0));
    QCOMPARE(count_requests(fx.service(), "GET", "devices"), 1);
    QCOMPARE(by_role<QLabel>(&d, "status_label")->text(), QStringLiteral("1 device(s)"));
}

// The box belongs to its dialog: closing the dialog while the box asks takes the box with it, and
// no removal follows.
void TestAccountDialogs::dialog_deleted_while_asking_removes_nothing() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("devices", answer(R"({"devices": [{"id": 5}]})"));

    auto* d = new DeviceManagerDialog(signed_in(fx.service()));
    d->show();
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(d, "status_label")->text(),
                              QStringLiteral("1 device(s)"), WAIT_MS);
    remove_button(*d, 0)->click();
    const QPointer<QMessageBox> box = shown_box(ASK_BOX_NAME);
    QVERIFY(box);
    delete d;
    QVERIFY(!box);
    QCOMPARE(fx.service().requests_to("devices/5").size(), size_t(0));
    QCOMPARE(count_requests(fx.service(), "GET", "devices"), 1);
}

void TestAccountDialogs::failed_device_fetch_shows_empty_list() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const SessionPtr session = signed_in(fx.service());

    for (const std::string body :
         {R"({"status": "error", "message": "down"})", R"({"devices": "none"})", "{}"}) {
        fx.service().misbehave("devices", answer(R"({"devices": [{}, {}]})"));
        DeviceManagerDialog d(session);
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                                  QStringLiteral("2 device(s)"), WAIT_MS);
        QCOMPARE(by_role<QTableWidget>(&d, "device_table")->rowCount(), 2);
        // The list fails from now on: the reload that follows a removal finds nothing.
        fx.service().misbehave("devices", answer(body, 503));
        remove_button(d, 0)->click();
        QVERIFY(answer_box(ASK_BOX_NAME, QMessageBox::Yes).seen);
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&d, "status_label")->text(),
                                  QStringLiteral("0 device(s)"), WAIT_MS);
        QCOMPARE(by_role<QTableWidget>(&d, "device_table")->rowCount(), 0);
    }
}

void TestAccountDialogs::closed_dialogs_drop_late_results() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    SessionPtr session = signed_in(fx.service());
    fx.service().misbehave("account", Misbehaviour::held());
    fx.service().misbehave("devices", Misbehaviour::held());

    QPointer<AccountWindow> account = new AccountWindow(session);
    QPointer<DeviceManagerDialog> devices = new DeviceManagerDialog(session);
    account->show();
    devices->show();
    QTRY_COMPARE_WITH_TIMEOUT(fx.service().requests_to("account").size(), size_t(1), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(fx.service().requests_to("devices").size(), size_t(1), WAIT_MS);
    account->close();
    devices->close();
    delete account;
    delete devices;
    QVERIFY(!account && !devices);

    // Both answers arrive and are posted to a dialog that no longer exists.
    fx.service().behave_all();
    QTRY_COMPARE_WITH_TIMEOUT(finished_calls(QStringLiteral("account")), 1, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(finished_calls(QStringLiteral("devices")), 1, WAIT_MS);
    QVERIFY(background_work_settled());
    QCOMPARE(halvora::hv_logger::read_log(1000).count("API GET /account ← ok"), 1);
}

void TestAccountDialogs::dialogs_run_modal_on_parent() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    SessionPtr session = signed_in(fx.service());
    QMainWindow window;
    window.show();

    QString seen_account;
    when_modal([&seen_account, &window](QWidget* w) {
        auto* dialog = qobject_cast<AccountWindow*>(w);
        if (!dialog)
            return;
        seen_account = dialog->windowTitle();
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->parentWidget(), &window);
        button_with_text(*dialog, QStringLiteral("Close"))->click();
    });
    QCOMPARE(AccountWindow(session, &window).exec(), int(QDialog::Accepted));
    QCOMPARE(seen_account, QStringLiteral("Halvora VPN — Account"));

    QString seen_devices;
    when_modal([&seen_devices](QWidget* w) {
        auto* dialog = qobject_cast<DeviceManagerDialog*>(w);
        if (!dialog)
            return;
        seen_devices = dialog->windowTitle();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QCOMPARE(DeviceManagerDialog(session, &window).exec(), int(QDialog::Rejected));
    QCOMPARE(seen_devices, QStringLiteral("Halvora VPN — My Devices"));

    // Let both fetches finish before the service goes away.
    QTRY_COMPARE_WITH_TIMEOUT(finished_calls(QStringLiteral("account")), 1, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(finished_calls(QStringLiteral("devices")), 1, WAIT_MS);
}

QTEST_MAIN(TestAccountDialogs)
#include "test_account_dialogs.moc"
