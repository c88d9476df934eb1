// The simulated LAN for scanner tests: writes the fixture that the stand-in ping and arp read,
// points the environment at it, gives the engine a hosts file and a local address so no lookup
// or probe leaves loopback, and opens real TCP listeners for the devices' open ports and for
// devices that drop TCP.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QHostAddress;
class QTcpServer;
class QTcpSocket;

namespace halvora::test {

struct SimDevice {
    QString ip = {};       // 127.x.y.z only
    QString mac = {};      // as arp prints it ("aa:bb:..", "0:11:.."), or "incomplete"
    QString hostname = {}; // empty: no reverse name
    QList<int> ports = {}; // listeners opened by open_ports()
    // Drops TCP silently on every probed port but its listening `ports`, as a phone or a
    // firewalled PC does: a connect is neither accepted nor refused and runs into its time-out.
    // Set up by open_ports().
    bool drops_tcp = false;
    bool answers = true;    // ping exits 0
    int ping_delay_ms = -1; // < 0: the LAN's global delay
    QString iface = {};     // windows form: the interface block it is listed under
    QString arp_type = QStringLiteral("dynamic");
    bool in_arp = true;
    bool ping_hangs = false; // a ping of it never answers until it is killed
};

// True when `ping` and `arp` on PATH are the project's simulators; *why says what is wrong.
bool simulators_on_path(QString* why);

// Puts the simulators first on PATH for the rest of the process.
void put_simulators_first_on_path();

class SimLan {
public:
    enum class Form { Linux, Windows };

    // Files go into dir; the environment is restored by the destructor.
    explicit SimLan(const QString& dir);
    ~SimLan();
    SimLan(const SimLan&) = delete;
    SimLan& operator=(const SimLan&) = delete;

    void set_form(Form form) { _form = form; }
    void set_ping_delay_ms(int ms) { _ping_delay_ms = ms; }
    void set_arp_exit(int code) { _arp_exit = code; }
    void set_arp_output(const QByteArray& raw) { _arp_output = raw; }
    // Runs that never answer until they are killed (for ten minutes at most): every ping (a
    // device's own ping_hangs still makes its ping hang) and arp.
    void set_ping_hangs(bool on) { _ping_hangs = on; }
    void set_arp_hangs(bool on) { _arp_hangs = on; }
    void add_interface(const QString& address, const QString& index);
    void add(const SimDevice& device) { _devices.append(device); }
    // The engine's local address (HALVORA_SCANNER_LOCAL_IP).
    void set_local_ip(const QString& ip) { _local_ip = ip; }

    // Writes the fixture and hosts file and sets HALVORA_SIM_LAN, HALVORA_SIM_LAN_JOURNAL,
    // HALVORA_SCANNER_HOSTS and HALVORA_SCANNER_LOCAL_IP.
    bool write();

    // Opens a listener on ip:port for each device port; a port that cannot be bound is left
    // out. Returns what is listening per address. For a device that drops TCP it occupies every
    // other probed port with a listener whose accept queue is full and never drained: the
    // kernel then drops each further connection request without an answer, as a firewall's
    // DROP does, and nothing leaves loopback.
    QMap<QString, QList<int>> open_ports();
    // The devices that drop TCP on every probed port they do not listen on (after
    // open_ports()); one whose ports could not all be taken is missing.
    QStringList dropping() const { return _dropping; }
    // True once the listener on ip:port has been connected to (its connection is taken and
    // kept). Needs the caller's event loop to run, as QTRY_VERIFY does.
    bool connected_to(const QString& ip, int port);

    // The journal lines without their pid: "ping -c 1 -W 1 127.0.0.5".
    QStringList journal() const;
    // The pids of the journal's lines, in order.
    QList<qint64> journal_pids() const;

private:
    bool _drop_tcp(const QHostAddress& address, const QList<int>& except);

    QString _dir;
    Form _form = Form::Linux;
    int _ping_delay_ms = 0;
    int _arp_exit = 0;
    bool _ping_hangs = false;
    bool _arp_hangs = false;
    QByteArray _arp_output;
    QString _local_ip = QStringLiteral("127.0.0.1");
    QList<QPair<QString, QString>> _interfaces;
    QList<SimDevice> _devices;
    std::vector<std::unique_ptr<QTcpServer>> _servers;
    QMap<QPair<QString, int>, QTcpServer*> _listening;       // the open ports' listeners
    std::vector<std::unique_ptr<QTcpSocket>> _queue_fillers; // hold the dropping queues full
    QStringList _dropping;
};

} // namespace halvora::test

// Not a skip: a test that would run the system's own ping or arp must fail loudly. For Qt Test
// functions (it uses QVERIFY2).
#define REQUIRE_SIM_LAN()                                                                          \
    do {                                                                                           \
        QString why_;                                                                              \
        QVERIFY2(halvora::test::simulators_on_path(&why_), qPrintable(why_));                      \
    } while (false)
