#include "service/api_client.h"

#include "log/hv_logger.h"
#include "platform/platform.h"
#include "service/http_exchange.h"
#include "service/name_lookup.h"
#include "service/service_route.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <atomic>

namespace halvora {

namespace {

std::atomic<int> g_timeout_ms{HTTP_TIMEOUT_MS};

const QString NOT_AN_OBJECT = QStringLiteral("The service's answer was not a JSON object.");

std::optional<QString> override_origin() {
    const QString value = platform::setting("HALVORA_WEB_BASE").value_or(QString()).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool is_https_origin(const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty();
}

// The request sent to each address in turn, with the service's name still the one verified and
// sent as Host; the first complete answer wins, else the last failure (or FAILURE when given).
HttpResponse exchange_by_address(HttpRequest req, const QStringList& addresses,
                                 const QString& failure) {
    HttpResponse response;
    response.network_error = true;
    response.error = failure.isEmpty() ? QStringLiteral("Host not found") : failure;
    const QUrl url(req.url);
    req.peer_verify_name = url.host();
    const int port = url.port(443);
    req.headers.prepend(
        qMakePair(QByteArray("Host"),
                  (port == 443 ? url.host() : url.host() + QLatin1Char(':') + QString::number(port))
                      .toUtf8()));
    for (const QString& address : addresses) {
        QUrl by_address = url;
        by_address.setHost(address);
        req.url = by_address.toString();
        HttpResponse r = http_request(req);
        if (!r.network_error)
            return r;
        if (failure.isEmpty())
            response = r;
    }
    return response;
}

// While the kill switch blocks name lookups: the remembered addresses, each within
// REMEMBERED_TIMEOUT_MS. Every address failing (time-out, refused, a certificate not valid for
// the service's name) is reported as KS_UNREACHABLE.
HttpResponse exchange_by_remembered_address(HttpRequest req) {
    const auto remembered = remembered_service_addresses();
    req.timeout_ms = std::min(req.timeout_ms, REMEMBERED_TIMEOUT_MS);
    return exchange_by_address(std::move(req), remembered ? remembered->addresses : QStringList(),
                               KS_UNREACHABLE);
}

// Tests and the demo answer name lookups from a file (RESOLVER_HOSTS_ENV): the service's host
// is looked up there too, so that no lookup leaves the machine.
std::optional<QStringList> seam_addresses(const QString& url) {
    const QString host = QUrl(url).host();
    if (platform::setting(RESOLVER_HOSTS_ENV).value_or(QString()).isEmpty() ||
        QHostAddress().setAddress(host))
        return std::nullopt;
    QStringList addresses;
    for (const QHostAddress& a : lookup_host(host))
        addresses << a.toString();
    return addresses;
}

HttpResponse exchange(const QByteArray& method, const QString& path, const Json* body,
                      const QString& token, int timeout_ms) {
    HttpRequest req;
    req.method = method;
    req.url = api_base() + QLatin1Char('/') + path;
    req.timeout_ms = timeout_ms;
    if (body) {
        req.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        req.body = QByteArray::fromStdString(json_compact(*body));
    }
    req.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    if (calls_by_remembered_address())
        return exchange_by_remembered_address(req);
    const auto seam = seam_addresses(req.url);
    HttpResponse response = seam ? exchange_by_address(req, *seam, {}) : http_request(req);
    // A complete answer came over TLS verified for the service's name: renew the addresses to
    // use when the kill switch blocks name lookups.
    if (!response.network_error)
        remember_service_addresses();
    return response;
}

HttpResponse exchange(const QByteArray& method, const QString& path, const Json* body,
                      const QString& token) {
    return exchange(method, path, body, token, api_timeout_ms());
}

// The parsed body of an exchange, or ApiError for every failure.
Json raw_result(const HttpResponse& r) {
    if (r.network_error)
        throw ApiError(r.error);
    if (!r.is_success())
        throw ApiError(QStringLiteral("HTTP %1").arg(r.status), r.status, r.body);
    std::string parse_error;
    auto parsed = json_parse(r.body.toStdString(), &parse_error);
    if (!parsed)
        throw ApiError(QString::fromStdString(parse_error));
    return std::move(*parsed);
}

} // namespace

// The five ways an exchange becomes an ApiResult.
ApiResult to_api_result(const HttpResponse& r) {
    if (r.network_error)
        return error_result(r.error);
    std::string parse_error;
    auto parsed = json_parse(r.body.toStdString(), &parse_error);
    if (!parsed) {
        if (r.is_success())
            return error_result(QString::fromStdString(parse_error));
        return error_result(QStringLiteral("HTTP %1").arg(r.status));
    }
    if (!parsed->is_object())
        return error_result(NOT_AN_OBJECT);
    return std::move(*parsed);
}

QString web_base() {
    if (const auto value = override_origin(); value && is_https_origin(*value)) {
        QString origin = *value;
        while (origin.endsWith(QLatin1Char('/')))
            origin.chop(1);
        return origin;
    }
    return QString::fromLatin1(WEB_BASE_DEFAULT);
}

QString api_base() {
    return web_base() + QStringLiteral("/api/app");
}

std::optional<QString> web_base_error() {
    const auto value = override_origin();
    if (!value || is_https_origin(*value))
        return std::nullopt;
    return QStringLiteral("HALVORA_WEB_BASE must be an https:// address (scheme and host, no "
                          "query), not \"%1\".")
        .arg(*value);
}

int api_timeout_ms() {
    return g_timeout_ms.load();
}

void set_api_timeout_ms(int ms) {
    g_timeout_ms.store(ms);
}

ApiError::ApiError(const QString& message, int status, QByteArray body)
    : std::runtime_error(message.toStdString()), _status(status), _body(std::move(body)) {}

Json _raw_get(const QString& path, const QString& token) {
    return raw_result(exchange("GET", path, nullptr, token));
}

Json _raw_post(const QString& path, const Json& body, const QString& token) {
    return raw_result(exchange("POST", path, &body, token));
}

ApiResult api_get(const QString& path, const QString& token, int* http_status) {
    return hv_logger::api_call(QStringLiteral("GET"), path, [&] {
        const HttpResponse response = exchange("GET", path, nullptr, token);
        if (http_status)
            *http_status = response.status;
        return to_api_result(response);
    });
}

ApiResult api_post(const QString& path, const Json& body, const QString& token) {
    return hv_logger::api_call(QStringLiteral("POST"), path,
                               [&] { return to_api_result(exchange("POST", path, &body, token)); });
}

HttpResponse api_delete_unlogged(const QString& path, const QString& token) {
    return exchange("DELETE", path, nullptr, token);
}

HttpResponse api_post_unlogged(const QString& path, const Json& body, const QString& token,
                               int timeout_ms) {
    return exchange("POST", path, &body, token, timeout_ms);
}

} // namespace halvora
