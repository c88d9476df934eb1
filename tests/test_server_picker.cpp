// The server list page against the fake service: the order and look of the rows, the count,
// the entry a Select hands over, Back, and a page that is gone before its list arrives.
#include "ui/server_picker.h"

#include "support/roles.h"
#include "support/background_work.h"
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include "service/session.h"
#include "ui/style_sheets.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace halvora;
using halvora::fake::Misbehaviour;
using halvora::test::background_work_settled;
using halvora::test::by_role;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;

namespace {

Misbehaviour reply(int status, const QByteArray& body) {
    return Misbehaviour::reply(status, body.toStdString());
}

SessionPtr session_for(FakeServiceFixture& fx) {
    SessionPtr s = new_session();
    s->set("token", fx.service().issue_token(fake::FakeService::DEMO_EMAIL));
    return s;
}

struct Row {
    QLabel* dot = nullptr;
    QLabel* desc = nullptr;
    QPushButton* select = nullptr;
};

QList<Row> rows(const ServerPicker& page) {
    QList<Row> out;
    for (QFrame* f : page.findChildren<QFrame*>(QStringLiteral("card"))) {
        Row r;
        const auto labels = f->findChildren<QLabel*>();
        if (labels.size() == 2) {
            r.dot = labels[0];
            r.desc = labels[1];
        }
        r.select = f->findChild<QPushButton*>();
        out.append(r);
    }
    return out;
}

QStringList descriptions(const ServerPicker& page) {
    QStringList out;
    for (const Row& r : rows(page))
        out.append(r.desc ? r.desc->text() : QStringLiteral("?"));
    return out;
}

bool loaded(const ServerPicker& page) {
    return by_role<QLabel>(&page, "status_label")->text() != QStringLiteral("Loading servers…");
}

} // namespace

class TestServerPicker final : public QObject {
    Q_OBJECT

private slots:
    void dedicated_first_with_star();
    void health_colours_data();
    void health_colours();
    void counts_data();
    void counts();
    void select_emits_entry_unchanged();
    void back_before_the_list_arrives();
    void page_deleted_before_result();
    void markup_in_name_shown_literally();
};

void TestServerPicker::dedicated_first_with_star() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", reply(200, R"({"status": "ok", "servers": [
            {"id": 1, "name": "Frankfurt 1", "location": "Germany", "load_percent": 12,
             "health": "green", "is_dedicated": false},
            {"id": 2, "name": "Madrid 1", "location": "Spain", "load_percent": 55.5,
             "health": "green"},
            {"id": 3, "location": "France", "health": "green", "is_dedicated": false},
            {"id": 4, "name": "Oslo 1", "location": "Norway", "load_percent": 37,
             "health": "green", "is_dedicated": true}]})"));
    const SessionPtr s = session_for(fx);
    QWidget top;
    top.setStyleSheet(QSS);
    top.resize(420, 600);
    ServerPicker& page = *new ServerPicker(s, &top);
    page.resize(420, 600);
    top.show();
    QCOMPARE(page.session().get(), s.get());
    QCOMPARE(by_role<QLabel>(&page, "status_label")->objectName(), QStringLiteral("sub"));
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    QCOMPARE(by_role<QLabel>(&page, "status_label")->text(), QStringLiteral("4 servers available"));
    QCOMPARE(descriptions(page),
             (QStringList{"⭐ Oslo 1  Norway  37% load", "Frankfurt 1  Germany  12% load",
                          "Madrid 1  Spain  55.5% load", "  France  0% load"}));
    for (const Row& r : rows(page)) {
        QVERIFY(r.select);
        QCOMPARE(r.select->text(), QStringLiteral("Select"));
        QCOMPARE(r.select->height(), 36); // also under the sheet's 40 px minimum
        QCOMPARE(r.dot->text(), QStringLiteral("●"));
        QCOMPARE(r.desc->styleSheet(), QStringLiteral("font-size:12px"));
    }
    const auto reqs = fx.service().requests_to("servers");
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(reqs[0].header("Authorization").value_or(""), "Bearer " + s->token().toStdString());
}

void TestServerPicker::health_colours_data() {
    QTest::addColumn<QByteArray>("health"); // the member as JSON text, empty: absent
    QTest::addColumn<QString>("style");
    QTest::newRow("green") << QByteArray(R"("green")") << "color:#22c55e;font-size:14px";
    QTest::newRow("yellow") << QByteArray(R"("yellow")") << "color:#f59e0b;font-size:14px";
    QTest::newRow("red") << QByteArray(R"("red")") << "color:#ef4444;font-size:14px";
    QTest::newRow("capitalised") << QByteArray(R"("Green")") << "color:#ef4444;font-size:14px";
    QTest::newRow("absent") << QByteArray() << "color:#ef4444;font-size:14px";
    QTest::newRow("null") << QByteArray("null") << "color:#ef4444;font-size:14px";
    QTest::newRow("number") << QByteArray("1") << "color:#ef4444;font-size:14px";
}

void TestServerPicker::health_colours() {
    QFETCH(QByteArray, health);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const QByteArray member = health.isEmpty() ? QByteArray() : ", \"health\": " + health;
    fx.service().misbehave("servers",
                           reply(200, R"({"servers": [{"id": 7, "name": "A")" + member + "}]}"));
    ServerPicker page(session_for(fx));
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    const QList<Row> r = rows(page);
    QCOMPARE(r.size(), 1);
    QTEST(r[0].dot->styleSheet(), "style");
}

// Rows and count for lists that are empty, broken or partly unusable. Members of "servers" that
// are not objects are skipped and not counted.
void TestServerPicker::counts_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row_count");

    QTest::newRow("empty list") << 200 << QByteArray(R"({"status": "ok", "servers": []})")
                                << "0 servers available" << 0;
    QTest::newRow("one server, no singular")
        << 200 << QByteArray(R"({"servers": [{"id": 1, "name": "A"}]})") << "1 servers available"
        << 1;
    QTest::newRow("no servers member")
        << 200 << QByteArray(R"({"status": "ok"})") << "0 servers available" << 0;
    QTest::newRow("error result") << 500 << QByteArray(R"({"error": "down"})")
                                  << "0 servers available" << 0;
    QTest::newRow("not json") << 200 << QByteArray("<html></html>") << "0 servers available" << 0;
    QTest::newRow("servers not a list")
        << 200 << QByteArray(R"({"servers": {"id": 1}})") << "0 servers available" << 0;
    QTest::newRow("non-objects skipped")
        << 200 << QByteArray(R"({"servers": [1, "x", null, [2], {"id": 5, "name": "B"}]})")
        << "1 servers available" << 1;
}

void TestServerPicker::counts() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", reply(status, body));
    ServerPicker page(session_for(fx));
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    QTEST(by_role<QLabel>(&page, "status_label")->text(), "text");
    QTEST(int(rows(page).size()), "row_count");
}

void TestServerPicker::select_emits_entry_unchanged() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", reply(200, R"({"servers": [
            {"id": 11, "name": "Shared", "location": "Here", "load_percent": 1},
            {"id": "d-9", "name": "Mine", "is_dedicated": true, "load_percent": 2.50,
             "extra": {"b": [1, null], "a": "\u00e9"}, "health": "yellow"}]})"));
    ServerPicker page(session_for(fx));
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    QSignalSpy spy(&page, &ServerPicker::picked);
    const QList<Row> r = rows(page);
    QCOMPARE(r.size(), 2);
    QTest::mouseClick(r[0].select, Qt::LeftButton);
    QTest::mouseClick(r[1].select, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy[0][0].value<Json>().dump(),
             std::string(R"({"id":"d-9","name":"Mine","is_dedicated":true,"load_percent":2.5,)"
                         R"("extra":{"b":[1,null],"a":"é"},"health":"yellow"})"));
    QCOMPARE(spy[1][0].value<Json>().dump(),
             std::string(R"({"id":11,"name":"Shared","location":"Here","load_percent":1})"));
}

void TestServerPicker::back_before_the_list_arrives() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", Misbehaviour::held());
    ServerPicker page(session_for(fx));
    page.show();
    QSignalSpy spy(&page, &ServerPicker::back);
    QPushButton* back = nullptr;
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("← Back"))
            back = b;
    QVERIFY(back);
    QCOMPARE(back->objectName(), QStringLiteral("flat"));
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(by_role<QLabel>(&page, "status_label")->text(), QStringLiteral("Loading servers…"));
    QVERIFY(rows(page).isEmpty());
    // The list still arrives afterwards, and Back still works then.
    fx.service().behave("servers");
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    QVERIFY(by_role<QLabel>(&page, "status_label")
                ->text()
                .endsWith(QStringLiteral(" servers available")));
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
}

void TestServerPicker::page_deleted_before_result() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", Misbehaviour::held());
    QVERIFY(background_work_settled()); // nothing of an earlier test is still under way
    auto page = std::make_unique<ServerPicker>(session_for(fx));
    QVERIFY(!background_threads_gone()); // the page's call is under way
    page.reset();
    // The call delivers into nothing and its thread then releases itself.
    fx.service().behave("servers");
    QVERIFY(background_work_settled());
    QCOMPARE(fx.service().requests_to("servers").size(), size_t(1));
}

void TestServerPicker::markup_in_name_shown_literally() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("servers", reply(200, R"({"servers": [{"name": "<b>Bold</b> &amp;",
                             "location": "<i>x</i>", "load_percent": 3}]})"));
    ServerPicker page(session_for(fx));
    QTRY_VERIFY_WITH_TIMEOUT(loaded(page), 20000);
    const QList<Row> r = rows(page);
    QCOMPARE(r.size(), 1);
    QCOMPARE(r[0].desc->text(), QStringLiteral("<b>Bold</b> &amp;  <i>x</i>  3% load"));
    QCOMPARE(r[0].desc->textFormat(), Qt::PlainText);
}

QTEST_MAIN(TestServerPicker)
#include "test_server_picker.moc"
