// The scanner's device upload (api::upload_devices with the session's token, as the scanner
// window sends it) against the fake service over real HTTPS on loopback: the exact body and
// headers, the "Not connected" short cut, the caller's success rule, and every way an answer
// becomes a failure.
#include "service/api_client.h"
#include "service/endpoints.h"
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include <QTest>

using namespace halvora;
using halvora::fake::Misbehaviour;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;

namespace {

Misbehaviour status_reply(int status, std::string body) {
    return Misbehaviour::reply(status, std::move(body));
}

Json parse(const char* text) {
    return *json_parse(text);
}

// Two records as the sweep makes them: a camera without host name and a printer with one.
const char* const DEVICES = R"([
 {"id": "auto_127_0_0_5", "ip": "127.0.0.5", "mac": "D8:EB:46:00:00:05", "hostname": null,
  "vendor": "Hikvision", "type": "ip_camera", "type_name": "Hikvision Camera", "icon": "📷",
  "open_ports": [{"port": 554, "service": "rtsp"}], "is_local": false,
  "discovered_at": "2026-12-15T11:08:28.123456"},
 {"id": "auto_127_0_0_9", "ip": "127.0.0.9", "mac": "00:1E:0B:00:00:09", "hostname": "hp-office",
  "vendor": "HP Printer", "type": "printer", "type_name": "HP Printer", "icon": "🖨️",
  "open_ports": [], "is_local": true, "discovered_at": "2026-12-15T11:08:29"}
])";

const char* const DEVICES_BODY =
    R"({"devices": [{"id": "auto_127_0_0_5", "ip": "127.0.0.5", "mac": "D8:EB:46:00:00:05", )"
    R"("hostname": null, "vendor": "Hikvision", "type": "ip_camera", "type_name": )"
    R"("Hikvision Camera", "icon": "\ud83d\udcf7", "open_ports": [{"port": 554, "service": )"
    R"("rtsp"}], "is_local": false, "discovered_at": "2026-12-15T11:08:28.123456"}, {"id": )"
    R"("auto_127_0_0_9", "ip": "127.0.0.9", "mac": "00:1E:0B:00:00:09", "hostname": )"
    R"("hp-office", "vendor": "HP Printer", "type": "printer", "type_name": "HP Printer", )"
    R"("icon": "\ud83d\udda8\ufe0f", "open_ports": [], "is_local": true, "discovered_at": )"
    R"("2026-12-15T11:08:29"}]})";

// The upload's answer object, and the caller's rule on it.
Json upload(const Json& devices, const QString& token) {
    return api::upload_devices(devices, token).object;
}

bool upload_succeeded(const Json& answer) {
    return api::upload_accepted(answer);
}

} // namespace

class TestDeviceUpload : public QObject {
    Q_OBJECT

private slots:
    void api_base_is_the_service_api_base() {
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        QCOMPARE(api_base(), fx.base_url() + QStringLiteral("/api/app"));
    }

    void body_bytes_and_headers() {
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);

        const Json result = upload(parse(DEVICES), QString::fromStdString(token));

        QCOMPARE(json_compact(result), std::string(R"({"success": true, "received": 2})"));
        const auto sent = fx.service().requests_to("network-scanner");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].method, std::string("POST"));
        QCOMPARE(sent[0].path, std::string("/api/app/network-scanner"));
        QCOMPARE(sent[0].body, std::string(DEVICES_BODY));
        QCOMPARE(sent[0].header("Content-Type").value_or(""), std::string("application/json"));
        QCOMPARE(sent[0].header("Authorization").value_or(""), "Bearer " + token);
    }

    void empty_list_is_sent_as_an_empty_list() {
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        const QString token =
            QString::fromStdString(fx.service().issue_token(fake::FakeService::DEMO_EMAIL));
        const Json result = upload(Json::array(), token);
        QCOMPARE(json_compact(result), std::string(R"({"success": true, "received": 0})"));
        const auto sent = fx.service().requests_to("network-scanner");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].body, std::string(R"({"devices": []})"));
    }

    void no_token_is_not_connected_without_a_request() {
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        const Json result = upload(parse(DEVICES), QString());
        QCOMPARE(json_compact(result),
                 std::string(R"({"success": false, "error": "Not connected"})"));
        QVERIFY(!upload_succeeded(result));
        QVERIFY(fx.service().requests().empty());
    }

    // How each answer of the service comes back, and whether the caller counts it a success.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("status ok without success") << 200 << QByteArray(R"({"status": "ok"})")
                                                   << QByteArray(R"({"status": "ok"})") << true;
        QTest::newRow("success false but status ok")
            << 200 << QByteArray(R"({"success": false, "status": "ok"})")
            << QByteArray(R"({"success": false, "status": "ok"})") << true;
        QTest::newRow("object without either")
            << 200 << QByteArray(R"({"message": "stored", "n": 1.5})")
            << QByteArray(R"({"message": "stored", "n": 1.5})") << false;
        QTest::newRow("success as text is not true")
            << 201 << QByteArray(R"({"success": "true"})") << QByteArray(R"({"success": "true"})")
            << false;
        QTest::newRow("401 with a JSON body: the client's text")
            << 401 << QByteArray(R"({"success": true, "status": "ok", "error": "Token expired"})")
            << QByteArray(R"({"success": false, "error": "HTTP 401"})") << false;
        QTest::newRow("500 with a page")
            << 500 << QByteArray("<html>down</html>")
            << QByteArray(R"({"success": false, "error": "HTTP 500"})") << false;
        QTest::newRow("list is not an object")
            << 200 << QByteArray(R"([{"success": true}])")
            << QByteArray(R"({"success": false, "error": "The answer is not a JSON object"})")
            << false;
        QTest::newRow("text is not an object")
            << 200 << QByteArray(R"("ok")")
            << QByteArray(R"({"success": false, "error": "The answer is not a JSON object"})")
            << false;
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, result);
        QFETCH(bool, succeeded);
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        fx.service().misbehave("network-scanner", status_reply(status, body.toStdString()));

        const Json answer = upload(parse(DEVICES), QStringLiteral("any-token"));

        QCOMPARE(QByteArray::fromStdString(json_compact(answer)), result);
        QCOMPARE(upload_succeeded(answer), succeeded);
        QCOMPARE(fx.service().requests_to("network-scanner").size(), size_t(1));
    }

    // Failures whose text comes from the JSON reader or the connection: only the form is fixed.
    void failures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error_start");
        QTest::newRow("200 with an empty body")
            << int(Misbehaviour::Kind::Status) << QByteArray() << "The answer is not JSON: ";
        QTest::newRow("200 with a page") << int(Misbehaviour::Kind::Status) << QByteArray("<html/>")
                                         << "The answer is not JSON: ";
        QTest::newRow("connection closed mid-answer")
            << int(Misbehaviour::Kind::CloseMidAnswer) << QByteArray() << "";
    }
    void failures() {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(QString, error_start);
        TestEnv env;
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        Misbehaviour how = status_reply(200, body.toStdString());
        how.kind = Misbehaviour::Kind(kind);
        fx.service().misbehave("network-scanner", how);

        const Json answer = upload(parse(DEVICES), QStringLiteral("any-token"));

        QCOMPARE(answer.size(), size_t(2));
        QCOMPARE(answer.begin().key(), std::string("success"));
        QVERIFY(answer["success"] == Json(false));
        const QString error = to_qstring(answer["error"].get<std::string>());
        QVERIFY2(error.startsWith(error_start) && error.size() > error_start.size(),
                 qPrintable(error));
        QVERIFY(!upload_succeeded(answer));
    }

    void untrusted_certificate_refused() {
        TestEnv env;
        FakeServiceFixture fx({}, /*trust_ca=*/false);
        QVERIFY(fx.started());
        const Json answer = upload(parse(DEVICES), QStringLiteral("any-token"));
        QVERIFY(answer["success"] == Json(false));
        QVERIFY(!answer["error"].get<std::string>().empty());
        QVERIFY(fx.service().requests().empty());
    }
};

QTEST_GUILESS_MAIN(TestDeviceUpload)
#include "test_device_upload.moc"
