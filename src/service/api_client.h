// The one road to the Halvora VPN service's HTTPS JSON interface under api_base(): every call
// here builds its address from api_base(), sends the bearer header and follows no redirect.
// _raw_get and _raw_post throw ApiError on every failure; api_get and api_post never throw, turn
// every outcome into an ApiResult and log the call; api_delete_unlogged and api_post_unlogged hand
// the answer back as it came, for callers that read it their own way. All block the calling thread
// and keep no state.
#pragma once

#include "json/json_form.h"
#include "service/http_exchange.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace halvora {

// The service's web origin. The setting HALVORA_WEB_BASE overrides it (https only; see
// platform::setting: the environment here, HKLM\SOFTWARE\Halvora VPN on Windows).
inline constexpr char WEB_BASE_DEFAULT[] = "https://halvoravpn.com";

// The service's origin: the override when it is a valid https origin, else the built-in value. No
// trailing slash.
QString web_base();
// web_base() + "/api/app".
QString api_base();
// A text for the user when HALVORA_WEB_BASE is set to something that is not an https origin;
// std::nullopt when the setting is absent or fine. The program refuses to start on it.
std::optional<QString> web_base_error();

// Time-out for connecting and for each wait for data of the calls below; 15 s. Tests lower it.
int api_timeout_ms();
void set_api_timeout_ms(int ms);

// A failed exchange. status is the HTTP status of an error answer (0 when none arrived) and body
// its bytes.
class ApiError : public std::runtime_error {
public:
    ApiError(const QString& message, int status = 0, QByteArray body = {});
    int status() const { return _status; }
    const QByteArray& body() const { return _body; }

private:
    int _status;
    QByteArray _body;
};

// What api_get and api_post make of one exchange: the error result for a failed exchange, an
// error answer without JSON or an answer that is not a JSON object; the parsed object otherwise.
ApiResult to_api_result(const HttpResponse& r);

// The parsed answer (any JSON value) of a GET/POST to api_base() + "/" + path. Not logged.
Json _raw_get(const QString& path, const QString& token);
Json _raw_post(const QString& path, const Json& body, const QString& token = {});

// Always a JSON object; logged through hv_logger::api_call. http_status, when given, receives the
// HTTP status of the answer, 0 when none arrived.
ApiResult api_get(const QString& path, const QString& token, int* http_status = nullptr);
ApiResult api_post(const QString& path, const Json& body, const QString& token = {});

// A DELETE of api_base() + "/" + path with the bearer header and no body, within api_timeout_ms().
// Not logged, nothing parsed, never throws: the answer or the failure as it came.
HttpResponse api_delete_unlogged(const QString& path, const QString& token);
// A POST of body in the system's JSON form, like api_post, but within timeout_ms instead of
// api_timeout_ms(). Not logged, nothing parsed: the answer or the failure as it came. Throws only
// what writing the body throws.
HttpResponse api_post_unlogged(const QString& path, const Json& body, const QString& token,
                               int timeout_ms);

} // namespace halvora
