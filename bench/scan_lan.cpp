// One scanner sweep over a LAN of real network namespaces that scripts/lib/netns-lan.sh builds
// for scripts/benchmark.sh: the system's own ping and arp, real TCP to hosts that listen, refuse
// or silently drop it, and the system's resolver. Two modes:
//
//   bench_scan_lan scan DEVICES WITH_PORTS
//       Runs scan_network() once and prints "<milliseconds> <devices> <devices with open
//       ports>". Exits 1 when the sweep found other counts than expected (a LAN that did not
//       come up as built would time something else). Every record goes to stderr when
//       BENCH_SCAN_LAN_RECORDS is set.
//   bench_scan_lan listen PORT...
//       Listens on every address of its namespace on each port and accepts and closes every
//       connection, like a device's services. Runs until it is killed.
//
// The scan mode refuses to run in the network namespace named by BENCH_OUTER_NETNS (the one
// the benchmark was started in, as /proc/self/ns/net reads there), in a namespace with a
// default route, or unless HALVORA_SCANNER_LOCAL_IP is an address of 198.18.0.0/15, the range
// the benchmark's LAN uses: the real ping and the probes must never leave that LAN. POSIX only,
// like the rest of bench/.
#include "json/json_form.h"
#include "scanner/halvora_scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace halvora;
using namespace halvora::scanner;

namespace {

QByteArray link_target(const char* path) {
    char buf[256];
    const ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, static_cast<qsizetype>(n)) : QByteArray();
}

// Empty when this process may sweep; else why not.
QString refusal() {
    const QByteArray mine = link_target("/proc/self/ns/net");
    const QByteArray outer = qgetenv("BENCH_OUTER_NETNS");
    if (mine.isEmpty() || outer.isEmpty() || mine == outer)
        return QStringLiteral("not inside a network namespace of its own");
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the routing table");
    for (const QByteArray& line : routes.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 && fields[1] == "00000000")
            return QStringLiteral("the namespace has a default route");
    }
    const QHostAddress local(qEnvironmentVariable(LOCAL_IP_ENV));
    if (!local.isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 15))
        return QStringLiteral("%1 is not in 198.18.0.0/15").arg(QLatin1String(LOCAL_IP_ENV));
    return {};
}

int scan(int devices_expected, int with_ports_expected) {
    const QString why = refusal();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "bench_scan_lan: refusing to sweep: %s\n", qPrintable(why));
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const DeviceList devices = scan_network();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    int with_ports = 0;
    for (const DeviceRecord& d : devices) {
        if (!json_member(d, "open_ports").empty())
            ++with_ports;
        if (qEnvironmentVariableIsSet("BENCH_SCAN_LAN_RECORDS"))
            std::fprintf(stderr, "%s\n", json_compact(d).c_str());
    }
    std::printf("%.1f %lld %d\n", ms, static_cast<long long>(devices.size()), with_ports);
    if (devices.size() != devices_expected || with_ports != with_ports_expected) {
        std::fprintf(stderr,
                     "bench_scan_lan: found %lld devices, %d with open ports; the LAN has %d and "
                     "%d\n",
                     static_cast<long long>(devices.size()), with_ports, devices_expected,
                     with_ports_expected);
        return 1;
    }
    return 0;
}

int listen_on(const std::vector<int>& ports) {
    std::vector<pollfd> fds;
    for (const int port : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 64) != 0) {
            std::fprintf(stderr, "bench_scan_lan: cannot listen on port %d\n", port);
            return 1;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (pollfd& p : fds) {
            if (p.revents & POLLIN) {
                const int c = ::accept(p.fd, nullptr, nullptr);
                if (c >= 0)
                    ::close(c);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "listen" && argc > 2) {
        std::vector<int> ports;
        for (int i = 2; i < argc; ++i)
            ports.push_back(std::atoi(argv[i]));
        return listen_on(ports);
    }
    if (mode == "scan" && argc == 4) {
        QCoreApplication app(argc, argv);
        return scan(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: bench_scan_lan scan DEVICES WITH_PORTS | listen PORT...\n");
    return 2;
}
