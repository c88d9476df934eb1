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

    // The page's widgets; the window and its tests reach them by these names.
    QLabel* logo = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* status = nullptr; // object name "err" or "ok"
    QLineEdit* li_email = nullptr;
    QLineEdit* li_pass = nullptr;
    QLineEdit* li_2fa = nullptr;
    QPushButton* li_btn = nullptr;
    QPushButton* forgot_btn = nullptr; // object name "link"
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

signals:
    // Once per completed sign-in, on the interface thread.
    void auth_success(halvora::SessionPtr session);

public:
    void _set_status(const QString& message, bool error = true);
    void _do_login();
    void _do_2fa();
    void _do_register();

private:
    // The two tabs' pages with their fields and buttons, named and stored in the members above.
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
};

} // namespace halvora
