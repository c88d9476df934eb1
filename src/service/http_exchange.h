// One blocking HTTPS exchange, for a worker thread (never the interface thread, which it would
// freeze for up to the time-out): the request runs on a fresh helper thread with its own network
// manager and event loop while the caller simply waits for that thread, so the caller never spins
// an event loop. Certificates and host
// names are always verified, against the system's roots or, when HALVORA_CA_CERTS names a PEM
// file (tests and the demo), against the roots in that file alone. Every request opens its own
// connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace halvora {

// The service's time-out: for connecting and for each wait for data, not for the whole exchange.
inline constexpr int HTTP_TIMEOUT_MS = 15000;

struct HttpRequest {
    QByteArray method = "GET"; // GET, POST, DELETE, …
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers; // sent in this order
    QByteArray body;                              // sent only when not empty or method is POST
    int timeout_ms = HTTP_TIMEOUT_MS;
    // When the URL names an address instead of the service's host: the host name sent in the
    // TLS handshake (SNI) and checked against the certificate. Empty: the URL's host.
    QString peer_verify_name;
};

struct HttpResponse {
    int status = 0;             // the final HTTP status; 0 when no complete answer arrived
    QByteArray body;            // the whole body of a complete answer
    QString error;              // the failure's text; empty on a 2xx answer
    bool network_error = false; // true when no complete HTTP answer arrived (TLS, time-out, …)

    bool is_success() const { return !network_error && status >= 200 && status <= 299; }
};

// Sends the request and waits for the whole answer. Never throws.
HttpResponse http_request(const HttpRequest& request);

// Ends every exchange in flight at once with a failure, and makes every later one fail at once.
// The end of the process calls it, so that no service call holds the exit up.
void http_abort_all();

} // namespace halvora
