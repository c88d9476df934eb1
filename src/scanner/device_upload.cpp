#include "scanner/device_upload.h"

#include "scanner/halvora_scanner.h"
#include "service/api_client.h"

#include <exception>

namespace halvora::scanner {

namespace {

Json failure(const QString& error) {
    Json result = Json::object();
    result["success"] = false;
    result["error"] = to_utf8(error);
    return result;
}

Json upload_json(const Json& devices) {
    Json body = Json::object();
    body["devices"] = devices.is_array() ? devices : Json::array();
    return body;
}

} // namespace

QString HALVORA_API() {
    return api_base();
}

std::string upload_body(const Json& devices) {
    return json_compact(upload_json(devices));
}

Json sync_to_halvora(const Json& devices) {
    try {
        const QString token = auth_token(); // read once: the window may change it meanwhile
        if (token.isEmpty())
            return failure(QStringLiteral("Not connected"));

        const HttpResponse response = api_post_unlogged(
            QStringLiteral("network-scanner"), upload_json(devices), token, UPLOAD_TIMEOUT_MS);
        if (!response.is_success()) {
            // An error status is a failure whatever its body says; the body is not looked at.
            if (!response.error.isEmpty())
                return failure(response.error);
            return failure(QStringLiteral("HTTP %1").arg(response.status));
        }
        std::string parse_error;
        const std::optional<Json> answer =
            json_parse(std::string_view(response.body.constData(), size_t(response.body.size())),
                       &parse_error);
        if (!answer)
            return failure(QStringLiteral("The answer is not JSON: %1")
                               .arg(QString::fromStdString(parse_error)));
        if (!answer->is_object())
            return failure(QStringLiteral("The answer is not a JSON object"));
        return *answer;
    } catch (const std::exception& e) {
        return failure(QString::fromUtf8(e.what()));
    } catch (...) {
        return failure(QStringLiteral("The upload failed"));
    }
}

bool upload_succeeded(const Json& result) {
    const Json& success = json_member(result, "success");
    const Json& status = json_member(result, "status");
    return (success.is_boolean() && success.get<bool>()) ||
           (status.is_string() && status.get<std::string>() == "ok");
}

} // namespace halvora::scanner
