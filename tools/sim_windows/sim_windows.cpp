// Simulated Windows tools for tests and the demo: wireguard.exe (tunnel services), sc (service
// queries) and netsh (firewall policy and rules). The same source is built once per program;
// SIM_ROLE picks the behaviour. All state lives in files under $HALVORA_SIM_DIR:
//   journal.jsonl             one JSON array per run: the program name and every argument
//   no_admin                  when present, changes fail as without administrator rights
//   fail                      lines of "program arg arg…"; a run whose arguments begin with
//                             one of them fails with exit status 1
//   services/<name>.state     RUNNING, STOPPED, START_PENDING or STOP_PENDING; the service
//                             exists while this file does
//   services/<name>.conf      the configuration the tunnel service was installed from
//   firewall.json             {"policies": {"domain": …, "private": …, "public": …},
//                              "rules": [{"name": …, "dir": …, …}, …]}
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

const QString PROGRAM = QStringLiteral(SIM_PROGRAM);
const QString ROLE = QStringLiteral(SIM_ROLE);

QDir state_dir;

void out(const QString& text) {
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
}

void err(const QString& text) {
    const QByteArray b = text.toLocal8Bit();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

// One line per run, written with a single append so concurrent runs never interleave.
void journal(const QStringList& argv) {
    QFile f(state_dir.filePath(QStringLiteral("journal.jsonl")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    f.write(QJsonDocument(QJsonArray::fromStringList(argv)).toJson(QJsonDocument::Compact) + '\n');
}

bool no_admin() {
    return QFileInfo::exists(state_dir.filePath(QStringLiteral("no_admin")));
}

bool forced_failure(const QStringList& argv) {
    QFile f(state_dir.filePath(QStringLiteral("fail")));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString joined = argv.join(QLatin1Char(' '));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (joined == line || joined.startsWith(line + QLatin1Char(' ')))
            return true;
    }
    return false;
}

QByteArray read_all(const QString& path, bool* ok = nullptr) {
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

bool write_all(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    return f.commit();
}

// --- services --------------------------------------------------------------------------------

QString service_file(const QString& name, const char* ext) {
    return state_dir.filePath(QStringLiteral("services/%1.%2").arg(name, QLatin1String(ext)));
}

// The state of a service, or an empty string when it does not exist.
QString service_state(const QString& name) {
    bool ok = false;
    const QByteArray s = read_all(service_file(name, "state"), &ok);
    if (!ok)
        return {};
    const QString state = QString::fromUtf8(s).trimmed();
    return state.isEmpty() ? QStringLiteral("STOPPED") : state;
}

void remove_service(const QString& name) {
    QFile::remove(service_file(name, "state"));
    QFile::remove(service_file(name, "conf"));
}

const char* const ELEVATION =
    "The requested operation requires elevation (Run as administrator).\n\n";

int wireguard(const QStringList& args) {
    if (args.size() != 2 || (args[0] != QStringLiteral("/installtunnelservice") &&
                             args[0] != QStringLiteral("/uninstalltunnelservice"))) {
        err(QStringLiteral("Usage: wireguard.exe /installtunnelservice CONFIG_PATH\n"
                           "       wireguard.exe /uninstalltunnelservice TUNNEL_NAME\n"));
        return 1;
    }
    if (no_admin()) {
        err(QStringLiteral("Error: Access is denied. WireGuard must be run as "
                           "Administrator.\n"));
        return 1;
    }
    if (args[0] == QStringLiteral("/installtunnelservice")) {
        const QString path = args[1];
        const QString file = QFileInfo(path).fileName();
        if (!file.endsWith(QStringLiteral(".conf"), Qt::CaseInsensitive) || file.size() <= 5) {
            err(QStringLiteral("Error: Configuration file name must end in .conf: %1\n").arg(path));
            return 1;
        }
        bool ok = false;
        const QByteArray conf = read_all(path, &ok);
        if (!ok) {
            err(QStringLiteral("Error: Unable to read configuration file: %1\n").arg(path));
            return 1;
        }
        const QString name = QStringLiteral("WireGuardTunnel$") + file.left(file.size() - 5);
        const QString state = service_state(name);
        if (state == QStringLiteral("RUNNING") || state == QStringLiteral("START_PENDING")) {
            err(QStringLiteral("Error: Tunnel already installed and running\n"));
            return 1;
        }
        state_dir.mkpath(QStringLiteral("services"));
        if (!write_all(service_file(name, "conf"), conf) ||
            !write_all(service_file(name, "state"), "RUNNING\n")) {
            err(QStringLiteral("Error: Unable to create the service %1\n").arg(name));
            return 1;
        }
        return 0;
    }
    const QString name = QStringLiteral("WireGuardTunnel$") + args[1];
    if (service_state(name).isEmpty()) {
        err(QStringLiteral("Error: The specified service does not exist as an installed "
                           "service.\n"));
        return 1;
    }
    remove_service(name);
    return 0;
}

QString sc_status_block(const QString& name, const QString& state) {
    int code = 1;
    QString flags = QStringLiteral("(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)");
    if (state == QStringLiteral("START_PENDING"))
        code = 2;
    else if (state == QStringLiteral("STOP_PENDING"))
        code = 3;
    else if (state == QStringLiteral("RUNNING")) {
        code = 4;
        flags = QStringLiteral("(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)");
    }
    return QStringLiteral("\nSERVICE_NAME: %1 \n"
                          "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                          "        STATE              : %2  %3 \n"
                          "                                %4\n"
                          "        WIN32_EXIT_CODE    : 0  (0x0)\n"
                          "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                          "        CHECKPOINT         : 0x0\n"
                          "        WAIT_HINT          : 0x0\n")
        .arg(name)
        .arg(code)
        .arg(state, flags);
}

int sc(const QStringList& args) {
    if (args.isEmpty() || args[0] != QStringLiteral("query") || args.size() > 2) {
        out(QStringLiteral("DESCRIPTION:\n        SC is a command line program used for "
                           "communicating with the\n        Service Control Manager and "
                           "services.\nUSAGE:\n        sc query [service name]\n"));
        return 1;
    }
    if (args.size() == 1) {
        const QStringList files = QDir(state_dir.filePath(QStringLiteral("services")))
                                      .entryList({QStringLiteral("*.state")}, QDir::Files);
        for (const QString& f : files) {
            const QString name = f.left(f.size() - 6);
            out(sc_status_block(name, service_state(name)));
        }
        return 0;
    }
    const QString state = service_state(args[1]);
    if (state.isEmpty()) {
        out(QStringLiteral("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                           "The specified service does not exist as an installed service.\n\n"));
        return 1060; // a POSIX exit status keeps only the low byte: 36 here
    }
    out(sc_status_block(args[1], state));
    return 0;
}

// --- firewall --------------------------------------------------------------------------------

const QStringList PROFILES = {QStringLiteral("domain"), QStringLiteral("private"),
                              QStringLiteral("public")};
const QString DEFAULT_POLICY = QStringLiteral("blockinbound,allowoutbound");

QString firewall_path() {
    return state_dir.filePath(QStringLiteral("firewall.json"));
}

QJsonObject load_firewall() {
    QJsonObject fw = QJsonDocument::fromJson(read_all(firewall_path())).object();
    QJsonObject policies = fw.value(QStringLiteral("policies")).toObject();
    for (const QString& p : PROFILES)
        if (!policies.contains(p))
            policies.insert(p, DEFAULT_POLICY);
    fw.insert(QStringLiteral("policies"), policies);
    if (!fw.value(QStringLiteral("rules")).isArray())
        fw.insert(QStringLiteral("rules"), QJsonArray());
    return fw;
}

bool save_firewall(const QJsonObject& fw) {
    return write_all(firewall_path(), QJsonDocument(fw).toJson(QJsonDocument::Indented));
}

int netsh_error(const QString& text) {
    out(text);
    return 1;
}

int netsh_ok() {
    out(QStringLiteral("Ok.\n\n"));
    return 0;
}

bool valid_policy(const QString& policy) {
    const QStringList parts = policy.toLower().split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    static const QStringList in = {QStringLiteral("blockinbound"),
                                   QStringLiteral("blockinboundalways"),
                                   QStringLiteral("allowinbound"), QStringLiteral("notconfigured")};
    static const QStringList outb = {QStringLiteral("allowoutbound"),
                                     QStringLiteral("blockoutbound"),
                                     QStringLiteral("notconfigured")};
    return in.contains(parts[0]) && outb.contains(parts[1]);
}

// "key=value" arguments, keys in lower case; false when one has no "=".
bool parse_pairs(const QStringList& args, QJsonObject* pairs) {
    for (const QString& a : args) {
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        pairs->insert(a.left(eq).toLower(), a.mid(eq + 1));
    }
    return true;
}

int netsh_show(const QJsonObject& fw) {
    const QJsonObject policies = fw.value(QStringLiteral("policies")).toObject();
    for (const QString& p : PROFILES) {
        QString title = p;
        title[0] = title[0].toUpper();
        out(QStringLiteral(
                "\n%1 Profile Settings: \n"
                "----------------------------------------------------------------------\n"
                "State                                 ON\n"
                "Firewall Policy                       %2\n")
                .arg(title, policies.value(p).toString()));
    }
    out(QStringLiteral("Ok.\n\n"));
    return 0;
}

int netsh(const QStringList& args) {
    const QString usage = QStringLiteral("The following command was not found: %1.\n")
                              .arg(args.join(QLatin1Char(' ')));
    if (args.size() < 2 || args[0].toLower() != QStringLiteral("advfirewall"))
        return netsh_error(usage);
    QJsonObject fw = load_firewall();
    const QString verb = args[1].toLower();
    if (verb == QStringLiteral("show"))
        return netsh_show(fw);
    if (verb == QStringLiteral("set")) {
        if (args.size() != 5 || args[3].toLower() != QStringLiteral("firewallpolicy"))
            return netsh_error(usage);
        QStringList targets;
        const QString which = args[2].toLower();
        if (which == QStringLiteral("allprofiles"))
            targets = PROFILES;
        else if (which.endsWith(QStringLiteral("profile")) &&
                 PROFILES.contains(which.left(which.size() - 7)))
            targets = {which.left(which.size() - 7)};
        else
            return netsh_error(usage);
        if (!valid_policy(args[4]))
            return netsh_error(QStringLiteral("A specified value is not valid.\n\n"));
        if (no_admin())
            return netsh_error(QString::fromLatin1(ELEVATION));
        QJsonObject policies = fw.value(QStringLiteral("policies")).toObject();
        for (const QString& t : targets)
            policies.insert(t, args[4].toLower());
        fw.insert(QStringLiteral("policies"), policies);
        return save_firewall(fw) ? netsh_ok() : netsh_error(QStringLiteral("An error occurred.\n"));
    }
    if (verb != QStringLiteral("firewall") || args.size() < 5 ||
        args[3].toLower() != QStringLiteral("rule"))
        return netsh_error(usage);
    const QString action = args[2].toLower();
    QJsonObject pairs;
    if (!parse_pairs(args.mid(4), &pairs) || !pairs.contains(QStringLiteral("name")))
        return netsh_error(usage);
    QJsonArray rules = fw.value(QStringLiteral("rules")).toArray();
    if (action == QStringLiteral("add")) {
        for (const char* key : {"dir", "action"})
            if (!pairs.contains(QLatin1String(key)))
                return netsh_error(usage);
        if (no_admin())
            return netsh_error(QString::fromLatin1(ELEVATION));
        rules.append(pairs);
        fw.insert(QStringLiteral("rules"), rules);
        return save_firewall(fw) ? netsh_ok() : netsh_error(QStringLiteral("An error occurred.\n"));
    }
    if (action == QStringLiteral("delete")) {
        if (no_admin())
            return netsh_error(QString::fromLatin1(ELEVATION));
        const QString name = pairs.value(QStringLiteral("name")).toString();
        QJsonArray kept;
        int removed = 0;
        for (const auto& r : rules) {
            if (r.toObject().value(QStringLiteral("name")).toString() == name)
                ++removed;
            else
                kept.append(r);
        }
        if (removed == 0)
            return netsh_error(QStringLiteral("\nNo rules match the specified criteria.\n\n"));
        fw.insert(QStringLiteral("rules"), kept);
        if (!save_firewall(fw))
            return netsh_error(QStringLiteral("An error occurred.\n"));
        out(QStringLiteral("\nDeleted %1 rule(s).\nOk.\n\n").arg(removed));
        return 0;
    }
    return netsh_error(usage);
}

} // namespace

int main(int argc, char** argv) {
    const QString dir = qEnvironmentVariable("HALVORA_SIM_DIR");
    if (dir.isEmpty()) {
        err(QStringLiteral("%1 (simulated): HALVORA_SIM_DIR is not set; it must name the "
                           "directory that holds the simulated system's state.\n")
                .arg(PROGRAM));
        return 2;
    }
    if (!QDir().mkpath(dir)) {
        err(QStringLiteral("%1 (simulated): cannot create %2\n").arg(PROGRAM, dir));
        return 2;
    }
    state_dir = QDir(dir);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    journal(QStringList{PROGRAM} + args);

    if (forced_failure(QStringList{PROGRAM} + args)) {
        err(QStringLiteral("%1 (simulated): failure requested by the test\n").arg(PROGRAM));
        return 1;
    }
    if (ROLE == QStringLiteral("wireguard"))
        return wireguard(args);
    if (ROLE == QStringLiteral("sc"))
        return sc(args);
    return netsh(args);
}
