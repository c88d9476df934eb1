#include "service/http_exchange.h"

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

namespace halvora {

namespace {

// The system's roots, looked up as each handshake needs them. HALVORA_CA_CERTS (tests, the demo
// and the benchmarks, which talk to the loopback fake service) names a PEM file of roots trusted
// instead: nothing else is trusted then, and the system's store is never read in full. Read at
// every request: the file is small and tests change it between calls.
QSslConfiguration tls_configuration() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString roots_file = qEnvironmentVariable("HALVORA_CA_CERTS");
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
    return !qEnvironmentVariableIsEmpty("HALVORA_CA_CERTS") &&
           QSslSocket::activeBackend() == QLatin1String("schannel") &&
           !conf.caCertificates().isEmpty();
}

bool chain_reaches_a_root(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& roots) {
    for (const QSslCertificate& cert : chain) {
        if (roots.contains(cert))
            return true;
    }
    return false;
}

// QNetworkReply's errors in the content (2xx) and server (4xx) ranges mean a complete HTTP answer
// with an error status; everything else means the answer did not arrive whole.
bool is_http_status_error(QNetworkReply::NetworkError e) {
    const int code = static_cast<int>(e);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

HttpResponse exchange_on_this_thread(const HttpRequest& request) {
    HttpResponse response;
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);

    QNetworkRequest req{QUrl(request.url)};
    req.setSslConfiguration(tls_configuration());
    req.setTransferTimeout(request.timeout_ms);
    // Nothing cached, nothing compressed, no HTTP/2 connection sharing.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setRawHeader("Accept-Encoding", "identity");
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

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    response.status = status.isValid() ? status.toInt() : 0;
    if (error == QNetworkReply::NoError || (response.status > 0 && is_http_status_error(error))) {
        response.body = reply->readAll();
        if (error != QNetworkReply::NoError)
            response.error = QStringLiteral("HTTP %1").arg(response.status);
    } else if (untrusted_root) {
        response.network_error = true;
        response.status = 0;
        response.error = QStringLiteral("The service's certificate is not from a trusted authority");
    } else {
        response.network_error = true;
        response.status = 0;
        response.error =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                ? QStringLiteral("The request timed out (%1)").arg(reply->errorString())
                : reply->errorString();
    }
    return response;
}

} // namespace

HttpResponse http_request(const HttpRequest& request) {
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
