// The heartbeat thread against the fake service and the simulated service manager: what it
// posts, when it posts nothing, and how it ends.
#include "tunnel/heartbeat_thread.h"

#include "service/endpoints.h"

#include "support/fake_service_fixture.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QPointer>
#include <QTest>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

const QString SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");

int sc_queries(const SimWindows& sim) {
    int n = 0;
    for (const QStringList& run : sim.journal())
        n += run.value(0) == QLatin1String("sc") ? 1 : 0;
    return n;
}

} // namespace

class TestHeartbeat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void body_data();
    void body();
    void posts_only_while_the_tunnel_runs();
    void stop_cuts_the_sleep_short_and_the_thread_deletes_itself();
};

void TestHeartbeat::body_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no device, no server")
        << QByteArray(R"({"token": "t"})")
        << QByteArray(R"({"device_id": 0, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                      R"("server_id": 0})");
    QTest::newRow("device and server")
        << QByteArray(R"({"token": "t", "server_id": 4, "device_id": 12, "server_name": "X"})")
        << QByteArray(R"({"device_id": 12, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                      R"("server_id": 4})");
    QTest::newRow("null fields count as absent")
        << QByteArray(R"({"device_id": null, "server_id": null})")
        << QByteArray(R"({"device_id": 0, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                      R"("server_id": 0})");
}

void TestHeartbeat::body() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);
    // The record's fields as the heartbeat thread takes them: one snapshot, absent counting as 0.
    const Json fields = SessionRecord(*json_parse(record.toStdString())).snapshot();
    const Json body = api::heartbeat_body(json_member_or_zero(fields, "device_id"),
                                          json_member_or_zero(fields, "server_id"));
    QCOMPARE(QByteArray::fromStdString(json_compact(body)), expected);
}

void TestHeartbeat::posts_only_while_the_tunnel_runs() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    const std::string token = fake.service().issue_token(fake::FakeService::DEMO_EMAIL);

    auto session = new_session();
    session->set("token", token);
    session->set("device_id", 7);
    session->set("server_id", 3);
    sim.set_service_state(SERVICE, QStringLiteral("RUNNING"));

    QPointer<HeartbeatThread> hb = new HeartbeatThread(session, 50ms);
    hb->start();
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("heartbeat").empty(), 20000);
    const auto first = fake.service().requests_to("heartbeat").front();
    QCOMPARE(QByteArray::fromStdString(first.method), QByteArray("POST"));
    QCOMPARE(QByteArray::fromStdString(first.body),
             QByteArray(R"({"device_id": 7, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                        R"("server_id": 3})"));
    QCOMPARE(QByteArray::fromStdString(first.header("Authorization").value_or("")),
             QByteArray::fromStdString("Bearer " + token));

    // The record is shared: a later connect's values are what the next heartbeat sends.
    session->set("device_id", 9);
    session->set("server_id", 5);
    fake.service().clear_requests();
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("heartbeat").empty(), 20000);
    QCOMPARE(QByteArray::fromStdString(fake.service().requests_to("heartbeat").front().body),
             QByteArray(R"({"device_id": 9, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                        R"("server_id": 5})"));

    // Tunnel down: the thread keeps asking the service manager but posts nothing.
    sim.set_service_state(SERVICE, QStringLiteral("STOPPED"));
    sim.clear_journal();
    // Two queries after the change: whatever the cycle before them posted has arrived by then.
    QTRY_VERIFY_WITH_TIMEOUT(sc_queries(sim) >= 2, 20000);
    fake.service().clear_requests();
    sim.clear_journal();
    QTRY_VERIFY_WITH_TIMEOUT(sc_queries(sim) >= 3, 20000);
    QVERIFY(fake.service().requests_to("heartbeat").empty());

    hb->stop();
    QTRY_VERIFY_WITH_TIMEOUT(hb.isNull(), 20000);
}

void TestHeartbeat::stop_cuts_the_sleep_short_and_the_thread_deletes_itself() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    auto session = new_session();
    session->set("token", "t");
    sim.set_service_state(SERVICE, QStringLiteral("RUNNING"));

    QPointer<HeartbeatThread> hb = new HeartbeatThread(session); // 300 s
    hb->start();
    QTRY_VERIFY(hb->isRunning());
    hb->stop();
    QVERIFY(hb->wait(5000));                                  // not 300 s
    QTRY_VERIFY(hb.isNull());                                 // finished -> deleteLater
    QVERIFY(fake.service().requests_to("heartbeat").empty()); // none at the moment of starting
}

QTEST_GUILESS_MAIN(TestHeartbeat)
#include "test_heartbeat.moc"
