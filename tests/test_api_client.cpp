// The API client against the fake service over real HTTPS on loopback: request bytes and
// headers, the five ways an exchange becomes an ApiResult, time-outs, certificate checks, the log
// lines of a call, and the unlogged removal and upload that hand the answer back as it came.
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include "log/hv_logger.h"
#include "service/api_client.h"
#include "service/http_exchange.h"

#include <QFile>
#include <QProcess>
#include <QTest>

using namespace halvora;
using halvora::fake::Misbehaviour;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;

Q_DECLARE_METATYPE(halvora::fake::Misbehaviour)

namespace {

Misbehaviour status_reply(int status, std::string body, std::string type = "application/json") {
    return Misbehaviour::reply(status, std::move(body), std::move(type));
}

Misbehaviour of_kind(Misbehaviour::Kind kind) {
    return Misbehaviour::of(kind);
}

std::string dump(const Json& j) {
    return j.dump();
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT

private slots:
    void post_body_bytes_and_headers();
    void get_headers();
    void results_of_odd_answers_data();
    void results_of_odd_answers();
    void error_statuses_are_answers_data();
    void error_statuses_are_answers();
    void refused_sign_up_passes_the_service_message();
    void redirects_are_not_followed_data();
    void redirects_are_not_followed();
    void raw_calls_throw_with_status_and_body();
    void raw_call_returns_any_json_value();
    void reply_that_never_comes_times_out();
    void untrusted_certificate_refused_data();
    void untrusted_certificate_refused();
    void certificate_for_other_host_refused();
    void call_is_logged();
    void web_base_override_data();
    void web_base_override();
    void program_refuses_plain_http_origin();
    void delete_request_through_exchange();
    void unlogged_delete_hands_back_each_answer();
    void unlogged_post_waits_as_long_as_told_data();
    void unlogged_post_waits_as_long_as_told();
};

void TestApiClient::post_body_bytes_and_headers() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());

    Json body = Json::object();
    body["email"] = "caf\xc3\xa9@halvora.test";     // é
    body["password"] = " p\xf0\x9f\x98\x80 \"q\" "; // U+1F600 and quotes
    body["device_id"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    body["platform"] = "windows";
    body["n"] = Json::array({1, 2.5, true, nullptr});
    const ApiResult r = api_post(QStringLiteral("login"), body);
    QCOMPARE(dump(r), std::string(R"({"status":"error","message":"Invalid email or password."})"));

    const auto reqs = fx.service().requests_to("login");
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(reqs[0].method, std::string("POST"));
    QCOMPARE(reqs[0].path, std::string("/api/app/login"));
    QCOMPARE(
        reqs[0].body,
        std::string(R"({"email": "caf\u00e9@halvora.test", "password": " p\ud83d\ude00 \"q\" ", )"
                    R"("device_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "platform": )"
                    R"("windows", "n": [1, 2.5, true, null]})"));
    QCOMPARE(reqs[0].header("Content-Type").value_or("-"), std::string("application/json"));
    // The header goes out even with an empty token; the server may trim the trailing blank.
    const std::string auth = reqs[0].header("Authorization").value_or("-");
    QVERIFY2(auth == "Bearer " || auth == "Bearer", auth.c_str());
    QCOMPARE(reqs[0].header("Accept-Encoding").value_or("-"), std::string("identity"));
}

void TestApiClient::get_headers() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);

    const ApiResult r = api_get(QStringLiteral("servers"), QString::fromStdString(token));
    QCOMPARE(r.value("status", ""), std::string("ok"));
    QCOMPARE(r["servers"].size(), size_t(6));

    const auto reqs = fx.service().requests_to("servers");
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(reqs[0].method, std::string("GET"));
    QCOMPARE(reqs[0].body, std::string());
    QCOMPARE(reqs[0].header("Authorization").value_or("-"), "Bearer " + token);
    QVERIFY(!reqs[0].header("Content-Type"));
}

void TestApiClient::results_of_odd_answers_data() {
    QTest::addColumn<Misbehaviour>("how");
    QTest::addColumn<QByteArray>("expected"); // the whole result; "*" matches any message

    QTest::newRow("401 with JSON object") << status_reply(401, R"({"detail": "no", "code": 7})")
                                          << QByteArray(R"({"detail":"no","code":7})");
    QTest::newRow("401 with HTML")
        << status_reply(401, "<html><body>Unauthorized</body></html>", "text/html")
        << QByteArray(R"({"status":"error","message":"HTTP 401"})");
    QTest::newRow("502 with empty body")
        << status_reply(502, "") << QByteArray(R"({"status":"error","message":"HTTP 502"})");
    QTest::newRow("200 with non-object")
        << status_reply(200, "[1, 2]")
        << QByteArray(
               R"({"status":"error","message":"The service's answer was not a JSON object."})");
    QTest::newRow("500 with JSON text")
        << status_reply(500, R"("down")")
        << QByteArray(
               R"({"status":"error","message":"The service's answer was not a JSON object."})");
    QTest::newRow("200 with object")
        << status_reply(200, R"({"b": 1, "a": 2})") << QByteArray(R"({"b":1,"a":2})");
    QTest::newRow("200 with empty body") << status_reply(200, "") << QByteArray("*");
    QTest::newRow("200 with HTML")
        << status_reply(200, "<html></html>", "text/html") << QByteArray("*");
    QTest::newRow("closed mid-answer")
        << of_kind(Misbehaviour::Kind::CloseMidAnswer) << QByteArray("*");
}

void TestApiClient::results_of_odd_answers() {
    QFETCH(Misbehaviour, how);
    QFETCH(QByteArray, expected);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("version", how);

    const ApiResult r = api_get(QStringLiteral("version?platform=windows"), QString());
    if (expected == "*") {
        QVERIFY(r.is_object());
        QCOMPARE(r.size(), size_t(2));
        QCOMPARE(r.value("status", ""), std::string("error"));
        QVERIFY(!r.value("message", "").empty());
        QVERIFY(r.value("message", "") != "HTTP 200");
    } else {
        QCOMPARE(QByteArray::fromStdString(dump(r)), expected);
    }
}

// Every status the server sent is its answer, also those that Qt reports as errors of its own
// (400 and 418 as a protocol error, 407 as a proxy-authentication error).
void TestApiClient::error_statuses_are_answers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QByteArray>("expected");
    const QList<QPair<int, QByteArray>> statuses = {
        {400, "400"}, {401, "401"}, {403, "403"}, {404, "404"}, {405, "405"}, {407, "407"},
        {409, "409"}, {410, "410"}, {418, "418"}, {422, "422"}, {429, "429"}, {500, "500"},
        {501, "501"}, {502, "502"}, {503, "503"}, {504, "504"}};
    for (const auto& [status, text] : statuses) {
        QTest::addRow("%d JSON", status)
            << status << true
            << QByteArray(R"({"status":"error","message":"Refused )" + text + R"("})");
        QTest::addRow("%d HTML", status)
            << status << false
            << QByteArray(R"({"status":"error","message":"HTTP )" + text + R"("})");
    }
}

void TestApiClient::error_statuses_are_answers() {
    QFETCH(int, status);
    QFETCH(bool, json);
    QFETCH(QByteArray, expected);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string code = std::to_string(status);
    const Misbehaviour how =
        json ? status_reply(status, R"({"status": "error", "message": "Refused )" + code + R"("})")
             : status_reply(status, "<html><body>No</body></html>", "text/html");
    fx.service().misbehave("account", how);
    fx.service().misbehave("login", how);

    QCOMPARE(
        QByteArray::fromStdString(dump(api_get(QStringLiteral("account"), QStringLiteral("t")))),
        expected);
    QCOMPARE(QByteArray::fromStdString(dump(api_post(QStringLiteral("login"), Json::object()))),
             expected);
    try {
        (void)_raw_get(QStringLiteral("account"), QStringLiteral("t"));
        QFAIL("no exception");
    } catch (const ApiError& e) {
        QCOMPARE(e.status(), status);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("HTTP ") + QString::number(status));
    }
}

// The service answers 400 to a sign-up without a name: the user reads the service's words.
void TestApiClient::refused_sign_up_passes_the_service_message() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    Json body = Json::object();
    body["name"] = "";
    body["email"] = "new@halvora.test";
    body["password"] = "long-enough-1";
    body["platform"] = "windows";
    QCOMPARE(dump(api_post(QStringLiteral("register"), body)),
             std::string(R"({"status":"error","message":"Name, email and a password of at least )"
                         R"(8 characters are required."})"));
}

void TestApiClient::redirects_are_not_followed_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("same_origin");
    for (const int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d to another origin", status) << status << false;
        QTest::addRow("%d on the same origin", status) << status << true;
    }
}

// Neither the bearer token nor a request body leaves the service's origin: a redirect is the
// service's answer and is not followed. A second HTTPS server on loopback, trusted like the
// service, records whatever reaches it.
void TestApiClient::redirects_are_not_followed() {
    QFETCH(int, status);
    QFETCH(bool, same_origin);
    TestEnv env;
    FakeServiceFixture elsewhere;
    FakeServiceFixture fx;
    QVERIFY(elsewhere.started() && fx.started());
    const QString roots = env.path(QStringLiteral("both-roots.pem"));
    {
        QFile out(roots);
        QVERIFY(out.open(QIODevice::WriteOnly));
        for (const std::string& pem :
             {fx.service().ca_cert_path(), elsewhere.service().ca_cert_path()}) {
            QFile in(QString::fromStdString(pem));
            QVERIFY(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
    }
    qputenv("HALVORA_CA_CERTS", roots.toLocal8Bit());

    // "localhost" on the other port: another host and another port than the service's.
    const std::string target =
        same_origin ? fx.service().base_url() + "/api/app/servers"
                    : "https://localhost:" + std::to_string(elsewhere.service().port()) +
                          "/api/app/servers";
    fx.service().misbehave("account", Misbehaviour::redirect(status, target));
    fx.service().misbehave("login", Misbehaviour::redirect(status, target));

    const QByteArray expected =
        R"({"status":"error","message":"HTTP )" + QByteArray::number(status) + R"("})";
    QCOMPARE(QByteArray::fromStdString(
                 dump(api_get(QStringLiteral("account"), QStringLiteral("secret-token")))),
             expected);
    Json body = Json::object();
    body["email"] = "demo@halvora.test";
    body["password"] = "secret-password";
    QCOMPARE(QByteArray::fromStdString(dump(api_post(QStringLiteral("login"), body))), expected);
    try {
        (void)_raw_get(QStringLiteral("account"), QStringLiteral("secret-token"));
        QFAIL("no exception");
    } catch (const ApiError& e) {
        QCOMPARE(e.status(), status);
    }

    QCOMPARE(elsewhere.service().requests().size(), size_t(0));
    QCOMPARE(fx.service().requests_to("servers").size(), size_t(0));
    QCOMPARE(fx.service().requests().size(), size_t(3));
}

void TestApiClient::raw_calls_throw_with_status_and_body() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("account", status_reply(401, R"({"status": "error"})"));
    try {
        (void)_raw_get(QStringLiteral("account"), QStringLiteral("t"));
        QFAIL("no exception");
    } catch (const ApiError& e) {
        QCOMPARE(e.status(), 401);
        QCOMPARE(e.body(), QByteArray(R"({"status": "error"})"));
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("HTTP 401"));
    }
    fx.service().misbehave("account", status_reply(200, "not json"));
    QVERIFY_THROWS_EXCEPTION(ApiError, _raw_get(QStringLiteral("account"), QString()));
    fx.service().misbehave("login", of_kind(Misbehaviour::Kind::CloseMidAnswer));
    QVERIFY_THROWS_EXCEPTION(ApiError, _raw_post(QStringLiteral("login"), Json::object()));
}

void TestApiClient::raw_call_returns_any_json_value() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().misbehave("version", status_reply(200, "[1, \"x\"]"));
    QCOMPARE(dump(_raw_get(QStringLiteral("version"), QString())), std::string(R"([1,"x"])"));
}

void TestApiClient::reply_that_never_comes_times_out() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    set_api_timeout_ms(800);
    fx.service().misbehave("servers", of_kind(Misbehaviour::Kind::NeverAnswer));
    const ApiResult r = api_get(QStringLiteral("servers"), QStringLiteral("t"));
    QCOMPARE(r.value("status", ""), std::string("error"));
    QVERIFY(QString::fromStdString(r.value("message", "")).contains(QStringLiteral("timed out")));
    // The fixture's stop releases the held request, so nothing hangs at the end.
}

void TestApiClient::untrusted_certificate_refused_data() {
    QTest::addColumn<QString>("roots");
    // Unset: the system's roots, which do not know the fake service's authority.
    QTest::newRow("system roots") << QString();
    // The roots in HALVORA_CA_CERTS are the only ones trusted: another authority's is no good.
    QTest::newRow("another authority") << QStringLiteral("other");
    QTest::newRow("roots file missing") << QStringLiteral("missing");
}

void TestApiClient::untrusted_certificate_refused() {
    QFETCH(QString, roots);
    TestEnv env;
    FakeServiceFixture other;
    FakeServiceFixture fx({}, /*trust_ca=*/false);
    QVERIFY(other.started() && fx.started());
    if (roots == QStringLiteral("other"))
        qputenv("HALVORA_CA_CERTS", QByteArray::fromStdString(other.service().ca_cert_path()));
    else if (roots == QStringLiteral("missing"))
        qputenv("HALVORA_CA_CERTS", env.path(QStringLiteral("no-such-roots.pem")).toLocal8Bit());
    const ApiResult r = api_get(QStringLiteral("version?platform=windows"), QString());
    QCOMPARE(r.value("status", ""), std::string("error"));
    QVERIFY(!r.value("message", "").empty());
    QVERIFY(fx.service().requests().empty());
}

void TestApiClient::certificate_for_other_host_refused() {
    TestEnv env;
    fake::FakeServiceOptions options;
    options.cert_dns_names = {"service.halvora.test"};
    options.cert_ip_addresses = {};
    FakeServiceFixture fx(options);
    QVERIFY(fx.started());
    const ApiResult r = api_get(QStringLiteral("version?platform=windows"), QString());
    QCOMPARE(r.value("status", ""), std::string("error"));
    QVERIFY(fx.service().requests().empty());
    QVERIFY_THROWS_EXCEPTION(ApiError, _raw_get(QStringLiteral("version"), QString()));
}

void TestApiClient::call_is_logged() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().set_newest_version("2.1.0");
    const ApiResult r = api_get(QStringLiteral("version?platform=windows"), QString());
    QCOMPARE(r.value("version", ""), std::string("2.1.0"));
    QCOMPARE(fx.service().requests().at(0).path, std::string("/api/app/version?platform=windows"));

    fx.service().misbehave("login", status_reply(403, R"({"status": "error", "message": "No."})"));
    (void)api_post(QStringLiteral("login"), Json::object());

    const QString log = hv_logger::read_log(20);
    QVERIFY2(log.contains(QStringLiteral("[INFO ] API GET /version?platform=windows → sending…\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("[INFO ] API GET /version?platform=windows ← ok in ")));
    QVERIFY(log.contains(QStringLiteral("[INFO ] API POST /login → sending…\n")));
    QVERIFY(log.contains(QStringLiteral("[WARN ] API POST /login ← error in ")));
    QVERIFY(log.contains(QStringLiteral("[WARN ]   message: No.\n")));
}

void TestApiClient::web_base_override_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("web_base");
    QTest::addColumn<bool>("refused");
    QTest::newRow("unset") << QString() << QStringLiteral("https://halvoravpn.com") << false;
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:8443")
                           << QStringLiteral("https://127.0.0.1:8443") << false;
    QTest::newRow("trailing slash")
        << QStringLiteral("https://localhost:9/") << QStringLiteral("https://localhost:9") << false;
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080")
                          << QStringLiteral("https://halvoravpn.com") << true;
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:8443")
                               << QStringLiteral("https://halvoravpn.com") << true;
}

void TestApiClient::web_base_override() {
    QFETCH(QString, value);
    QFETCH(QString, web_base);
    QFETCH(bool, refused);
    const QByteArray saved = qgetenv("HALVORA_WEB_BASE");
    const bool was_set = qEnvironmentVariableIsSet("HALVORA_WEB_BASE");
    if (value.isNull())
        qunsetenv("HALVORA_WEB_BASE");
    else
        qputenv("HALVORA_WEB_BASE", value.toUtf8());
    QCOMPARE(halvora::web_base(), web_base);
    QCOMPARE(api_base(), web_base + QStringLiteral("/api/app"));
    QCOMPARE(web_base_error().has_value(), refused);
    if (was_set)
        qputenv("HALVORA_WEB_BASE", saved);
    else
        qunsetenv("HALVORA_WEB_BASE");
}

void TestApiClient::program_refuses_plain_http_origin() {
    TestEnv env;
    QProcessEnvironment penv = env.process_environment();
    penv.insert(QStringLiteral("HALVORA_WEB_BASE"), QStringLiteral("http://127.0.0.1:8080"));
    QProcess app;
    app.setProcessEnvironment(penv);
    app.start(halvora::test::app_executable(), {});
    QVERIFY(app.waitForFinished(30000));
    QVERIFY(app.exitCode() != 0);
    QVERIFY(QString::fromLocal8Bit(app.readAllStandardError())
                .contains(QStringLiteral("HALVORA_WEB_BASE must be an https:// address")));
}

void TestApiClient::delete_request_through_exchange() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);
    HttpRequest req;
    req.method = "DELETE";
    req.url = fx.api_base() + QStringLiteral("/devices/42");
    req.headers.append(
        qMakePair(QByteArray("Authorization"), QByteArray::fromStdString("Bearer " + token)));
    const HttpResponse resp = http_request(req);
    QCOMPARE(resp.status, 404);
    QVERIFY(!resp.network_error);
    QCOMPARE(resp.body, QByteArray(R"({"status":"error","message":"Unknown device."})"));
    QCOMPARE(fx.service().requests().at(0).method, std::string("DELETE"));
    QCOMPARE(fx.service().requests().at(0).path, std::string("/api/app/devices/42"));
}

// The device dialog's removal: the bearer header decides whose device goes, and every answer comes
// back as the service sent it, refusals included, without a line in the log.
void TestApiClient::unlogged_delete_hands_back_each_answer() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const QString token =
        QString::fromStdString(fx.service().issue_token(fake::FakeService::DEMO_EMAIL));
    // The account's first device, as a connect makes it.
    QCOMPARE(
        api_post(QStringLiteral("provision"), Json{{"server_id", 1}}, token).value("status", ""),
        std::string("ok"));

    const HttpResponse stranger =
        api_delete_unlogged(QStringLiteral("devices/1"), QStringLiteral("not-a-token"));
    const HttpResponse removed = api_delete_unlogged(QStringLiteral("devices/1"), token);
    const HttpResponse again = api_delete_unlogged(QStringLiteral("devices/1"), token);

    QCOMPARE(stranger.status, 401);
    QVERIFY(!stranger.network_error);
    QCOMPARE(stranger.error, QStringLiteral("HTTP 401"));
    QCOMPARE(stranger.body,
             QByteArray(R"({"status":"error","message":"Invalid or expired session."})"));
    QCOMPARE(removed.status, 200);
    QVERIFY(removed.is_success());
    QCOMPARE(removed.error, QString());
    QCOMPARE(removed.body, QByteArray(R"({"status":"ok"})"));
    QCOMPARE(again.status, 404);
    QVERIFY(!again.network_error);
    QCOMPARE(again.error, QStringLiteral("HTTP 404"));
    QCOMPARE(again.body, QByteArray(R"({"status":"error","message":"Unknown device."})"));

    const auto sent = fx.service().requests_to("devices/1");
    QCOMPARE(sent.size(), size_t(3));
    const std::string bearers[] = {"Bearer not-a-token", "Bearer " + token.toStdString(),
                                   "Bearer " + token.toStdString()};
    for (size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent[i].method, std::string("DELETE"));
        QCOMPARE(sent[i].path, std::string("/api/app/devices/1"));
        QCOMPARE(sent[i].header("Authorization").value_or("-"), bearers[i]);
        QVERIFY(!sent[i].header("Content-Type"));
        QCOMPARE(sent[i].body, std::string());
    }
    const QString log = hv_logger::read_log(100);
    QVERIFY2(!log.contains(QStringLiteral("DELETE")) && !log.contains(QStringLiteral("devices/1")),
             qPrintable(log));
}

void TestApiClient::unlogged_post_waits_as_long_as_told_data() {
    QTest::addColumn<int>("api_timeout_ms");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<bool>("answered");
    // The service answers after 1.5 s, or holds the call that must time out for as long as the
    // test runs; only the time-out given to the call counts.
    QTest::newRow("longer than the API's") << 300 << 20000 << true;
    QTest::newRow("shorter than the API's") << 20000 << 300 << false;
}

// The scanner's upload: the body in the system's form with the bearer header, under the time-out
// the caller gives rather than the API's, and without a line in the log.
void TestApiClient::unlogged_post_waits_as_long_as_told() {
    QFETCH(int, api_timeout_ms);
    QFETCH(int, timeout_ms);
    QFETCH(bool, answered);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);
    set_api_timeout_ms(api_timeout_ms);
    fx.service().misbehave("network-scanner",
                           answered ? Misbehaviour::after(std::chrono::milliseconds(1500))
                                    : Misbehaviour::held());

    const HttpResponse r = api_post_unlogged(QStringLiteral("network-scanner"),
                                             Json{{"devices", Json::array({"\xc3\xa9"})}},
                                             QString::fromStdString(token), timeout_ms);

    if (answered) {
        QCOMPARE(r.status, 200);
        QVERIFY(r.is_success());
        QCOMPARE(r.body, QByteArray(R"({"success":true,"received":1})"));
    } else {
        QVERIFY(r.network_error);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.error.contains(QStringLiteral("timed out")), qPrintable(r.error));
    }
    const auto sent = fx.service().requests_to("network-scanner");
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].method, std::string("POST"));
    QCOMPARE(sent[0].path, std::string("/api/app/network-scanner"));
    QCOMPARE(sent[0].body, std::string(R"({"devices": ["\u00e9"]})"));
    QCOMPARE(sent[0].header("Content-Type").value_or("-"), std::string("application/json"));
    QCOMPARE(sent[0].header("Authorization").value_or("-"), "Bearer " + token);
    QVERIFY(!hv_logger::read_log(100).contains(QStringLiteral("network-scanner")));
}

QTEST_GUILESS_MAIN(TestApiClient)
#include "test_api_client.moc"
