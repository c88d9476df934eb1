#include "service/http_exchange.h"

#include "platform/platform.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>

#include <memory>
#include <mutex>
#include <set>

namespace halvora {

namespace {

// The exchanges in flight, so that the end of the process can cut them short. Guarded by
// g_flight_lock, like g_closing; a reply is taken out before it is deleted.
std::mutex g_flight_lock;
std::set<QNetworkReply*> g_in_flight;
bool g_closing = false;

const QString CLOSING = QStringLiteral("The program is ending.");

// The system's roots, looked up as each handshake needs them. HALVORA_CA_CERTS (tests, the demo
// and the benchmarks, which talk to the loopback fake service) names a PEM file of roots trusted
// instead: nothing else is trusted then, and the system's store is never read in full. Read at
// every request: the file is small and tests change it between calls.
QSslConfiguration tls_configuration() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString roots_file = platform::setting("HALVORA_CA_CERTS").value_or(QString());
    if (!roots_file.isEmpty()) {
        QFile file(roots_file);
        conf.setCaCertificates(file.open(QIODevice::ReadOnly)
                                   ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                   : QList<QSslCertificate>());
    }
    return conf;
}

// Windows' own TLS (schannel) verifies the chain against the Windows root store only and ignores
// a configured list of roots. There, with HALVORA_CA_CERTS set, the chain it verified must also
// reach one of the roots in that file; otherwise the connection ends before the request is sent,
// so the file keeps its meaning: nothing else is trusted.
bool roots_need_own_check(const QSslConfiguration& conf) {
    return !platform::setting("HALVORA_CA_CERTS").value_or(QString()).isEmpty() &&
           QSslSocket::activeBackend() == QLatin1String("schannel") &&
           !conf.caCertificates().isEmpty();
}

bool chain_reaches_a_root(const QList<QSslCertificate>& chain,
                          const QList<QSslCertificate>& roots) {
    for (const QSslCertificate& cert : chain) {
        if (roots.contains(cert))
            return true;
    }
    return false;
}

HttpResponse exchange_on_this_thread(const HttpRequest& request) {
    HttpResponse response;
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);

    QNetworkRequest req{QUrl(request.url)};
    req.setSslConfiguration(tls_configuration());
    req.setTransferTimeout(request.timeout_ms);
    if (!request.peer_verify_name.isEmpty())
        req.setPeerVerifyName(request.peer_verify_name);
    // Nothing cached, nothing compressed, no HTTP/2 connection sharing. HTTP/2 would also drop a
    // Host header of the caller's and send the URL's address as :authority.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setRawHeader("Accept-Encoding", "identity");
    // No redirect is followed: the bearer token and the request body go to the address asked
    // for and nowhere else. A 3xx is an answer like any other status.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply> reply;
    if (request.method == "GET")
        reply.reset(manager.get(req));
    else if (request.method == "POST")
        reply.reset(manager.post(req, request.body));
    else if (request.method == "DELETE" && request.body.isEmpty())
        reply.reset(manager.deleteResource(req));
    else
        reply.reset(manager.sendCustomRequest(req, request.method, request.body));

    bool closing = false;
    {
        std::lock_guard guard(g_flight_lock);
        closing = g_closing;
        if (!closing)
            g_in_flight.insert(reply.get());
    }
    if (closing) {
        reply->abort();
        response.network_error = true;
        response.error = CLOSING;
        return response;
    }
    bool untrusted_root = false;
    if (roots_need_own_check(req.sslConfiguration())) {
        QNetworkReply* r = reply.get();
        const QList<QSslCertificate> roots = req.sslConfiguration().caCertificates();
        QObject::connect(r, &QNetworkReply::encrypted, r, [r, roots, &untrusted_root] {
            if (!chain_reaches_a_root(r->sslConfiguration().peerCertificateChain(), roots)) {
                untrusted_root = true;
                r->abort();
            }
        });
    }

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    {
        std::lock_guard guard(g_flight_lock);
        g_in_flight.erase(reply.get());
        closing = g_closing;
    }

    // The status the server sent decides, not Qt's error code: Qt reports some statuses as errors
    // of its own (400 and 418 as a protocol error, 407 as a proxy-authentication error), and
    // those are still the server's answers. A success status counts only when the transfer ended
    // cleanly, so a 2xx body cut short is a failure and never passes as an answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const int code = status.isValid() ? status.toInt() : 0;
    const bool answered = code >= 300 || (code >= 200 && error == QNetworkReply::NoError);
    if (answered) {
        response.status = code;
        response.body = reply->readAll();
        if (code >= 300)
            response.error = QStringLiteral("HTTP %1").arg(code);
    } else if (closing) {
        response.network_error = true;
        response.error = CLOSING;
    } else if (untrusted_root) {
        response.network_error = true;
        response.error =
            QStringLiteral("The service's certificate is not from a trusted authority");
    } else {
        response.network_error = true;
        response.error =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                ? QStringLiteral("The request timed out (%1)").arg(reply->errorString())
                : reply->errorString();
    }
    return response;
}

} // namespace

void http_abort_all() {
    std::lock_guard guard(g_flight_lock);
    g_closing = true;
    // Each reply belongs to its exchange's thread, which runs an event loop: the abort is posted
    // there. The reply stays alive until its exchange has taken it out of the set.
    for (QNetworkReply* reply : g_in_flight)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

HttpResponse http_request(const HttpRequest& request) {
    platform::expect_off_interface_thread("A service call");
    HttpResponse response;
    // A fresh thread per request: its own event loop runs there, and this thread only waits.
    std::unique_ptr<QThread> thread(
        QThread::create([&request, &response] { response = exchange_on_this_thread(request); }));
    thread->setObjectName(QStringLiteral("https-exchange"));
    thread->start();
    thread->wait();
    return response;
}

} // namespace halvora
