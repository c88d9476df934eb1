// The endpoint functions against the fake service over real HTTPS on loopback: the exact request
// each one sends (method, path, body bytes, bearer, whether it is logged), and how each reads the
// answers that matter into one CallResult (ok, the text for the user, the object).
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include "log/hv_logger.h"
#include "service/endpoints.h"

#include <QRegularExpression>
#include <QTest>

using namespace halvora;
using halvora::fake::Misbehaviour;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;

namespace {

const QString TOKEN = QStringLiteral("tok-7");

// One call of the endpoint function of that name, with fixed arguments.
api::CallResult call(const QString& name) {
    const Json device_list =
        Json::array({Json{{"ip", "192.168.1.7"}, {"mac", "aa:bb:cc:dd:ee:ff"}}});
    if (name == QLatin1String("login"))
        return api::login(QStringLiteral("caf\u00e9@halvora.test"), QStringLiteral(" pw \"1\" "));
    if (name == QLatin1String("verify_code"))
        return api::verify_code(QStringLiteral("pending-1"), QStringLiteral("123456"));
    if (name == QLatin1String("register_account"))
        return api::register_account(QStringLiteral("Jane Smith"),
                                     QStringLiteral("jane@halvora.test"),
                                     QStringLiteral("secret-pass"));
    if (name == QLatin1String("account"))
        return api::account(TOKEN);
    if (name == QLatin1String("account_summary"))
        return api::account_summary(TOKEN);
    if (name == QLatin1String("servers"))
        return api::servers(TOKEN);
    if (name == QLatin1String("provision"))
        return api::provision(Json(3), TOKEN);
    if (name == QLatin1String("switch_server"))
        return api::switch_server(Json(4), Json(12), TOKEN);
    if (name == QLatin1String("heartbeat"))
        return api::heartbeat(Json(12), Json(3), TOKEN);
    if (name == QLatin1String("devices"))
        return api::devices(TOKEN);
    if (name == QLatin1String("remove_device"))
        return api::remove_device(12, TOKEN);
    if (name == QLatin1String("latest_version"))
        return api::latest_version();
    if (name == QLatin1String("upload_devices"))
        return api::upload_devices(device_list, TOKEN);
    qFatal("no endpoint function named %s", qPrintable(name));
}

} // namespace

class TestEndpoints : public QObject {
    Q_OBJECT

private slots:
    void request_data();
    void request();
    void answer_data();
    void answer();
    void upload_without_token_sends_nothing();
    void login_draws_a_new_device_id_each_time();
};

void TestEndpoints::request_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("endpoint"); // below /api/app/, with the query
    QTest::addColumn<QByteArray>("body");     // the exact bytes; <uuid> stands for a fresh one
    QTest::addColumn<QByteArray>("bearer");   // what follows "Bearer "
    QTest::addColumn<bool>("logged");

    QTest::newRow("login") << "login" << QByteArray("POST") << QByteArray("login")
                           << QByteArray(R"({"email": "caf\u00e9@halvora.test", "password": )"
                                         R"(" pw \"1\" ", "device_id": "<uuid>", "platform": )"
                                         R"("windows"})")
                           << QByteArray() << true;
    QTest::newRow("verify_code") << "verify_code" << QByteArray("POST") << QByteArray("verify-2fa")
                                 << QByteArray(R"({"token": "pending-1", "code": "123456"})")
                                 << QByteArray() << true;
    QTest::newRow("register_account")
        << "register_account" << QByteArray("POST") << QByteArray("register")
        << QByteArray(R"({"name": "Jane Smith", "email": "jane@halvora.test", "password": )"
                      R"("secret-pass", "platform": "windows"})")
        << QByteArray() << true;
    QTest::newRow("account") << "account" << QByteArray("GET") << QByteArray("account")
                             << QByteArray() << QByteArray("tok-7") << true;
    QTest::newRow("account_summary")
        << "account_summary" << QByteArray("GET") << QByteArray("account") << QByteArray()
        << QByteArray("tok-7") << false;
    QTest::newRow("servers") << "servers" << QByteArray("GET") << QByteArray("servers")
                             << QByteArray() << QByteArray("tok-7") << true;
    QTest::newRow("provision") << "provision" << QByteArray("POST") << QByteArray("provision")
                               << QByteArray(R"({"server_id": 3, "device_name": "Windows PC", )"
                                             R"("wg_public_key": "", "platform": "windows", )"
                                             R"("device_type": "desktop"})")
                               << QByteArray("tok-7") << true;
    QTest::newRow("switch_server")
        << "switch_server" << QByteArray("POST") << QByteArray("switch-server")
        << QByteArray(R"({"new_server_id": 4, "device_id": 12, "platform": "windows", )"
                      R"("device_type": "desktop"})")
        << QByteArray("tok-7") << true;
    QTest::newRow("heartbeat") << "heartbeat" << QByteArray("POST") << QByteArray("heartbeat")
                               << QByteArray(R"({"device_id": 12, "bytes_up": 0, "bytes_down": )"
                                             R"(0, "connected": true, "server_id": 3})")
                               << QByteArray("tok-7") << true;
    QTest::newRow("devices") << "devices" << QByteArray("GET") << QByteArray("devices")
                             << QByteArray() << QByteArray("tok-7") << true;
    QTest::newRow("remove_device")
        << "remove_device" << QByteArray("DELETE") << QByteArray("devices/12") << QByteArray()
        << QByteArray("tok-7") << false;
    QTest::newRow("latest_version")
        << "latest_version" << QByteArray("GET") << QByteArray("version?platform=windows")
        << QByteArray() << QByteArray() << true;
    QTest::newRow("upload_devices")
        << "upload_devices" << QByteArray("POST") << QByteArray("network-scanner")
        << QByteArray(R"({"devices": [{"ip": "192.168.1.7", "mac": "aa:bb:cc:dd:ee:ff"}]})")
        << QByteArray("tok-7") << false;
}

void TestEndpoints::request() {
    QFETCH(QString, name);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, bearer);
    QFETCH(bool, logged);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());

    (void)call(name);

    const auto reqs = fx.service().requests();
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(reqs[0].method), method);
    QCOMPARE(QByteArray::fromStdString(reqs[0].path), "/api/app/" + endpoint);
    const QByteArray sent = QByteArray::fromStdString(reqs[0].body);
    if (body.contains("<uuid>")) {
        const QString uuid =
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        const QByteArray before = body.left(body.indexOf("<uuid>"));
        const QByteArray after = body.mid(body.indexOf("<uuid>") + 6);
        const QRegularExpression whole(
            QLatin1Char('^') + QRegularExpression::escape(QString::fromLatin1(before)) + uuid +
            QRegularExpression::escape(QString::fromLatin1(after)) + QLatin1Char('$'));
        QVERIFY2(whole.match(QString::fromLatin1(sent)).hasMatch(), sent.constData());
    } else {
        QCOMPARE(sent, body);
    }
    // POSTs say what they carry; the others carry nothing.
    QCOMPARE(QByteArray::fromStdString(reqs[0].header("Content-Type").value_or("-")),
             method == "POST" ? QByteArray("application/json") : QByteArray("-"));
    // The header goes out even with an empty token; the server may trim the trailing blank.
    const QByteArray auth =
        QByteArray::fromStdString(reqs[0].header("Authorization").value_or("-"));
    QVERIFY2(auth == "Bearer " + bearer || (bearer.isEmpty() && auth == "Bearer"),
             auth.constData());

    const QString log = hv_logger::read_log(50);
    const QString sending = QStringLiteral("] API %1 /%2 → sending…\n")
                                .arg(QString::fromLatin1(method), QString::fromLatin1(endpoint));
    if (logged)
        QVERIFY2(log.contains(sending), qPrintable(log));
    else
        QVERIFY2(!log.contains(QStringLiteral("] API ")), qPrintable(log));
}

void TestEndpoints::answer_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("endpoint"); // the fake service's name for it
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("object");

    const QByteArray html = "<html>down</html>";
    QTest::newRow("login: token") << "login" << QByteArray("login") << 200
                                  << QByteArray(R"({"status": "ok", "token": "t1", "tier": "pro"})")
                                  << true << QString()
                                  << QByteArray(R"({"status":"ok","token":"t1","tier":"pro"})");
    QTest::newRow("login: ok without a token")
        << "login" << QByteArray("login") << 200 << QByteArray(R"({"status": "ok"})") << false
        << "Login failed. Check email and password." << QByteArray(R"({"status":"ok"})");
    QTest::newRow("login: empty message kept")
        << "login" << QByteArray("login") << 401
        << QByteArray(R"({"status": "error", "message": ""})") << false << ""
        << QByteArray(R"({"status":"error","message":""})");
    QTest::newRow("login: error page")
        << "login" << QByteArray("login") << 502 << html << false << "HTTP 502"
        << QByteArray(R"({"status":"error","message":"HTTP 502"})");
    QTest::newRow("verify_code: refused")
        << "verify_code" << QByteArray("verify-2fa") << 400
        << QByteArray(R"({"status": "error", "message": "Expired"})") << false
        << "Invalid code. Try again." << QByteArray(R"({"status":"error","message":"Expired"})");
    QTest::newRow("register_account: created")
        << "register_account" << QByteArray("register") << 201
        << QByteArray(R"({"status": "created"})") << true << QString()
        << QByteArray(R"({"status":"created"})");
    QTest::newRow("register_account: empty answer")
        << "register_account" << QByteArray("register") << 200 << QByteArray("{}") << false
        << "Registration failed. Try again." << QByteArray("{}");
    QTest::newRow("account: empty answer")
        << "account" << QByteArray("account") << 200 << QByteArray("{}") << false << "Error"
        << QByteArray("{}");
    QTest::newRow("account: error without message")
        << "account" << QByteArray("account") << 401 << QByteArray(R"({"status": "error"})")
        << false << "Failed" << QByteArray(R"({"status":"error"})");
    QTest::newRow("account: error object without status")
        << "account" << QByteArray("account") << 401 << QByteArray(R"({"detail": "no"})") << true
        << QString() << QByteArray(R"({"detail":"no"})");
    QTest::newRow("account_summary: error status")
        << "account_summary" << QByteArray("account") << 401
        << QByteArray(R"({"status": "error", "message": "x"})") << false << "HTTP 401"
        << QByteArray("{}");
    QTest::newRow("account_summary: not an object")
        << "account_summary" << QByteArray("account") << 200 << QByteArray("[1]") << false
        << "The service's answer was not a JSON object." << QByteArray("{}");
    QTest::newRow("account_summary: object")
        << "account_summary" << QByteArray("account") << 200
        << QByteArray(R"({"account": {"tier": "pro"}})") << true << QString()
        << QByteArray(R"({"account":{"tier":"pro"}})");
    QTest::newRow("provision: no config, a message")
        << "provision" << QByteArray("provision") << 200
        << QByteArray(R"({"status": "ok", "message": "Server full"})") << false << "Server full"
        << QByteArray(R"({"status":"ok","message":"Server full"})");
    QTest::newRow("provision: message not text")
        << "provision" << QByteArray("provision") << 200
        << QByteArray(R"({"status": "ok", "message": 5})") << false << "Could not get VPN config"
        << QByteArray(R"({"status":"ok","message":5})");
    QTest::newRow("provision: empty answer")
        << "provision" << QByteArray("provision") << 200 << QByteArray("{}") << false
        << "Connection error" << QByteArray("{}");
    QTest::newRow("provision: empty config")
        << "provision" << QByteArray("provision") << 200 << QByteArray(R"({"wg_config": ""})")
        << false << "Could not get VPN config" << QByteArray(R"({"wg_config":""})");
    QTest::newRow("switch_server: config")
        << "switch_server" << QByteArray("switch-server") << 200
        << QByteArray(R"({"wg_config": "[Interface]", "device_id": 9})") << true << QString()
        << QByteArray(R"({"wg_config":"[Interface]","device_id":9})");
    QTest::newRow("servers: error")
        << "servers" << QByteArray("servers") << 500
        << QByteArray(R"({"status": "error", "message": "down"})") << false << "down"
        << QByteArray(R"({"status":"error","message":"down"})");
    QTest::newRow("remove_device: refused")
        << "remove_device" << QByteArray("devices/12") << 404
        << QByteArray(R"({"status": "error"})") << false << "HTTP 404" << QByteArray("{}");
    QTest::newRow("remove_device: done")
        << "remove_device" << QByteArray("devices/12") << 200 << QByteArray(R"({"status": "ok"})")
        << true << QString() << QByteArray("{}");
    QTest::newRow("latest_version: HTTP error with a version")
        << "latest_version" << QByteArray("version") << 503 << QByteArray(R"({"version": "2.0.0"})")
        << false << "HTTP 503" << QByteArray(R"({"version":"2.0.0"})");
    QTest::newRow("upload_devices: accepted") << "upload_devices" << QByteArray("network-scanner")
                                              << 200 << QByteArray(R"({"status": "ok"})") << true
                                              << QString() << QByteArray(R"({"status":"ok"})");
    QTest::newRow("upload_devices: error status with success")
        << "upload_devices" << QByteArray("network-scanner") << 500
        << QByteArray(R"({"success": true})") << false << "HTTP 500"
        << QByteArray(R"({"success":false,"error":"HTTP 500"})");
    QTest::newRow("upload_devices: not an object")
        << "upload_devices" << QByteArray("network-scanner") << 200 << QByteArray("[1]") << false
        << "The answer is not a JSON object"
        << QByteArray(R"({"success":false,"error":"The answer is not a JSON object"})");
}

void TestEndpoints::answer() {
    QFETCH(QString, name);
    QFETCH(QByteArray, endpoint);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QByteArray, object);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string type = answer.startsWith('<') ? "text/html" : "application/json";
    fx.service().misbehave(endpoint.toStdString(),
                           Misbehaviour::reply(status, answer.toStdString(), type));

    const api::CallResult r = call(name);
    QCOMPARE(fx.service().requests().size(), size_t(1));
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.message, message);
    QCOMPARE(QByteArray::fromStdString(r.object.dump()), object);
}

void TestEndpoints::upload_without_token_sends_nothing() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const api::CallResult r = api::upload_devices(Json::array(), QString());
    QVERIFY(!r.ok);
    QCOMPARE(r.message, QStringLiteral("Not connected"));
    QCOMPARE(r.object.dump(), std::string(R"({"success":false,"error":"Not connected"})"));
    QVERIFY(fx.service().requests().empty());
}

void TestEndpoints::login_draws_a_new_device_id_each_time() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    (void)api::login(QStringLiteral("a@halvora.test"), QStringLiteral("pw"));
    (void)api::login(QStringLiteral("a@halvora.test"), QStringLiteral("pw"));
    const auto reqs = fx.service().requests_to("login");
    QCOMPARE(reqs.size(), size_t(2));
    const auto id = [](const fake::RecordedRequest& r) {
        return Json::parse(r.body).at("device_id").get<std::string>();
    };
    QCOMPARE(id(reqs[0]).size(), size_t(36));
    QVERIFY(id(reqs[0]) != id(reqs[1]));
}

QTEST_GUILESS_MAIN(TestEndpoints)
#include "test_endpoints.moc"
