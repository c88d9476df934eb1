#include "ui/auth_page.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/run_then.h"
#include "ui/images.h"
#include "ui/open_for_user.h"
#include "ui/style_sheets.h"
#include "ui/ui_texts.h"
#include "ui/widget_role.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace halvora {

namespace {

const QString SIGN_IN = QStringLiteral("Sign In");
const QString VERIFY_CODE = QStringLiteral("Verify Code");
const QString CREATE_ACCOUNT = QStringLiteral("Create Account");
const QString SAMPLE_EMAIL = QStringLiteral("you@example.com");

QLineEdit* line_edit(const QString& placeholder, bool password = false) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A field under its caption. The caption is a plain label, so the field carries the same name
// itself for a screen reader.
QLineEdit* add_field(QVBoxLayout* tab, const QString& caption, const QString& placeholder,
                     bool password = false) {
    tab->addWidget(new QLabel(caption));
    QLineEdit* edit = line_edit(placeholder, password);
    edit->setAccessibleName(caption);
    tab->addWidget(edit);
    return edit;
}

} // namespace

AuthPage::AuthPage(QWidget* parent) : QWidget(parent) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 24, 32, 24);
    page->setSpacing(16);

    logo = new QLabel;
    set_role(logo, "logo_label");
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap = load_png(paths::logo_png());
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaled(90, 90, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    page->addWidget(logo);

    auto* title = new QLabel(QStringLiteral("Halvora VPN"));
    title->setObjectName(QStringLiteral("h1"));
    title->setAlignment(Qt::AlignCenter);
    page->addWidget(title);

    auto* tagline = new QLabel(TAGLINE);
    tagline->setObjectName(QStringLiteral("sub"));
    tagline->setAlignment(Qt::AlignCenter);
    page->addWidget(tagline);

    tabs = new QTabWidget;
    set_role(tabs, "tab_widget");
    page->addWidget(tabs);
    tabs->addTab(_build_sign_in_tab(), SIGN_IN);
    tabs->addTab(_build_sign_up_tab(), QStringLiteral("Sign Up"));
    tabs->setCurrentIndex(0);

    status = new QLabel;
    set_role(status, "status_label");
    status->setObjectName(QStringLiteral("err"));
    status->setTextFormat(Qt::PlainText); // texts from the service are never markup
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignCenter);
    page->addWidget(status);
    page->addStretch(1);

    connect(li_pass, &QLineEdit::returnPressed, this, &AuthPage::_do_login);
    connect(li_btn, &QPushButton::clicked, this, &AuthPage::_do_login);
    connect(forgot_btn, &QPushButton::clicked, this,
            [this] { open_web_page(this, web_base() + QStringLiteral("/forgot-password")); });
    connect(re_pass2, &QLineEdit::returnPressed, this, &AuthPage::_do_register);
    connect(re_btn, &QPushButton::clicked, this, &AuthPage::_do_register);
}

AuthPage::~AuthPage() = default;

QWidget* AuthPage::_build_sign_in_tab() {
    auto* sign_in = new QWidget;
    auto* li = new QVBoxLayout(sign_in);
    li->setContentsMargins(16, 16, 16, 16);
    li->setSpacing(10);
    li_email = add_field(li, QStringLiteral("Email"), SAMPLE_EMAIL);
    set_role(li_email, "sign_in_email");
    li_pass = add_field(li, QStringLiteral("Password"), QStringLiteral("Your password"), true);
    set_role(li_pass, "sign_in_password");
    // The code field has no caption, but a screen reader still announces its name.
    li_2fa = line_edit(QStringLiteral("6-digit authenticator code"));
    set_role(li_2fa, "sign_in_code");
    li_2fa->setAccessibleName(QStringLiteral("Authenticator code"));
    li_2fa->hide();
    li->addWidget(li_2fa);
    li_btn = new QPushButton(SIGN_IN);
    set_role(li_btn, "sign_in_button");
    li->addWidget(li_btn);
    forgot_btn = new QPushButton(QStringLiteral("Forgot password?"));
    set_role(forgot_btn, "forgot_button");
    forgot_btn->setObjectName(QStringLiteral("link"));
    forgot_btn->setAccessibleName(QStringLiteral("Forgot password?"));
    li->addWidget(forgot_btn);
    return sign_in;
}

QWidget* AuthPage::_build_sign_up_tab() {
    auto* sign_up = new QWidget;
    auto* re = new QVBoxLayout(sign_up);
    re->setContentsMargins(16, 16, 16, 16);
    re->setSpacing(10);
    re_name = add_field(re, QStringLiteral("Full Name"), QStringLiteral("Jane Smith"));
    set_role(re_name, "sign_up_name");
    re_email = add_field(re, QStringLiteral("Email"), SAMPLE_EMAIL);
    set_role(re_email, "sign_up_email");
    re_pass = add_field(re, QStringLiteral("Password"), QStringLiteral("Choose a password"), true);
    set_role(re_pass, "sign_up_password");
    re_pass2 =
        add_field(re, QStringLiteral("Confirm Password"), QStringLiteral("Repeat password"), true);
    set_role(re_pass2, "sign_up_confirmation");
    re_btn = new QPushButton(CREATE_ACCOUNT);
    set_role(re_btn, "sign_up_button");
    re->addWidget(re_btn);
    return sign_up;
}

void AuthPage::_set_status(const QString& message, bool error) {
    status->setText(message);
    set_object_name_and_repolish(status, error ? QStringLiteral("err") : QStringLiteral("ok"));
}

void AuthPage::_do_login() {
    _start_login(false);
}

void AuthPage::_start_login(bool keep_status) {
    if (!_pending_token.isEmpty()) {
        _do_2fa();
        return;
    }
    const QString email = li_email->text().trimmed();
    const QString password = li_pass->text();
    if (email.isEmpty() || password.isEmpty()) {
        _set_status(QStringLiteral("Please enter your email and password."));
        return;
    }
    li_btn->setEnabled(false);
    li_btn->setText(QStringLiteral("Signing in…"));
    if (!keep_status)
        _set_status(QString());
    hv_logger::info(QStringLiteral("Login attempt for ") + email);
    run_then([email, password] { return api::login(email, password); }, this,
             [this, email](const api::CallResult& result) { _on_login(result, email); });
}

void AuthPage::_on_login(const api::CallResult& login, const QString& email) {
    li_btn->setEnabled(true);
    li_btn->setText(SIGN_IN);

    if (!login.ok) {
        hv_logger::warn(QStringLiteral("Login failed for %1: %2").arg(email, login.message));
        _set_status(login.message);
        return;
    }
    const ApiResult& result = login.object;
    const QString token = json_string(result, "token").value_or(QString());

    if (json_member(result, "requires_2fa") == Json(true)) {
        hv_logger::info(QStringLiteral("Login: 2FA required for ") + email);
        _pending_token = token;
        _pending_email = email;
        _pending_tier = json_member(result, "tier");
        _pending_user_id = json_member(result, "user_id");
        li_2fa->show();
        li_btn->setText(VERIFY_CODE);
        _set_status(QStringLiteral("Enter the 6-digit code from your authenticator app."), false);
        return;
    }

    const Json& tier = json_member(result, "tier");
    hv_logger::info(QStringLiteral("Login successful for %1, tier=%2")
                        .arg(email, tier.is_null() ? QStringLiteral("?") : json_display(tier)));
    auto session = _new_record(token, email, tier, json_member(result, "user_id"));
    save_session(*session);
    _finish_sign_in(session);
}

SessionPtr AuthPage::_new_record(const QString& token, const QString& email, const Json& tier,
                                 const Json& user_id) {
    auto session = new_session();
    session->set("token", to_utf8(token));
    session->set("email", to_utf8(email));
    session->set("tier", tier.is_null() ? Json("basic") : tier);
    session->set("user_id", user_id.is_null() ? Json(0) : user_id);
    return session;
}

void AuthPage::_do_2fa() {
    const QString code = li_2fa->text().trimmed();
    if (code.size() != 6) {
        _set_status(QStringLiteral("Enter the 6-digit code."));
        return;
    }
    li_btn->setEnabled(false);
    li_btn->setText(QStringLiteral("Verifying…"));
    const QString token = _pending_token;
    run_then([token, code] { return api::verify_code(token, code); }, this,
             [this, token, email = _pending_email, tier = _pending_tier,
              user_id = _pending_user_id](const api::CallResult& result) {
                 _on_2fa(result, token, email, tier, user_id);
             });
}

void AuthPage::_on_2fa(const api::CallResult& result, const QString& token, const QString& email,
                       const Json& tier, const Json& user_id) {
    li_btn->setEnabled(true);
    li_btn->setText(VERIFY_CODE);
    if (!result.ok) {
        _set_status(result.message);
        return;
    }
    // The record of the account that asked for the code, built as a plain sign-in builds it; a
    // record stored before (perhaps another account's, with its device) is replaced whole.
    auto session = _new_record(token, email, tier, user_id);
    save_session(*session);
    _finish_sign_in(session);
}

void AuthPage::_finish_sign_in(const SessionPtr& session) {
    emit auth_success(session);
    // The code request belongs to this sign-in only: a later sign-in in the same run starts
    // from the password again instead of reusing a spent token.
    _pending_token.clear();
    li_2fa->clear();
    li_2fa->hide();
    li_btn->setText(SIGN_IN);
}

void AuthPage::_do_register() {
    const QString name = re_name->text().trimmed();
    const QString email = re_email->text().trimmed();
    const QString password = re_pass->text();
    const QString confirm = re_pass2->text();
    if (name.isEmpty() || email.isEmpty() || password.isEmpty() || confirm.isEmpty()) {
        _set_status(QStringLiteral("Please fill in all fields."));
        return;
    }
    if (password != confirm) {
        _set_status(QStringLiteral("Passwords do not match."));
        return;
    }
    if (password.size() < 8) {
        _set_status(QStringLiteral("Password must be at least 8 characters."));
        return;
    }
    re_btn->setEnabled(false);
    re_btn->setText(QStringLiteral("Creating account…"));
    _set_status(QString());
    run_then([name, email, password] { return api::register_account(name, email, password); }, this,
             [this, email, password](const api::CallResult& result) {
                 _on_register(result, email, password);
             });
}

void AuthPage::_on_register(const api::CallResult& result, const QString& email,
                            const QString& password) {
    re_btn->setEnabled(true);
    re_btn->setText(CREATE_ACCOUNT);
    if (!result.ok) {
        _set_status(result.message);
        return;
    }
    _set_status(QStringLiteral("Account created! Signing you in…"), false);
    li_email->setText(email);
    li_pass->setText(password);
    _pending_token.clear();
    li_2fa->clear();
    li_2fa->hide();
    _start_login(true);
}

} // namespace halvora
