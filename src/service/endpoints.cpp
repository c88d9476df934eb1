#include "service/endpoints.h"

#include "service/api_client.h"
#include "service/http_exchange.h"

#include <QUuid>

#include <exception>
#include <initializer_list>
#include <string_view>

namespace halvora::api {

namespace {

const QString NOT_AN_OBJECT = QStringLiteral("The service's answer was not a JSON object.");

QString status_of(const ApiResult& answer) {
    return json_string(answer, "status").value_or(QString());
}

bool status_is_one_of(const ApiResult& answer, std::initializer_list<std::string_view> wanted) {
    const QString status = status_of(answer);
    for (std::string_view w : wanted)
        if (status == QLatin1String(w.data(), qsizetype(w.size())))
            return true;
    return false;
}

// The answer's message when it carries one (even an empty one or one that is not text), else the
// fallback.
QString message_or(const ApiResult& answer, const QString& fallback) {
    const Json& m = json_member(answer, "message");
    return m.is_null() ? fallback : json_display(m);
}

CallResult succeeded(ApiResult answer) {
    return CallResult{true, QString(), std::move(answer)};
}

CallResult failed(QString message, ApiResult answer) {
    return CallResult{false, std::move(message), std::move(answer)};
}

// Endpoints without a success rule of their own: any answer that is not empty and is no error.
CallResult read_plain(ApiResult answer) {
    if (answer.is_object() && !answer.empty() && status_of(answer) != QLatin1String("error"))
        return succeeded(std::move(answer));
    QString message = json_string(answer, "message").value_or(QString());
    return failed(std::move(message), std::move(answer));
}

// provision and switch-server: a configuration or nothing.
CallResult read_config(ApiResult answer) {
    if (!json_string(answer, "wg_config").value_or(QString()).isEmpty())
        return succeeded(std::move(answer));
    QString message =
        !answer.is_object() || answer.empty()
            ? QStringLiteral("Connection error")
            : json_string(answer, "message").value_or(QStringLiteral("Could not get VPN config"));
    return failed(std::move(message), std::move(answer));
}

Json upload_failure(const QString& error) {
    Json result = Json::object();
    result["success"] = false;
    result["error"] = to_utf8(error);
    return result;
}

// The outcome of one upload as the object the scanner hands on.
Json upload_answer(const Json& devices, const QString& token) {
    try {
        Json body = Json::object();
        body["devices"] = devices.is_array() ? devices : Json::array();
        const HttpResponse response =
            api_post_unlogged(QStringLiteral("network-scanner"), body, token, UPLOAD_TIMEOUT_MS);
        if (!response.is_success()) {
            // An error status is a failure whatever its body says; the body is not looked at.
            if (!response.error.isEmpty())
                return upload_failure(response.error);
            return upload_failure(QStringLiteral("HTTP %1").arg(response.status));
        }
        std::string parse_error;
        const std::optional<Json> answer =
            json_parse(std::string_view(response.body.constData(), size_t(response.body.size())),
                       &parse_error);
        if (!answer)
            return upload_failure(QStringLiteral("The answer is not JSON: %1")
                                      .arg(QString::fromStdString(parse_error)));
        if (!answer->is_object())
            return upload_failure(QStringLiteral("The answer is not a JSON object"));
        return *answer;
    } catch (const std::exception& e) {
        return upload_failure(QString::fromUtf8(e.what()));
    } catch (...) {
        return upload_failure(QStringLiteral("The upload failed"));
    }
}

} // namespace

CallResult login(const QString& email, const QString& password) {
    Json body = Json::object();
    body["email"] = to_utf8(email);
    body["password"] = to_utf8(password);
    body["device_id"] = to_utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    body["platform"] = "windows";
    ApiResult answer = api_post(QStringLiteral("login"), body);
    // An answer without a usable token cannot sign anyone in, whatever its status says.
    const QString token = json_string(answer, "token").value_or(QString());
    if (!answer.empty() && status_of(answer) == QLatin1String("ok") && !token.isEmpty())
        return succeeded(std::move(answer));
    QString message = message_or(answer, QStringLiteral("Login failed. Check email and password."));
    return failed(std::move(message), std::move(answer));
}

CallResult verify_code(const QString& token, const QString& code) {
    Json body = Json::object();
    body["token"] = to_utf8(token);
    body["code"] = to_utf8(code);
    ApiResult answer = api_post(QStringLiteral("verify-2fa"), body);
    if (!answer.empty() && status_of(answer) == QLatin1String("ok"))
        return succeeded(std::move(answer));
    return failed(QStringLiteral("Invalid code. Try again."), std::move(answer));
}

CallResult register_account(const QString& name, const QString& email, const QString& password) {
    Json body = Json::object();
    body["name"] = to_utf8(name);
    body["email"] = to_utf8(email);
    body["password"] = to_utf8(password);
    body["platform"] = "windows";
    ApiResult answer = api_post(QStringLiteral("register"), body);
    if (!answer.empty() && status_is_one_of(answer, {"ok", "created", "success"}))
        return succeeded(std::move(answer));
    QString message = message_or(answer, QStringLiteral("Registration failed. Try again."));
    return failed(std::move(message), std::move(answer));
}

CallResult account(const QString& token) {
    return read_account(api_get(QStringLiteral("account"), token));
}

CallResult read_account(ApiResult answer) {
    if (!answer.is_object() || answer.empty())
        return failed(QStringLiteral("Error"), std::move(answer));
    if (status_of(answer) == QLatin1String("error")) {
        QString message = message_or(answer, QStringLiteral("Failed"));
        return failed(std::move(message), std::move(answer));
    }
    return succeeded(std::move(answer));
}

CallResult account_summary(const QString& token) {
    try {
        Json answer = _raw_get(QStringLiteral("account"), token);
        if (!answer.is_object())
            return failed(NOT_AN_OBJECT, Json::object());
        return succeeded(std::move(answer));
    } catch (const std::exception& e) {
        return failed(QString::fromUtf8(e.what()), Json::object());
    } catch (...) {
        return failed(QStringLiteral("The call failed"), Json::object());
    }
}

CallResult servers(const QString& token) {
    return read_plain(api_get(QStringLiteral("servers"), token));
}

CallResult provision(const Json& server_id, const QString& token) {
    Json body = Json::object();
    body["server_id"] = server_id;
    body["device_name"] = "Windows PC";
    body["wg_public_key"] = "";
    body["platform"] = "windows";
    body["device_type"] = "desktop";
    return read_config(api_post(QStringLiteral("provision"), body, token));
}

CallResult switch_server(const Json& new_server_id, const Json& device_id, const QString& token) {
    Json body = Json::object();
    body["new_server_id"] = new_server_id;
    body["device_id"] = device_id;
    body["platform"] = "windows";
    body["device_type"] = "desktop";
    return read_config(api_post(QStringLiteral("switch-server"), body, token));
}

Json heartbeat_body(const Json& device_id, const Json& server_id) {
    Json body = Json::object();
    body["device_id"] = device_id;
    body["bytes_up"] = 0;
    body["bytes_down"] = 0;
    body["connected"] = true;
    body["server_id"] = server_id;
    return body;
}

CallResult heartbeat(const Json& device_id, const Json& server_id, const QString& token) {
    return read_plain(
        api_post(QStringLiteral("heartbeat"), heartbeat_body(device_id, server_id), token));
}

CallResult devices(const QString& token) {
    return read_plain(api_get(QStringLiteral("devices"), token));
}

CallResult remove_device(long long id, const QString& token) {
    const HttpResponse response =
        api_delete_unlogged(QStringLiteral("devices/") + QString::number(id), token);
    if (response.is_success())
        return succeeded(Json::object());
    return failed(response.error, Json::object());
}

CallResult latest_version() {
    int status = 0;
    ApiResult answer = api_get(QStringLiteral("version?platform=windows"), QString(), &status);
    if (status >= 200 && status <= 299)
        return succeeded(std::move(answer));
    QString message =
        json_string(answer, "message").value_or(QStringLiteral("HTTP %1").arg(status));
    return failed(std::move(message), std::move(answer));
}

CallResult upload_devices(const Json& devices, const QString& token) {
    Json answer = token.isEmpty() ? upload_failure(QStringLiteral("Not connected"))
                                  : upload_answer(devices, token);
    if (upload_accepted(answer))
        return succeeded(std::move(answer));
    QString message = json_string(answer, "error").value_or(QString());
    return failed(std::move(message), std::move(answer));
}

bool upload_accepted(const Json& answer) {
    const Json& success = json_member(answer, "success");
    const Json& status = json_member(answer, "status");
    return (success.is_boolean() && success.get<bool>()) ||
           (status.is_string() && status.get<std::string>() == "ok");
}

} // namespace halvora::api
