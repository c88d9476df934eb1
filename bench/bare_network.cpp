// Reference for the memory figure: the bare Qt Widgets window plus a QNetworkAccessManager made
// and used once, over HTTPS against the loopback fake service named by HALVORA_WEB_BASE (trusting
// the root in HALVORA_CA_CERTS, as the client does), so the TLS back-end is loaded as in the
// client. Runs until it is ended.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare network"));
    window.setCentralWidget(new QLabel(QStringLiteral("bare"), &window));
    window.resize(460, 680);
    window.show();

    const QString base = qEnvironmentVariable("HALVORA_WEB_BASE");
    if (!base.startsWith(QLatin1String("https://127."))) {
        std::fprintf(stderr,
                     "bench_bare_network: HALVORA_WEB_BASE must be a loopback https origin\n");
        return 2;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(
        QSslCertificate::fromPath(qEnvironmentVariable("HALVORA_CA_CERTS")));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/app/version")));
    request.setSslConfiguration(tls);
    QNetworkReply* reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (reply->error() != QNetworkReply::NoError)
            std::fprintf(stderr, "bench_bare_network: %s\n", qPrintable(reply->errorString()));
        reply->deleteLater();
    });
    return QApplication::exec();
}
