// The sign-in page driven through its widgets against the fake service: trimming, validation
// order, device ids, the authenticator step, sign-up with the automatic sign-in, failures, and
// the main window's restore of a stored session.
#include "support/background_work.h"
#include "support/fake_service_fixture.h"
#include "support/test_env.h"
#include "support/url_recorder.h"

#include "app/main_window.h"
#include "support/window_parts.h"
#include "log/hv_logger.h"
#include "platform/paths.h"
#include "service/session.h"
#include "ui/auth_page.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <memory>

using namespace halvora;
using halvora::fake::FakeService;
using halvora::fake::Misbehaviour;
using halvora::test::FakeServiceFixture;
using halvora::test::TestEnv;
using namespace halvora::test;

Q_DECLARE_METATYPE(halvora::fake::Misbehaviour)

namespace {

Json body_of(const fake::RecordedRequest& r) {
    return Json::parse(r.body);
}

Misbehaviour reply(int status, std::string body) {
    return Misbehaviour::reply(status, std::move(body));
}

// Typed key by key; QTest can type only ASCII, so other text is set whole.
void type_into(QLineEdit* edit, const QString& text) {
    edit->clear();
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);
}

// Leaves an earlier status in the "ok" style, the way a user gets one: a new account signs up and
// is signed in ("Account created! Signing you in…"). The record that stored is removed again and
// the service forgets the calls, so the test goes on from a page that only shows that status.
void show_an_ok_status(const AuthPage& page, QSignalSpy& signed_in, FakeServiceFixture& fx) {
    type_into(by_role<QLineEdit>(&page, "sign_up_name"), QStringLiteral("Jane Earlier"));
    type_into(by_role<QLineEdit>(&page, "sign_up_email"), QStringLiteral("earlier@halvora.test"));
    type_into(by_role<QLineEdit>(&page, "sign_up_password"), QStringLiteral("password1"));
    type_into(by_role<QLineEdit>(&page, "sign_up_confirmation"), QStringLiteral("password1"));
    QTest::mouseClick(by_role<QPushButton>(&page, "sign_up_button"), Qt::LeftButton);
    QTRY_COMPARE(signed_in.count(), 1);
    QVERIFY(background_work_settled());
    QCOMPARE(by_role<QLabel>(&page, "status_label")->objectName(), QStringLiteral("ok"));
    QVERIFY(!by_role<QLabel>(&page, "status_label")->text().isEmpty());
    signed_in.clear();
    fx.service().clear_requests();
    QVERIFY(QFile::remove(paths::cred_file()));
}

} // namespace

class TestAuthPage : public QObject {
    Q_OBJECT

private slots:
    // Every test gets its own settings, a running fake service and a fresh sign-in page, whose
    // sign-ins spy records.
    void init();
    void cleanup();

    void initial_look();
    void sign_in_trims_email_and_stores_session();
    void password_with_blanks_sent_as_typed_and_failure_logged();
    void sign_in_validation_data();
    void sign_in_validation();
    void two_attempts_send_two_device_ids();
    void login_failures_data();
    void login_failures();
    void code_step();
    void code_step_builds_record_like_a_sign_in_data();
    void code_step_builds_record_like_a_sign_in();
    void sign_up_validation_data();
    void sign_up_validation();
    void sign_up_then_automatic_sign_in();
    void sign_up_refused();
    void forgot_password_opens_web_page();
    void window_restores_stored_session();
    void window_enters_vpn_page_on_sign_in();

private:
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<FakeServiceFixture> fx;
    std::unique_ptr<AuthPage> page;
    std::unique_ptr<QSignalSpy> spy;
};

void TestAuthPage::init() {
    env = std::make_unique<TestEnv>();
    fx = std::make_unique<FakeServiceFixture>();
    QVERIFY(fx->started());
    page = std::make_unique<AuthPage>();
    spy = std::make_unique<QSignalSpy>(page.get(), &AuthPage::auth_success);
}

void TestAuthPage::cleanup() {
    spy.reset();
    page.reset();
    fx.reset();
    env.reset();
}

void TestAuthPage::initial_look() {
    QCOMPARE(by_role<QTabWidget>(page, "tab_widget")->count(), 2);
    QCOMPARE(by_role<QTabWidget>(page, "tab_widget")->tabText(0), QStringLiteral("Sign In"));
    QCOMPARE(by_role<QTabWidget>(page, "tab_widget")->tabText(1), QStringLiteral("Sign Up"));
    QCOMPARE(by_role<QTabWidget>(page, "tab_widget")->currentIndex(), 0);
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(), QString());
    QCOMPARE(by_role<QLabel>(page, "status_label")->textFormat(), Qt::PlainText);
    QVERIFY(by_role<QLineEdit>(page, "sign_in_code")->isHidden());
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Sign In"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_password")->echoMode(), QLineEdit::Password);
    QCOMPARE(by_role<QLineEdit>(page, "sign_up_password")->echoMode(), QLineEdit::Password);
    QCOMPARE(by_role<QLineEdit>(page, "sign_up_confirmation")->echoMode(), QLineEdit::Password);
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_password")->placeholderText(),
             QStringLiteral("Your password"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_code")->placeholderText(),
             QStringLiteral("6-digit authenticator code"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_up_name")->placeholderText(),
             QStringLiteral("Jane Smith"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_up_password")->placeholderText(),
             QStringLiteral("Choose a password"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_up_confirmation")->placeholderText(),
             QStringLiteral("Repeat password"));
    QCOMPARE(by_role<QPushButton>(page, "forgot_button")->text(),
             QStringLiteral("Forgot password?"));
    QCOMPARE(by_role<QPushButton>(page, "forgot_button")->objectName(), QStringLiteral("link"));
    // The logo from the assets beside the program, at 90 x 90, first on the page.
    QCOMPARE(by_role<QLabel>(page, "logo_label")->pixmap().size(), QSize(90, 90));
    QCOMPARE(page->layout()->indexOf(by_role<QLabel>(page, "logo_label")), 0);
}

void TestAuthPage::sign_in_trims_email_and_stores_session() {
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("  demo@halvora.test \t"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("demo-password-1"));
    QTest::keyClick(by_role<QLineEdit>(page, "sign_in_password"), Qt::Key_Return);
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Signing in…"));
    QVERIFY(!by_role<QPushButton>(page, "sign_in_button")->isEnabled());

    QTRY_COMPARE(spy->count(), 1);
    const SessionPtr s = spy->at(0).at(0).value<SessionPtr>();
    Json fields = s->snapshot();
    QVERIFY(fields["token"].is_string() && !fields["token"].get<std::string>().empty());
    fields.erase("token");
    QCOMPARE(fields.dump(),
             std::string(R"({"email":"demo@halvora.test","tier":"premium","user_id":1})"));
    QCOMPARE(s->snapshot().begin().key(), std::string("token"));
    QCOMPARE(load_session()->snapshot().dump(), s->snapshot().dump());
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Sign In"));
    QVERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());

    const auto reqs = fx->service().requests_to("login");
    QCOMPARE(reqs.size(), size_t(1));
    const Json b = body_of(reqs[0]);
    QCOMPARE(b["email"].get<std::string>(), std::string("demo@halvora.test"));
    QVERIFY(
        QRegularExpression(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(QString::fromStdString(b["device_id"].get<std::string>()))
            .hasMatch());
    QVERIFY(reqs[0].body.starts_with(
        "{\"email\": \"demo@halvora.test\", \"password\": \"demo-password-1\", "));
    QVERIFY(reqs[0].body.ends_with("\", \"platform\": \"windows\"}"));

    const QString log = hv_logger::read_log(20);
    QVERIFY(log.contains(QStringLiteral("[INFO ] Login attempt for demo@halvora.test\n")));
    QVERIFY(log.contains(
        QStringLiteral("[INFO ] Login successful for demo@halvora.test, tier=premium\n")));
    QVERIFY(!log.contains(QStringLiteral("demo-password-1")));
}

void TestAuthPage::password_with_blanks_sent_as_typed_and_failure_logged() {
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral(" demo-password-1 "));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(by_role<QLabel>(page, "status_label")->text(),
                 QStringLiteral("Invalid email or password."));
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    QCOMPARE(body_of(fx->service().requests_to("login").at(0))["password"].get<std::string>(),
             std::string(" demo-password-1 "));
    QCOMPARE(spy->count(), 0);
    QVERIFY(!QFile::exists(paths::cred_file()));
    QVERIFY(hv_logger::read_log(20).contains(QStringLiteral(
        "[WARN ] Login failed for demo@halvora.test: Invalid email or password.\n")));
}

void TestAuthPage::sign_in_validation_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("both empty") << QString() << QString();
    QTest::newRow("blank email") << QStringLiteral("   ") << QStringLiteral("pw");
    QTest::newRow("empty password") << QStringLiteral("demo@halvora.test") << QString();
}

void TestAuthPage::sign_in_validation() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QVERIFY(background_work_settled()); // nothing of an earlier test is still under way
    show_an_ok_status(*page, *spy, *fx);
    if (QTest::currentTestFailed())
        return;
    type_into(by_role<QLineEdit>(page, "sign_in_email"), email);
    type_into(by_role<QLineEdit>(page, "sign_in_password"), password);
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(),
             QStringLiteral("Please enter your email and password."));
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    QVERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QVERIFY(background_threads_gone()); // no call was started: none is being waited for
    QVERIFY(background_work_settled()); // a call, had one been started, has ended by now
    QVERIFY(fx->service().requests().empty());
}

void TestAuthPage::two_attempts_send_two_device_ids() {
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("wrong-password"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_VERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(fx->service().requests_to("login").size(), size_t(2));
    QTRY_VERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    const auto reqs = fx->service().requests_to("login");
    QVERIFY(body_of(reqs[0])["device_id"] != body_of(reqs[1])["device_id"]);
}

void TestAuthPage::login_failures_data() {
    QTest::addColumn<Misbehaviour>("how");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty result") << reply(200, "{}")
                                  << QStringLiteral("Login failed. Check email and password.");
    QTest::newRow("error without message")
        << reply(200, R"({"status": "error"})")
        << QStringLiteral("Login failed. Check email and password.");
    QTest::newRow("empty message")
        << reply(401, R"({"status": "error", "message": ""})") << QString();
    QTest::newRow("markup shown as text")
        << reply(403, R"({"status": "denied", "message": "<b>Locked</b>"})")
        << QStringLiteral("<b>Locked</b>");
    QTest::newRow("ok without token") << reply(200, R"({"status": "ok", "tier": "pro"})")
                                      << QStringLiteral("Login failed. Check email and password.");
    QTest::newRow("code asked without token")
        << reply(200, R"({"status": "ok", "requires_2fa": true})")
        << QStringLiteral("Login failed. Check email and password.");
    QTest::newRow("HTML error") << reply(500, "<html>oops</html>") << QStringLiteral("HTTP 500");
}

void TestAuthPage::login_failures() {
    QFETCH(Misbehaviour, how);
    QFETCH(QString, shown);
    show_an_ok_status(*page, *spy, *fx);
    if (QTest::currentTestFailed())
        return;
    fx->service().misbehave("login", how);
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("demo-password-1"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_VERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(), shown);
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Sign In"));
    QVERIFY(by_role<QLineEdit>(page, "sign_in_code")->isHidden());
    QCOMPARE(spy->count(), 0);
    QVERIFY(!QFile::exists(paths::cred_file()));
}

void TestAuthPage::code_step() {
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("twofa@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("demo-password-2"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(by_role<QPushButton>(page, "sign_in_button")->text(),
                 QStringLiteral("Verify Code"));
    QVERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QVERIFY(!by_role<QLineEdit>(page, "sign_in_code")->isHidden());
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(),
             QStringLiteral("Enter the 6-digit code from your authenticator app."));
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("ok"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_email")->text(),
             QStringLiteral("twofa@halvora.test"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_password")->text(),
             QStringLiteral("demo-password-2"));
    QCOMPARE(spy->count(), 0);
    QVERIFY(!QFile::exists(paths::cred_file()));
    QVERIFY(hv_logger::read_log(20).contains(
        QStringLiteral("[INFO ] Login: 2FA required for twofa@halvora.test\n")));
    QCOMPARE(fx->service().requests_to("login").size(), size_t(1));

    // Only the length is checked locally.
    for (const QString& code : {QStringLiteral("12345"), QStringLiteral("1234567")}) {
        type_into(by_role<QLineEdit>(page, "sign_in_code"), code);
        QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
        QCOMPARE(by_role<QLabel>(page, "status_label")->text(),
                 QStringLiteral("Enter the 6-digit code."));
        QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    }
    QVERIFY(fx->service().requests_to("verify-2fa").empty());

    type_into(by_role<QLineEdit>(page, "sign_in_code"), QStringLiteral("abcdef"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Verifying…"));
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(),
             QStringLiteral("Enter the 6-digit code.")); // unchanged
    QTRY_COMPARE(by_role<QLabel>(page, "status_label")->text(),
                 QStringLiteral("Invalid code. Try again."));
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Verify Code"));
    QVERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QCOMPARE(spy->count(), 0);

    // Enter in the code field does nothing; the button sends the trimmed code.
    type_into(by_role<QLineEdit>(page, "sign_in_code"), QStringLiteral(" 123456 "));
    QTest::keyClick(by_role<QLineEdit>(page, "sign_in_code"), Qt::Key_Return);
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(spy->count(), 1);
    const auto verify = fx->service().requests_to("verify-2fa");
    QCOMPARE(verify.size(), size_t(2));
    // Both code checks send the token of the login reply that asked for the code (the service
    // accepts a code only with that token).
    const std::string token = body_of(verify[0]).value("token", std::string());
    QVERIFY(!token.empty());
    QCOMPARE(verify[0].body, R"({"token": ")" + token + R"(", "code": "abcdef"})");
    QCOMPARE(verify[1].body, R"({"token": ")" + token + R"(", "code": "123456"})");
    // The login reply named no plan and no user: the defaults of a plain sign-in.
    const SessionPtr s = spy->at(0).at(0).value<SessionPtr>();
    QCOMPARE(s->snapshot().dump(),
             R"({"token":")" + token +
                 R"(","email":"twofa@halvora.test","tier":"basic","user_id":0})");
    QCOMPARE(load_session()->token().toStdString(), token);

    // The spent code request is gone: the next sign-in starts from the password again.
    QVERIFY(by_role<QLineEdit>(page, "sign_in_code")->isHidden());
    QCOMPARE(by_role<QPushButton>(page, "sign_in_button")->text(), QStringLiteral("Sign In"));
    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral("twofa@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("demo-password-2"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(fx->service().requests_to("login").size(), size_t(2));
    QTRY_VERIFY(by_role<QPushButton>(page, "sign_in_button")->isEnabled());
    QCOMPARE(fx->service().requests_to("verify-2fa").size(), size_t(2));
}

void TestAuthPage::code_step_builds_record_like_a_sign_in_data() {
    QTest::addColumn<bool>("other_account_stored");
    QTest::addColumn<bool>("reply_names_account"); // tier and user_id in the code request
    QTest::addColumn<QString>("expected");         // the record without its token
    const QString defaults =
        QStringLiteral(R"({"email":"twofa@halvora.test","tier":"basic","user_id":0})");
    const QString named =
        QStringLiteral(R"({"email":"twofa@halvora.test","tier":"pro","user_id":77})");
    QTest::newRow("nothing stored, defaults") << false << false << defaults;
    QTest::newRow("other account stored, defaults") << true << false << defaults;
    QTest::newRow("nothing stored, named") << false << true << named;
    QTest::newRow("other account stored, named") << true << true << named;
}

// After the code check the record names the account that typed its e-mail, with the plan and
// user of the login reply that asked for the code; nothing comes from a record stored before.
void TestAuthPage::code_step_builds_record_like_a_sign_in() {
    QFETCH(bool, other_account_stored);
    QFETCH(bool, reply_names_account);
    QFETCH(QString, expected);
    if (other_account_stored) {
        SessionRecord before;
        before.set("token", "old-token");
        before.set("email", "someone-else@halvora.test");
        before.set("tier", "vip");
        before.set("user_id", 9);
        before.set("device_id", 31);
        before.set("server_id", 4);
        before.set("server_name", "Tokyo");
        save_session(before);
    }
    std::string token = "code-request-token";
    if (reply_names_account) {
        fx->service().misbehave("login", reply(200, R"({"status": "ok", "requires_2fa": true, )"
                                                    R"("token": "code-request-token", )"
                                                    R"("tier": "pro", "user_id": 77})"));
        fx->service().misbehave("verify-2fa", reply(200, R"({"status": "ok"})"));
    }

    type_into(by_role<QLineEdit>(page, "sign_in_email"), QStringLiteral(" twofa@halvora.test "));
    type_into(by_role<QLineEdit>(page, "sign_in_password"), QStringLiteral("demo-password-2"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(by_role<QPushButton>(page, "sign_in_button")->text(),
                 QStringLiteral("Verify Code"));
    // Whatever the field holds by now, the record names the account that asked for the code.
    type_into(by_role<QLineEdit>(page, "sign_in_email"),
              QStringLiteral("typed-later@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_in_code"), QStringLiteral("123456"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(spy->count(), 1);
    if (!reply_names_account) // the token the service gave with the code request
        token =
            body_of(fx->service().requests_to("verify-2fa").at(0)).value("token", std::string());

    const Json emitted = spy->at(0).at(0).value<SessionPtr>()->snapshot();
    QCOMPARE(emitted.value("token", ""), token);
    Json fields = emitted;
    fields.erase("token");
    QCOMPARE(QString::fromStdString(fields.dump()), expected);
    // The stored record is the same one.
    QCOMPARE(load_session()->snapshot().dump(), emitted.dump());
}

void TestAuthPage::sign_up_validation_data() {
    QTest::addColumn<QStringList>("fields"); // name, email, password, confirmation
    QTest::addColumn<QString>("shown");      // empty: the call goes out
    const QString fill = QStringLiteral("Please fill in all fields.");
    QTest::newRow("no name") << QStringList{"  ", "a@b.c", "password1", "password1"} << fill;
    QTest::newRow("no email") << QStringList{"Jane", "", "password1", "password1"} << fill;
    QTest::newRow("no confirmation") << QStringList{"Jane", "a@b.c", "password1", ""} << fill;
    QTest::newRow("7 and different") << QStringList{"Jane", "a@b.c", "short77", "short78"}
                                     << QStringLiteral("Passwords do not match.");
    QTest::newRow("7 characters") << QStringList{"Jane", "a@b.c", "short77", "short77"}
                                  << QStringLiteral("Password must be at least 8 characters.");
    QTest::newRow("8 characters") << QStringList{"Jane", "a@b.c", "eight888", "eight888"}
                                  << QString();
}

void TestAuthPage::sign_up_validation() {
    QFETCH(QStringList, fields);
    QFETCH(QString, shown);
    fx->service().misbehave("register", reply(200, R"({"status": "error", "message": "No."})"));
    by_role<QTabWidget>(page, "tab_widget")->setCurrentIndex(1);
    type_into(by_role<QLineEdit>(page, "sign_up_name"), fields[0]);
    type_into(by_role<QLineEdit>(page, "sign_up_email"), fields[1]);
    type_into(by_role<QLineEdit>(page, "sign_up_password"), fields[2]);
    type_into(by_role<QLineEdit>(page, "sign_up_confirmation"), fields[3]);
    QTest::keyClick(by_role<QLineEdit>(page, "sign_up_confirmation"), Qt::Key_Return);
    if (shown.isEmpty()) {
        QCOMPARE(by_role<QPushButton>(page, "sign_up_button")->text(),
                 QStringLiteral("Creating account…"));
        QVERIFY(!by_role<QPushButton>(page, "sign_up_button")->isEnabled());
        QTRY_COMPARE(by_role<QLabel>(page, "status_label")->text(), QStringLiteral("No."));
        QCOMPARE(by_role<QPushButton>(page, "sign_up_button")->text(),
                 QStringLiteral("Create Account"));
        QVERIFY(by_role<QPushButton>(page, "sign_up_button")->isEnabled());
        QCOMPARE(fx->service().requests_to("register").size(), size_t(1));
    } else {
        QCOMPARE(by_role<QLabel>(page, "status_label")->text(), shown);
        QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
        QVERIFY(background_work_settled()); // a call, had one been started, has ended by now
        QVERIFY(fx->service().requests().empty());
    }
}

void TestAuthPage::sign_up_then_automatic_sign_in() {
    fx->service().misbehave("login", Misbehaviour::held()); // until the page is checked

    by_role<QTabWidget>(page, "tab_widget")->setCurrentIndex(1);
    type_into(by_role<QLineEdit>(page, "sign_up_name"), QStringLiteral("  Zoë Example "));
    type_into(by_role<QLineEdit>(page, "sign_up_email"), QStringLiteral(" zoe@halvora.test "));
    type_into(by_role<QLineEdit>(page, "sign_up_password"), QStringLiteral("long pass 9"));
    type_into(by_role<QLineEdit>(page, "sign_up_confirmation"), QStringLiteral("long pass 9"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_up_button"), Qt::LeftButton);

    QTRY_COMPARE(by_role<QLabel>(page, "status_label")->text(),
                 QStringLiteral("Account created! Signing you in…"));
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("ok"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_email")->text(), QStringLiteral("zoe@halvora.test"));
    QCOMPARE(by_role<QLineEdit>(page, "sign_in_password")->text(), QStringLiteral("long pass 9"));
    QCOMPARE(by_role<QTabWidget>(page, "tab_widget")->currentIndex(), 1);
    QCOMPARE(fx->service().requests_to("register").at(0).body,
             std::string(R"({"name": "Zo\u00eb Example", "email": "zoe@halvora.test", )"
                         R"("password": "long pass 9", "platform": "windows"})"));
    QTRY_COMPARE_WITH_TIMEOUT(fx->service().requests_to("login").size(), size_t(1), 20000);
    QCOMPARE(spy->count(), 0);

    fx->service().behave("login");
    QTRY_COMPARE(spy->count(), 1);
    QCOMPARE(by_role<QLabel>(page, "status_label")->text(),
             QStringLiteral("Account created! Signing you in…"));
    Json fields = spy->at(0).at(0).value<SessionPtr>()->snapshot();
    fields.erase("token");
    QCOMPARE(fields.dump(),
             std::string(R"({"email":"zoe@halvora.test","tier":"basic","user_id":100})"));
    QVERIFY(hv_logger::read_log(20).contains(
        QStringLiteral("[INFO ] Login successful for zoe@halvora.test, tier=basic\n")));
}

void TestAuthPage::sign_up_refused() {
    type_into(by_role<QLineEdit>(page, "sign_up_name"), QStringLiteral("Demo"));
    type_into(by_role<QLineEdit>(page, "sign_up_email"), QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(page, "sign_up_password"), QStringLiteral("whatever-1"));
    type_into(by_role<QLineEdit>(page, "sign_up_confirmation"), QStringLiteral("whatever-1"));
    QTest::mouseClick(by_role<QPushButton>(page, "sign_up_button"), Qt::LeftButton);
    QTRY_COMPARE(by_role<QLabel>(page, "status_label")->text(),
                 QStringLiteral("An account with this email already exists."));
    QCOMPARE(by_role<QLabel>(page, "status_label")->objectName(), QStringLiteral("err"));
    QVERIFY(fx->service().requests_to("login").empty());
}

void TestAuthPage::forgot_password_opens_web_page() {
    UrlRecorder recorder;
    QTest::mouseClick(by_role<QPushButton>(page, "forgot_button"), Qt::LeftButton);
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl(fx->base_url() + QStringLiteral("/forgot-password"))});
}

void TestAuthPage::window_restores_stored_session() {
    {
        MainWindow w;
        QCOMPARE(current_page(w), int(MainWindow::PAGE_AUTH));
        // Nobody is named on the VPN page.
        QCOMPARE(by_role<QLabel>(vpn_page(w), "user_label")->text(), QString());
    }
    QVERIFY(test::write_file(paths::cred_file(), R"({"token": "", "email": "a@b.c"})"));
    {
        MainWindow w;
        QCOMPARE(current_page(w), int(MainWindow::PAGE_AUTH));
    }
    QVERIFY(test::write_file(paths::cred_file(), R"({"email": "a@b.c", "token": "stored-1"})"));
    MainWindow w;
    QCOMPARE(current_page(w), int(MainWindow::PAGE_VPN));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "user_label")->text(),
             QStringLiteral("Signed in as  a@b.c"));
    QVERIFY(fx->service().requests().empty()); // no contact with the service first
    // The account summary, once it is fetched, goes out with the stored token.
    QTRY_VERIFY(!fx->service().requests_to("account").empty());
    QCOMPARE(fx->service().requests_to("account").front().header("Authorization").value_or(""),
             std::string("Bearer stored-1"));

    // The sign-in page, never needed so far, is built on the way out and works like any other.
    QVERIFY(press_vpn_button(w, QStringLiteral("Sign Out")));
    QCOMPARE(current_page(w), int(MainWindow::PAGE_AUTH));
    QVERIFY(auth_page(w));
    QCOMPARE(pages(w)->currentWidget(), auth_page(w));
    type_into(by_role<QLineEdit>(auth_page(w), "sign_in_email"),
              QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(auth_page(w), "sign_in_password"),
              QStringLiteral("demo-password-1"));
    QTest::mouseClick(by_role<QPushButton>(auth_page(w), "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(current_page(w), int(MainWindow::PAGE_VPN));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "user_label")->text(),
             QStringLiteral("Signed in as  demo@halvora.test"));
    QVERIFY(load_session()->get("email") == Json("demo@halvora.test"));
}

void TestAuthPage::window_enters_vpn_page_on_sign_in() {
    MainWindow w;
    QCOMPARE(pages(w)->widget(MainWindow::PAGE_AUTH), auth_page(w));
    type_into(by_role<QLineEdit>(auth_page(w), "sign_in_email"),
              QStringLiteral("demo@halvora.test"));
    type_into(by_role<QLineEdit>(auth_page(w), "sign_in_password"),
              QStringLiteral("demo-password-1"));
    QTest::mouseClick(by_role<QPushButton>(auth_page(w), "sign_in_button"), Qt::LeftButton);
    QTRY_COMPARE(current_page(w), int(MainWindow::PAGE_VPN));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "user_label")->text(),
             QStringLiteral("Signed in as  demo@halvora.test"));
    QVERIFY(load_session()->get("email") == Json("demo@halvora.test"));
}

QTEST_MAIN(TestAuthPage)
#include "test_auth_page.moc"
