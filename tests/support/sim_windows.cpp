#include "support/sim_windows.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

QString SimWindows::service_state(const QString& name) const {
    QFile f(service_path(_dir, name, "state"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

void SimWindows::set_service_state(const QString& name, const QString& state) {
    if (state.isEmpty()) {
        QFile::remove(service_path(_dir, name, "state"));
        QFile::remove(service_path(_dir, name, "conf"));
        return;
    }
    QDir(_dir).mkpath(QStringLiteral("services"));
    write_file(service_path(_dir, name, "state"), state.toUtf8() + '\n');
}

QByteArray SimWindows::service_conf(const QString& name) const {
    return read_file(service_path(_dir, name, "conf"));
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
    return sim::would_leave(sim::load_firewall(file.toStdString()), packet);
}

namespace {
template <typename Change> void change_firewall(const QString& dir, Change change) {
    const std::string file = QDir(dir).filePath(QStringLiteral("firewall.json")).toStdString();
    sim::Firewall fw = sim::load_firewall(file);
    change(fw);
    write_file(QString::fromStdString(file), QByteArray::fromStdString(sim::firewall_text(fw)));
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
