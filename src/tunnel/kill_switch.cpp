#include "tunnel/kill_switch.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/user_files.h"
#include "service/service_route.h"
#include "tunnel/address_ranges.h"
#include "tunnel/endpoint_address.h"
#include "tunnel/netsh_output.h"
#include "tunnel/tunnel_service.h"
#include "tunnel/wg_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

namespace halvora {

namespace {

const QString NAME_ARG = QStringLiteral("name=") + KS_RULE;
// A rule that blocks everything (loopback aside) while rules of ours that this process does not
// know are replaced. A name of its own, so that deleting all of them leaves it in place.
const QString HOLD_NAME_ARG = NAME_ARG + QStringLiteral("-Hold");
const QStringList& PROFILES = FIREWALL_PROFILES;

using Rules = QList<QStringList>;

// The rules this process wrote last while the switch was on, so that a refresh with nothing
// changed runs no netsh. Guarded by g_lock, which also keeps two changes from interleaving.
std::mutex g_lock;
std::optional<Rules> g_written;
// Our rules in the firewall as this process knows them: exactly these, or nothing known (before
// this process has written any, or after a netsh run that may or may not have changed them).
// Guarded by g_lock.
std::optional<Rules> g_present;
// Whether the rule named HOLD_NAME_ARG may be in the firewall. Guarded by g_lock.
bool g_hold = false;

// The limit of the netsh run in progress (ks_* take it as an argument), read on the worker that
// holds g_lock or is about to take it.
thread_local std::chrono::milliseconds t_netsh_limit = NETSH_TIMEOUT;

// Every netsh run has a time limit: a wedged firewall service must not hold the connection's
// worker, and Quit with it, for ever. A run over the limit is ended and counts as failed.
platform::ToolRun netsh_run(const QStringList& args) {
    const platform::ToolRun run = platform::run_tool(platform::tool_program(platform::Tool::Netsh),
                                                     args, static_cast<int>(t_netsh_limit.count()));
    if (run.timed_out)
        hv_logger::error(
            QStringLiteral("netsh did not answer within %1 s and was ended: netsh %2")
                .arg(QString::number(t_netsh_limit.count() / 1000.0), args.join(QLatin1Char(' '))));
    return run;
}

// Sets the netsh limit for one call of the kill switch's operations.
class NetshLimit {
public:
    explicit NetshLimit(std::chrono::milliseconds limit) : _before(t_netsh_limit) {
        t_netsh_limit = limit;
    }
    ~NetshLimit() { t_netsh_limit = _before; }
    NetshLimit(const NetshLimit&) = delete;
    NetshLimit& operator=(const NetshLimit&) = delete;

private:
    std::chrono::milliseconds _before;
};

// What became of a change: made, refused (the firewall is as before), or not known (netsh was
// ended before it answered).
enum class Change { made, refused, unknown };

// A change to the firewall; a refused one is logged with what netsh said.
Change change(const QStringList& args) {
    const platform::ToolRun run = netsh_run(args);
    if (run.succeeded())
        return Change::made;
    hv_logger::error(QStringLiteral("netsh ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     run.failure_said());
    return run.timed_out ? Change::unknown : Change::refused;
}

bool netsh(const QStringList& args) {
    return change(args) == Change::made;
}

bool set_policy(const QString& profiles, const QString& policy) {
    return netsh({QStringLiteral("advfirewall"), QStringLiteral("set"), profiles,
                  QStringLiteral("firewallpolicy"), policy});
}

// Deletes every rule named KS_RULE, and the hold rule, which a process that ended while it
// replaced rules may have left. netsh fails when there is none; that is no failure here, and so
// what is left is not known.
void delete_rules() {
    const QStringList del = {QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                             QStringLiteral("delete"), QStringLiteral("rule")};
    netsh_run(del + QStringList{NAME_ARG});
    if (!netsh_run(del + QStringList{HOLD_NAME_ARG}).timed_out)
        g_hold = false;
    g_present.reset();
}

Change add_rule(const QStringList& rule) {
    return change(QStringList{QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                              QStringLiteral("add"), QStringLiteral("rule"), NAME_ARG,
                              QStringLiteral("dir=out")} +
                  rule);
}

// Deletes RULE alone. netsh deletes every rule that its criteria match, a criterion not given
// matching any value, so each field the rule has is given, and "any" for each it leaves open: a
// rule of ours that differs only by having a value there is not caught. netsh has no criterion
// for the action; rules_for never builds two rules that differ only in it. Ports are criteria
// only where the rule's protocol has them.
Change delete_rule(const QStringList& rule) {
    QMap<QString, QString> field;
    for (const QString& arg : rule)
        field.insert(arg.section(QLatin1Char('='), 0, 0), arg.section(QLatin1Char('='), 1));
    QStringList args = {QStringLiteral("advfirewall"),
                        QStringLiteral("firewall"),
                        QStringLiteral("delete"),
                        QStringLiteral("rule"),
                        NAME_ARG,
                        QStringLiteral("dir=out")};
    if (field.contains(QStringLiteral("program")))
        args << QStringLiteral("program=") + field.value(QStringLiteral("program"));
    QStringList keys = {QStringLiteral("localip"), QStringLiteral("remoteip"),
                        QStringLiteral("protocol")};
    const QString protocol = field.value(QStringLiteral("protocol"));
    if (protocol == QLatin1String("tcp") || protocol == QLatin1String("udp"))
        keys << QStringLiteral("localport") << QStringLiteral("remoteport");
    for (const QString& key : keys)
        args << key + QLatin1Char('=') + field.value(key, QStringLiteral("any"));
    return change(args);
}
// --- reading the firewall's state ----------------------------------------------------------------

// The answer of "netsh advfirewall show allprofiles SETTING", decoded; nothing (logged) when
// netsh failed.
std::optional<QString> show(const QString& setting) {
    const platform::ToolRun run = netsh_run({QStringLiteral("advfirewall"), QStringLiteral("show"),
                                             QStringLiteral("allprofiles"), setting});
    if (!run.succeeded()) {
        hv_logger::error(QStringLiteral("netsh advfirewall show allprofiles ") + setting +
                         QStringLiteral(": ") + run.failure_said());
        return std::nullopt;
    }
    return platform::decode_tool_output(run.out);
}

// The profiles whose firewall is off; nullopt when that cannot be told for every profile. The
// firewall's own object answers in numbers; where it cannot be asked (Wine's does not implement
// the call), netsh's words are read, and a word that is not a known ON or OFF means "cannot
// tell".
std::optional<QStringList> profiles_off() {
    std::array<std::optional<bool>, 3> states;
    if (const auto enabled = platform::firewall_profiles_enabled()) {
        for (std::size_t i = 0; i < states.size(); ++i)
            states[i] = (*enabled)[i];
    } else {
        const auto text = show(QStringLiteral("state"));
        if (!text)
            return std::nullopt;
        const auto read = netsh_profile_states(*text);
        if (!read) {
            hv_logger::error(QStringLiteral("netsh advfirewall show allprofiles state: not three "
                                            "profiles in its answer"));
            return std::nullopt;
        }
        states = *read;
    }
    QStringList off;
    for (qsizetype i = 0; i < PROFILES.size(); ++i) {
        const std::optional<bool> on = states[static_cast<std::size_t>(i)];
        if (!on) {
            hv_logger::error(QStringLiteral("The Windows Firewall's state for the %1 profile is "
                                            "worded in a way the client does not know.")
                                 .arg(PROFILES[i]));
            return std::nullopt;
        }
        if (!*on)
            off << PROFILES[i];
    }
    return off;
}

// Each profile's policy in lower case; nullopt when it could not be read.
std::optional<QStringList> current_policies() {
    const auto text = show(QStringLiteral("firewallpolicy"));
    if (!text)
        return std::nullopt;
    const auto policies = netsh_profile_policies(*text);
    if (!policies)
        hv_logger::error(QStringLiteral("netsh advfirewall show allprofiles firewallpolicy: not "
                                        "one policy for each of three profiles in its answer"));
    return policies;
}

// --- the saved policy
// -----------------------------------------------------------------------------

// The saved policies, one per profile in PROFILES' order; nullopt when none (or a damaged file)
// was saved. Only netsh's own policy values count: the file feeds an elevated change.
std::optional<QStringList> saved_policies() {
    QFile f(paths::ks_policy_file());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList policies(PROFILES.size());
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        const qsizetype at = PROFILES.indexOf(line.section(QLatin1Char('='), 0, 0));
        const QString value = line.section(QLatin1Char('='), 1);
        if (at >= 0 && is_firewall_policy(value))
            policies[at] = value.toLower();
    }
    if (policies.contains(QString()))
        return std::nullopt;
    return policies;
}

bool save_policies(const QStringList& policies) {
    if (!platform::prepare_protected_dir(paths::PROTECTED_FILES))
        return false;
    QString text;
    for (qsizetype i = 0; i < PROFILES.size(); ++i)
        text += PROFILES[i] + QLatin1Char('=') + policies[i] + QLatin1Char('\n');
    return platform::write_private_file(paths::ks_policy_file(), platform::encode_text_file(text));
}

// Sets the saved policies back, or KS_POLICY_OFF on every profile when none were saved: one
// command when all profiles get the same, else one per profile.
bool restore_policies() {
    const QStringList policies =
        saved_policies().value_or(QStringList(PROFILES.size(), KS_POLICY_OFF));
    if (policies.count(policies.first()) == policies.size())
        return set_policy(QStringLiteral("allprofiles"), policies.first());
    bool ok = true;
    for (qsizetype i = 0; i < PROFILES.size(); ++i)
        ok = set_policy(PROFILES[i] + QStringLiteral("profile"), policies[i]) && ok;
    return ok;
}

// --- what the rules are built from
// ----------------------------------------------------------------

struct Tunnel {
    QStringList addresses;     // the interface's own addresses
    QList<Endpoint> endpoints; // by address only
};

// The Address and Endpoint values of a configuration text. Values that are none of these are
// left out, so what they would have let through stays blocked; an endpoint by host name too.
Tunnel tunnel_of(const QString& conf) {
    Tunnel t;
    const WgConfig config = read_wg_config(conf);
    for (const QString& item : config.addresses) {
        // "10.66.0.2/32": the interface's own address is the part before the prefix length; the
        // rest of that subnet is other hosts.
        QHostAddress a;
        if (a.setAddress(item.section(QLatin1Char('/'), 0, 0).trimmed()) && a.scopeId().isEmpty() &&
            !t.addresses.contains(a.toString()))
            t.addresses << a.toString();
    }
    for (const WgConfig::Peer& peer : config.peers) {
        const auto ep = parse_endpoint(peer.endpoint);
        const bool known = std::any_of(t.endpoints.begin(), t.endpoints.end(), [&](auto& e) {
            return ep && e.host == ep->host && e.port == ep->port;
        });
        if (ep && ep->is_address && !known)
            t.endpoints << *ep;
    }
    return t;
}

// HalvoraVPN.conf while the tunnel service is installed from it; empty otherwise, so that a
// configuration left from an earlier connect opens nothing.
QString installed_conf() {
    if (!wg_installed())
        return {};
    QFile f(conf_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll());
}

// The computer's own IPv4 subnets, none wider than a /16 (a wider netmask would open much of
// the Internet), without the tunnel's addresses.
QStringList local_subnets(const QStringList& tunnel_addresses) {
    QStringList subnets;
    if (const std::optional<QString> setting = platform::setting(KS_LOCAL_SUBNETS_ENV)) {
        const QString& forced = *setting;
        if (forced == QLatin1String("none"))
            return subnets;
        for (const QString& s : forced.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const auto [a, n] = QHostAddress::parseSubnet(s.trimmed());
                a.protocol() == QAbstractSocket::IPv4Protocol && n >= 16)
                subnets << a.toString() + QLatin1Char('/') + QString::number(n);
        return subnets;
    }
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : iface.addressEntries()) {
            const QHostAddress ip = e.ip();
            const int prefix = std::max(e.prefixLength(), 16);
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || prefix >= 32 ||
                tunnel_addresses.contains(ip.toString()))
                continue;
            const quint32 mask = ~quint32(0) << (32 - prefix);
            const QString subnet = QHostAddress(ip.toIPv4Address() & mask).toString() +
                                   QLatin1Char('/') + QString::number(prefix);
            if (!subnets.contains(subnet))
                subnets << subnet;
        }
    }
    return subnets;
}

// The argument lists that follow "name=… dir=out" of every rule, block rules first.
Rules rules_for(const QString& conf) {
    const Tunnel tunnel = tunnel_of(conf);
    const auto service = remembered_service_addresses();
    const QStringList subnets = local_subnets(tunnel.addresses);

    // What may be reached from outside the tunnel.
    QStringList reachable;
    for (const Endpoint& e : tunnel.endpoints)
        reachable << e.host;
    if (service)
        reachable << service->addresses;
    reachable << subnets
              << QStringList{QStringLiteral("255.255.255.255"), QStringLiteral("127.0.0.0/8"),
                             QStringLiteral("::1"), QStringLiteral("fe80::/10"),
                             QStringLiteral("ff00::/8")};

    const QStringList outside_tunnel =
        tunnel.addresses.isEmpty()
            ? QStringList()
            : QStringList{QStringLiteral("localip=") + addresses_outside(tunnel.addresses)};
    const QString block = QStringLiteral("action=block");
    const QString allow = QStringLiteral("action=allow");
    Rules rules;
    rules << QStringList{block} + outside_tunnel +
                 QStringList{QStringLiteral("remoteip=") + addresses_outside(reachable)};
    rules << QStringList{block} + outside_tunnel +
                 QStringList{QStringLiteral("protocol=udp"), QStringLiteral("remoteport=53")};
    rules << QStringList{block} + outside_tunnel +
                 QStringList{QStringLiteral("protocol=tcp"), QStringLiteral("remoteport=53,853")};
    if (!tunnel.addresses.isEmpty())
        rules << QStringList{allow,
                             QStringLiteral("localip=") + tunnel.addresses.join(QLatin1Char(','))};
    for (const Endpoint& e : tunnel.endpoints)
        rules << QStringList{allow, QStringLiteral("protocol=udp"),
                             QStringLiteral("remoteip=") + e.host,
                             QStringLiteral("remoteport=") + QString::number(e.port)};
    if (service && !service->addresses.isEmpty())
        rules << QStringList{allow, QStringLiteral("program=") + platform::executable_path(),
                             QStringLiteral("protocol=tcp"),
                             QStringLiteral("remoteip=") +
                                 service->addresses.join(QLatin1Char(',')),
                             QStringLiteral("remoteport=") + QString::number(service->port)};
    if (!subnets.isEmpty())
        rules << QStringList{allow, QStringLiteral("remoteip=") + subnets.join(QLatin1Char(','))};
    rules << QStringList{allow, QStringLiteral("protocol=udp"), QStringLiteral("localport=68"),
                         QStringLiteral("remoteport=67")};
    rules << QStringList{allow, QStringLiteral("protocol=udp"), QStringLiteral("localport=546"),
                         QStringLiteral("remoteport=547")};
    rules << QStringList{allow, QStringLiteral("protocol=icmpv6"),
                         QStringLiteral("remoteip=fe80::/10,ff00::/8")};
    return rules;
}

// --- turning on and off
// ---------------------------------------------------------------------------

QString profile_list(const QStringList& names) {
    if (names.size() == 1)
        return names.first() + QStringLiteral(" profile");
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last() + QStringLiteral(" profiles");
}

KsResult failed(const QString& message) {
    return {false, message};
}

const QString REFUSED_ON = QStringLiteral(
    "The kill switch could not be turned on: the Windows Firewall refused a change.");
const QString REFUSED_AGAIN = QStringLiteral(
    "The kill switch could not renew its firewall rules. Traffic stays blocked; turn the kill "
    "switch off to let it out again.");

bool write_marker() {
    QString why;
    if (!platform::prepare_protected_dir(paths::PROTECTED_FILES, &why)) {
        hv_logger::error(QStringLiteral("The kill switch's marker could not be written: ") + why);
        return false;
    }
    QFile marker(paths::ks_file());
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        marker.close();
        if (marker.error() == QFileDevice::NoError)
            return true;
    }
    hv_logger::error(QStringLiteral("The kill switch's marker could not be written to %1: %2")
                         .arg(QDir::toNativeSeparators(marker.fileName()), marker.errorString()));
    return false;
}

// The firewall must filter on every profile for the rules to hold.
std::optional<KsResult> firewall_not_filtering() {
    const auto off = profiles_off();
    if (!off)
        return failed(QStringLiteral("The Windows Firewall's state could not be read, so the "
                                     "kill switch cannot be relied on."));
    if (!off->isEmpty())
        return failed(QStringLiteral("The Windows Firewall is off for the %1. Turn it on to use "
                                     "the kill switch.")
                          .arg(profile_list(*off)));
    return std::nullopt;
}

bool policy_blocking() {
    const auto policies = current_policies();
    return policies && policies->count(KS_POLICY_ON) == policies->size();
}

// Turns the rules known to be there (g_present) into RULES and sets the blocking policy: the
// rules that are new go in first, so that a block rule of ours is there at every moment; the
// ones no longer wanted go last, each alone; the ones in both stay untouched. Between the two,
// old and new rules together let out nothing that either set alone would not. Called with
// g_lock held.
bool update_rules(const Rules& rules) {
    for (const QStringList& rule : rules) {
        if (g_present->contains(rule))
            continue;
        const Change added = add_rule(rule);
        if (added == Change::unknown)
            g_present.reset();
        if (added != Change::made)
            return false;
        *g_present << rule;
    }
    if (!set_policy(QStringLiteral("allprofiles"), KS_POLICY_ON))
        return false;
    // A rule that could not be deleted may be gone already (someone reset the firewall), or
    // still there: either way what is there is no longer known, and the next application
    // replaces it all.
    bool deleted_all = true;
    const Rules present = *g_present;
    for (const QStringList& rule : present) {
        if (rules.contains(rule))
            continue;
        if (delete_rule(rule) == Change::made) {
            if (g_present)
                g_present->removeAll(rule);
        } else {
            g_present.reset();
            deleted_all = false;
        }
    }
    return deleted_all;
}

// Replaces rules of ours that this process does not know (an earlier one wrote them, or a netsh
// run was ended) while the switch is on: they cannot be told apart from the new ones, so they
// all go, and the hold rule blocks everything until the new ones are in. Called with g_lock held.
bool replace_unknown_rules(const Rules& rules) {
    g_hold = true;
    if (!netsh({QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("add"),
                QStringLiteral("rule"), HOLD_NAME_ARG, QStringLiteral("dir=out"),
                QStringLiteral("action=block")}))
        return false;
    // Finding none is no failure; an answer that never came leaves them unknown.
    if (netsh_run({QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                   QStringLiteral("delete"), QStringLiteral("rule"), NAME_ARG})
            .timed_out)
        return false;
    g_present = Rules();
    return update_rules(rules);
}

// Writes RULES and the blocking policy. Called with g_lock held, after the firewall was found
// filtering on every profile. While on, rules already written and a blocking policy need no
// change at all.
bool write_rules(const Rules& rules) {
    const bool on = ks_on();
    if (on && g_written == rules && policy_blocking())
        return true;
    g_written.reset();
    bool written = false;
    if (!on) {
        // Nothing is held back yet: whatever rules of ours are left go first, whoever wrote them.
        delete_rules();
        g_present = Rules();
        written = update_rules(rules);
    } else if (g_present) {
        written = update_rules(rules);
    } else {
        written = replace_unknown_rules(rules);
    }
    if (!written)
        return false;
    if (g_hold) {
        if (!netsh({QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                    QStringLiteral("delete"), QStringLiteral("rule"), HOLD_NAME_ARG}))
            return false;
        g_hold = false;
    }
    g_written = rules;
    return true;
}

// From off: no rule of ours, the earlier policy back, no saved policy, no marker. When even the
// policy cannot be set back, the saved policy stays for the next turning off.
void undo() {
    delete_rules();
    if (restore_policies())
        QFile::remove(paths::ks_policy_file());
    QFile::remove(paths::ks_file());
}

// While on: the switch stays on and the firewall blocks, whatever failed.
KsResult still_blocking(const QString& message) {
    set_policy(QStringLiteral("allprofiles"), KS_POLICY_ON);
    write_marker();
    return failed(message);
}

KsResult apply(const Rules& rules) {
    if (ks_on()) {
        if (const auto refused = firewall_not_filtering())
            return still_blocking(refused->message);
        if (!write_rules(rules) || !write_marker())
            return still_blocking(REFUSED_AGAIN);
        return {true, {}};
    }
    if (const auto refused = firewall_not_filtering())
        return *refused;
    // The policy from before the switch, saved only now: a re-application would save our own.
    if (const auto policies = current_policies()) {
        if (!save_policies(*policies))
            return failed(QStringLiteral("The kill switch could not be turned on: the firewall's "
                                         "earlier settings could not be saved."));
    } else {
        QFile::remove(paths::ks_policy_file()); // turning off falls back to Windows' default
    }
    if (!write_rules(rules) || !write_marker()) {
        undo();
        g_written.reset();
        return failed(REFUSED_ON);
    }
    return {true, {}};
}

} // namespace

KsResult ks_enable_result(std::chrono::milliseconds netsh_limit) {
    const NetshLimit limit(netsh_limit);
    const Rules rules = rules_for(installed_conf());
    std::lock_guard guard(g_lock);
    return apply(rules);
}

bool ks_enable() {
    return ks_enable_result().ok;
}

KsResult ks_refresh(const QString& upcoming_conf, std::chrono::milliseconds netsh_limit) {
    const NetshLimit limit(netsh_limit);
    if (!ks_on())
        return {true, {}};
    const Rules rules = rules_for(upcoming_conf.isEmpty() ? installed_conf() : upcoming_conf);
    std::lock_guard guard(g_lock);
    if (g_written == rules)
        return {true, {}};
    return apply(rules);
}

KsResult ks_disable_result(std::chrono::milliseconds netsh_limit) {
    const NetshLimit limit(netsh_limit);
    std::lock_guard guard(g_lock);
    if (!restore_policies())
        return failed(QStringLiteral("The kill switch could not be turned off: the Windows "
                                     "Firewall refused the change."));
    g_written.reset();
    // Finding no rule is no failure: the switch may never have been on.
    delete_rules();
    QFile::remove(paths::ks_policy_file());
    QFile::remove(paths::ks_file());
    return {true, {}};
}

bool ks_disable() {
    return ks_disable_result().ok;
}

void ks_route_service_calls(std::optional<bool> tunnel_running) {
    const bool on = ks_on();
    set_calls_by_remembered_address(on && !(tunnel_running ? *tunnel_running : wg_running()));
}

bool ks_on() {
    return QFileInfo::exists(paths::ks_file());
}

void ks_adopt_earlier_marker(const QString& earlier_dir) {
    const QString old_marker = QDir(earlier_dir).filePath(QFileInfo(paths::ks_file()).fileName());
    const QString old_policy =
        QDir(earlier_dir).filePath(QFileInfo(paths::ks_policy_file()).fileName());
    if (QFileInfo(old_marker).absoluteFilePath() == QFileInfo(paths::ks_file()).absoluteFilePath())
        return; // the same folder: nothing to move
    std::lock_guard guard(g_lock);
    // Any program of the user could have written the old saved policy: it is not trusted, so
    // turning the switch off later sets Windows' default.
    // The user's folder: a link there is never followed, the file is then left alone.
    if (const platform::UserFileResult gone = platform::user_file_remove(old_policy);
        !gone.done() && gone.kind != platform::UserFileResult::Missing)
        hv_logger::error(QStringLiteral("An earlier kill switch's saved policy could not be "
                                        "deleted: ") +
                         gone.why);
    if (!QFileInfo::exists(old_marker))
        return;
    // The switch stays on: its marker moves; the old one goes only once the new one is there.
    if (!write_marker())
        return;
    if (const platform::UserFileResult gone = platform::user_file_remove(old_marker);
        !gone.done() && gone.kind != platform::UserFileResult::Missing)
        hv_logger::error(QStringLiteral("An earlier kill switch's marker could not be deleted: ") +
                         gone.why);
}

} // namespace halvora
