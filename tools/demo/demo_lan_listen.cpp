// halvora-demo-lan: opens a TCP listener on every open port of every device of the simulated LAN
// (the fixture named by HALVORA_SIM_LAN), so the scanner's port probes find them. Loopback
// addresses only; runs until SIGINT or SIGTERM.
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
volatile std::sig_atomic_t stop_requested = 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A signal handler may only set a flag; a timer looks at it.
    std::signal(SIGTERM, [](int) { stop_requested = 1; });
    std::signal(SIGINT, [](int) { stop_requested = 1; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [] {
        if (stop_requested)
            QCoreApplication::quit();
    });
    poll.start(200);

    QFile file(qEnvironmentVariable("HALVORA_SIM_LAN"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "halvora-demo-lan: set HALVORA_SIM_LAN to the simulated LAN's file\n");
        return 2;
    }
    const QJsonArray devices =
        QJsonDocument::fromJson(file.readAll()).object()[u"devices"].toArray();
    int opened = 0;
    for (const auto& d : devices) {
        const QJsonObject dev = d.toObject();
        const QHostAddress address(dev[u"ip"].toString());
        if (address.isNull() || !address.isLoopback())
            continue; // never anything but loopback
        for (const auto& p : dev[u"ports"].toArray()) {
            auto* server = new QTcpServer(&app);
            // Accept and close at once: the scanner only needs the connect to succeed.
            QObject::connect(server, &QTcpServer::newConnection, server, [server] {
                while (auto* s = server->nextPendingConnection()) {
                    s->close();
                    s->deleteLater();
                }
            });
            if (server->listen(address, static_cast<quint16>(p.toInt())))
                ++opened;
            else
                std::fprintf(stderr, "halvora-demo-lan: %s:%d: %s\n",
                             qPrintable(address.toString()), p.toInt(),
                             qPrintable(server->errorString()));
        }
    }
    std::printf("halvora-demo-lan: %d listeners open\n", opened);
    std::fflush(stdout);
    return QCoreApplication::exec();
}
