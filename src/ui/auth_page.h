// AuthPage: page 0 of the main window. Sign-in with e-mail and password (with the authenticator
// code step when the service asks for it) and sign-up followed by an automatic sign-in. Every
// service call runs in the background (run_then); all feedback goes to the one status label. A
// completed sign-in stores the session and hands it to the window through auth_success.
#pragma once

#include "service/endpoints.h"
#include "service/session.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace halvora {

class AuthPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthPage)

public:
    explicit AuthPage(QWidget* parent = nullptr);
    ~AuthPage() override;

signals:
    // Once per completed sign-in, on the interface thread.
    void auth_success(halvora::SessionPtr session);

private:
    // The two tabs' pages with their fields and buttons, stored in the members below.
    QWidget* _build_sign_in_tab();
    QWidget* _build_sign_up_tab();

    void _start_login(bool keep_status);
    void _on_login(const api::CallResult& login, const QString& email);
    void _on_2fa(const api::CallResult& result, const QString& token, const QString& email,
                 const Json& tier, const Json& user_id);
    // The record of a completed sign-in: exactly token, email, tier and user_id.
    static SessionPtr _new_record(const QString& token, const QString& email, const Json& tier,
                                  const Json& user_id);
    void _on_register(const api::CallResult& result, const QString& email, const QString& password);
    void _finish_sign_in(const SessionPtr& session);

    void _set_status(const QString& message, bool error = true);
    void _do_login();
    void _do_2fa();
    void _do_register();

    // The widgets carry roles (widget_role.h) for whoever looks the page over: logo_label,
    // tab_widget, status_label (object name "err" or "ok"), sign_in_email, sign_in_password,
    // sign_in_code, sign_in_button, forgot_button (object name "link"), sign_up_name,
    // sign_up_email, sign_up_password, sign_up_confirmation, sign_up_button.
    QLabel* logo = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* status = nullptr;
    QLineEdit* li_email = nullptr;
    QLineEdit* li_pass = nullptr;
    QLineEdit* li_2fa = nullptr;
    QPushButton* li_btn = nullptr;
    QPushButton* forgot_btn = nullptr;
    QLineEdit* re_name = nullptr;
    QLineEdit* re_email = nullptr;
    QLineEdit* re_pass = nullptr;
    QLineEdit* re_pass2 = nullptr;
    QPushButton* re_btn = nullptr;

    // The token of a login reply that asked for a code.
    QString _pending_token;
    // What the login reply that asked for the code said about the account; the record after the
    // code check is built from it, as a plain sign-in builds it from its own reply.
    QString _pending_email;
    Json _pending_tier;
    Json _pending_user_id;
};

} // namespace halvora
