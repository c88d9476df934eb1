#include "support/sim_windows.h"

#include "sim_windows/tunnel_filters.h"

#include "sim_windows/services.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <filesystem>
#include <utility>

namespace halvora::test {

namespace {
QString service_path(const QString& dir, const QString& name, const char* ext) {
    return QDir(dir).filePath(QStringLiteral("services/%1.%2").arg(name, QLatin1String(ext)));
}
} // namespace

SimWindows::SimWindows(const TestEnv& env) : _dir(env.path(QStringLiteral("sim-windows"))) {
    QDir().mkpath(_dir);
    _had_saved = qEnvironmentVariableIsSet("HALVORA_SIM_DIR");
    _saved = qgetenv("HALVORA_SIM_DIR");
    qputenv("HALVORA_SIM_DIR", _dir.toUtf8());
}

SimWindows::~SimWindows() {
    if (_had_saved)
        qputenv("HALVORA_SIM_DIR", _saved);
    else
        qunsetenv("HALVORA_SIM_DIR");
}

QList<QStringList> SimWindows::journal() const {
    QList<QStringList> runs;
    const QByteArray all = read_file(QDir(_dir).filePath(QStringLiteral("journal.jsonl")));
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList argv;
        for (const auto& v : QJsonDocument::fromJson(line).array())
            argv << v.toString();
        runs << argv;
    }
    return runs;
}

void SimWindows::clear_journal() {
    QFile::remove(QDir(_dir).filePath(QStringLiteral("journal.jsonl")));
}

void SimWindows::set_no_admin(bool on) {
    const QString path = QDir(_dir).filePath(QStringLiteral("no_admin"));
    if (on)
        write_file(path, {});
    else
        QFile::remove(path);
}

void SimWindows::fail_on(const QStringList& argv) {
    QFile f(QDir(_dir).filePath(QStringLiteral("fail")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(argv.join(QLatin1Char(' ')).toUtf8() + '\n');
}

void SimWindows::clear_failures() {
    QFile::remove(QDir(_dir).filePath(QStringLiteral("fail")));
}

void SimWindows::hang_on(const QStringList& argv) {
    QFile f(QDir(_dir).filePath(QStringLiteral("hang")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(argv.join(QLatin1Char(' ')).toUtf8() + '\n');
}

void SimWindows::clear_hangs() {
    QFile::remove(QDir(_dir).filePath(QStringLiteral("hang")));
}

void SimWindows::set_language(const QString& code) {
    write_file(QDir(_dir).filePath(QStringLiteral("language")), code.toUtf8() + '\n');
}

QString SimWindows::service_state(const QString& name) const {
    sim::Service s;
    if (!sim::query_service(_dir.toStdString(), name.toStdString(),
                            sim::load_timing(_dir.toStdString()), sim::now_ms(), &s))
        return {};
    return QString::fromStdString(s.state);
}

void SimWindows::set_service_state(const QString& name, const QString& state) {
    const std::filesystem::path dir = _dir.toStdString();
    std::string stored = sim::find_service(dir, name.toStdString());
    if (state.isEmpty()) {
        if (!stored.empty())
            sim::remove_service(dir, stored);
        return;
    }
    const sim::Timing timing = sim::load_timing(dir);
    const std::int64_t now = sim::now_ms();
    sim::Service s;
    if (stored.empty() || !sim::read_service(dir, stored, &s) || !sim::advance(&s, timing, now)) {
        if (!stored.empty())
            sim::remove_service(dir, stored);
        s = sim::Service{};
        s.name = name.toStdString();
    }
    s.state = state.toStdString();
    s.since_ms = now;
    s.pending = {};
    s.exit_codes = {};
    sim::write_service(dir, s, timing, now);
}

void SimWindows::set_service_conf(const QString& name, const QByteArray& conf) {
    const std::string stored = sim::find_service(_dir.toStdString(), name.toStdString());
    if (!stored.empty())
        write_file(service_path(_dir, QString::fromStdString(stored), "conf"), conf);
}

QByteArray SimWindows::service_conf(const QString& name) const {
    const std::string stored = sim::find_service(_dir.toStdString(), name.toStdString());
    return stored.empty() ? QByteArray()
                          : read_file(service_path(_dir, QString::fromStdString(stored), "conf"));
}

bool SimWindows::service_marked_for_delete(const QString& name) const {
    sim::Service s;
    return sim::query_service(_dir.toStdString(), name.toStdString(),
                              sim::load_timing(_dir.toStdString()), sim::now_ms(), &s) &&
           s.marked_for_delete;
}

QPair<quint32, quint32> SimWindows::service_exit_codes(const QString& name) const {
    sim::Service s;
    if (!sim::query_service(_dir.toStdString(), name.toStdString(),
                            sim::load_timing(_dir.toStdString()), sim::now_ms(), &s))
        return {0, 0};
    return {s.exit_codes.win32, s.exit_codes.service};
}

QString SimWindows::service_config_path(const QString& name) const {
    sim::Service s;
    if (!sim::query_service(_dir.toStdString(), name.toStdString(),
                            sim::load_timing(_dir.toStdString()), sim::now_ms(), &s))
        return {};
    return QString::fromStdString(s.config_path);
}

void SimWindows::set_timing(int start_pending_ms, int stop_pending_ms, int install_ms,
                            int uninstall_ms, int handle_close_ms) {
    sim::save_timing(_dir.toStdString(), {.start_pending_ms = start_pending_ms,
                                          .stop_pending_ms = stop_pending_ms,
                                          .install_ms = install_ms,
                                          .uninstall_ms = uninstall_ms,
                                          .handle_close_ms = handle_close_ms});
}

void SimWindows::set_start_failure(quint32 win32, quint32 service) {
    write_file(QDir(_dir).filePath(QStringLiteral("start_failure")),
               QByteArray::number(win32) + ' ' + QByteArray::number(service) + '\n');
}

void SimWindows::clear_start_failure() {
    QFile::remove(QDir(_dir).filePath(QStringLiteral("start_failure")));
}

void SimWindows::set_dangerous_script_execution(bool on) {
    const QString path = QDir(_dir).filePath(QStringLiteral("dangerous_script_execution"));
    if (on)
        write_file(path, {});
    else
        QFile::remove(path);
}

QList<QStringList> SimWindows::scripts_run() const {
    QList<QStringList> runs;
    const QByteArray all = read_file(QDir(_dir).filePath(QStringLiteral("scripts_run")));
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList run;
        for (const auto& v : QJsonDocument::fromJson(line).array())
            run << v.toString();
        runs << run;
    }
    return runs;
}

void SimWindows::add_host(const QString& name, const QString& address) {
    QFile f(QDir(_dir).filePath(QStringLiteral("hosts")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write((name + QLatin1Char(' ') + address).toUtf8() + '\n');
}

void SimWindows::reboot() {
    sim::reboot(_dir.toStdString());
}

QMap<QString, QString> SimWindows::firewall_policy() const {
    const QJsonObject fw =
        QJsonDocument::fromJson(read_file(QDir(_dir).filePath(QStringLiteral("firewall.json"))))
            .object();
    const QJsonObject policies = fw.value(QStringLiteral("policies")).toObject();
    QMap<QString, QString> result;
    for (const char* p : {"domain", "private", "public"}) {
        const QString key = QLatin1String(p);
        result.insert(key,
                      policies.value(key).toString(QStringLiteral("blockinbound,allowoutbound")));
    }
    return result;
}

QList<QMap<QString, QString>> SimWindows::firewall_rules() const {
    const QJsonObject fw =
        QJsonDocument::fromJson(read_file(QDir(_dir).filePath(QStringLiteral("firewall.json"))))
            .object();
    QList<QMap<QString, QString>> rules;
    for (const auto& r : fw.value(QStringLiteral("rules")).toArray()) {
        QMap<QString, QString> rule;
        const QJsonObject o = r.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            rule.insert(it.key(), it.value().toString());
        rules << rule;
    }
    return rules;
}

bool SimWindows::would_leave(const sim::Packet& packet) const {
    const QString file = QDir(_dir).filePath(QStringLiteral("firewall.json"));
    if (!sim::would_leave(sim::load_firewall(file.toStdString()), packet))
        return false;
    for (const sim::TunnelFilters& filters : sim::running_tunnel_filters(_dir.toStdString()))
        if (!sim::tunnel_filters_permit(filters, packet))
            return false;
    return true;
}

QList<sim::Firewall> SimWindows::firewall_history() const {
    QList<sim::Firewall> states;
    for (sim::Firewall& fw : sim::load_firewall_history(
             QDir(_dir).filePath(QStringLiteral("firewall-history.jsonl")).toStdString()))
        states << std::move(fw);
    return states;
}

bool SimWindows::would_leave(const sim::Firewall& state, const sim::Packet& packet) {
    return sim::would_leave(state, packet);
}

namespace {
template <typename Change> void change_firewall(const QString& dir, Change change) {
    const std::string file = QDir(dir).filePath(QStringLiteral("firewall.json")).toStdString();
    sim::Firewall fw = sim::load_firewall(file);
    change(fw);
    write_file(QString::fromStdString(file), QByteArray::fromStdString(sim::firewall_text(fw)));
    sim::append_firewall_history(
        QDir(dir).filePath(QStringLiteral("firewall-history.jsonl")).toStdString(), fw);
}
} // namespace

void SimWindows::add_windows_rules() {
    change_firewall(_dir, [](sim::Firewall& fw) {
        for (const sim::Rule& r : sim::windows_outbound_rules())
            fw.rules.push_back(r);
    });
}

void SimWindows::set_profile_state(const QString& profile, bool on) {
    change_firewall(
        _dir, [&](sim::Firewall& fw) { fw.states[profile.toStdString()] = on ? "on" : "off"; });
}

void SimWindows::set_profile_policy(const QString& profile, const QString& policy) {
    change_firewall(_dir, [&](sim::Firewall& fw) {
        fw.policies[profile.toStdString()] = policy.toStdString();
    });
}

} // namespace halvora::test
