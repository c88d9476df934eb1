#include "tunnel/wg_config.h"

#include "platform/platform.h"
#include "tunnel/wg_text.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace halvora {

namespace {

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QStringList texts(const std::vector<std::string>& items) {
    QStringList out;
    for (const std::string& item : items)
        out << QString::fromStdString(item);
    return out;
}

// 0.0.0.0/0 or ::/0, however the address is written.
bool is_default_route(const QString& cidr) {
    const qsizetype slash = cidr.indexOf(QLatin1Char('/'));
    if (slash < 0 || cidr.mid(slash + 1).trimmed() != QLatin1String("0"))
        return false;
    QHostAddress address;
    return address.setAddress(cidr.left(slash).trimmed()) &&
           (address == QHostAddress(QHostAddress::AnyIPv4) ||
            address == QHostAddress(QHostAddress::AnyIPv6));
}

// What a tunnel of this client needs, and nothing more. Left out on purpose, though WireGuard
// for Windows reads them:
// - PreUp, PostUp, PreDown and PostDown: commands its service runs as LocalSystem wherever
//   HKLM\Software\WireGuard\DangerousScriptExecution is set, as some users have it for tunnels
//   of their own;
// - Table: "Table = off" turns off WireGuard's routes, and with them its own block of all
//   traffic outside the tunnel;
// - a second [Interface] or [Peer], and a [Peer] before the [Interface] (WireGuard then counts
//   it twice): its block of untunnelled traffic applies only to a tunnel of one peer.
const std::set<std::string> INTERFACE_KEYS = {"privatekey", "address", "dns", "mtu", "listenport"};
const std::set<std::string> PEER_KEYS = {"publickey", "presharedkey", "allowedips", "endpoint",
                                         "persistentkeepalive"};

// Every key WireGuard knows, as its documentation writes it.
const std::map<std::string, QString> KEY_NAMES = {
    {"privatekey", QStringLiteral("PrivateKey")},
    {"address", QStringLiteral("Address")},
    {"dns", QStringLiteral("DNS")},
    {"mtu", QStringLiteral("MTU")},
    {"listenport", QStringLiteral("ListenPort")},
    {"preup", QStringLiteral("PreUp")},
    {"postup", QStringLiteral("PostUp")},
    {"predown", QStringLiteral("PreDown")},
    {"postdown", QStringLiteral("PostDown")},
    {"table", QStringLiteral("Table")},
    {"publickey", QStringLiteral("PublicKey")},
    {"presharedkey", QStringLiteral("PresharedKey")},
    {"allowedips", QStringLiteral("AllowedIPs")},
    {"endpoint", QStringLiteral("Endpoint")},
    {"persistentkeepalive", QStringLiteral("PersistentKeepalive")},
};

QString on_line(std::size_t number) {
    return QStringLiteral(" on line %1").arg(number);
}

// A key for the log: WireGuard's name for it, an unknown one as written when it is a plain
// word, else no name at all, so that a value that lost its key (a private key on a line of its
// own ends in "=") never reaches the log.
QString key_for_log(std::string_view text, const wg::Line& line) {
    if (const auto known = KEY_NAMES.find(line.key); known != KEY_NAMES.end())
        return known->second;
    static const QRegularExpression word(QStringLiteral("^[A-Za-z]{1,24}$"));
    const QString written =
        QString::fromUtf8(text.substr(line.key_begin, line.key_end - line.key_begin).data(),
                          static_cast<qsizetype>(line.key_end - line.key_begin));
    return word.match(written).hasMatch() ? QStringLiteral("the unknown key ") + written
                                          : QStringLiteral("an unknown key");
}

QString control_character(char32_t c, std::size_t line) {
    return QStringLiteral("control character U+") +
           QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
           on_line(line);
}

} // namespace

WgConfig read_wg_file(const QByteArray& bytes) {
    WgConfig config;
    const wg::Reading reading = wg::read_file(view(bytes));
    if (!reading.ok)
        return config;
    const wg::Config& c = reading.config;
    config.addresses = texts(c.addresses);
    config.dns = texts(c.dns);
    config.table = QString::fromStdString(c.table);
    for (const wg::Peer& p : c.peers)
        config.peers.append({texts(p.allowed_ips), QString::fromStdString(p.endpoint)});
    return config;
}

WgConfig read_wg_config(const QString& text) {
    return read_wg_file(platform::encode_text_file(text));
}

QStringList wg_refusals(const QByteArray& bytes) {
    const std::string_view text = view(bytes);
    QStringList why;
    std::set<char32_t> seen; // each character once, where it first stands
    for (const wg::Control& c : wg::control_characters(text))
        if (seen.insert(c.c).second)
            why << control_character(c.c, c.line);

    enum class Section { None, Interface, Peer } section = Section::None;
    int interfaces = 0;
    int peers = 0;
    std::set<std::size_t> said; // lines already named
    for (const wg::Line& l : wg::lines(text)) {
        const QString where = on_line(l.number);
        if (l.kind == wg::Line::Kind::Interface) {
            section = Section::Interface;
            if (++interfaces > 1)
                why << QStringLiteral("a second [Interface]") + where;
            else if (peers > 0)
                why << QStringLiteral("[Interface] after [Peer]") + where;
            said.insert(l.number);
        } else if (l.kind == wg::Line::Kind::Peer) {
            section = Section::Peer;
            if (++peers > 1)
                why << QStringLiteral("a second [Peer]") + where;
            said.insert(l.number);
        } else if (l.kind == wg::Line::Kind::Setting && section != Section::None) {
            const auto& allowed = section == Section::Interface ? INTERFACE_KEYS : PEER_KEYS;
            if (allowed.count(l.key))
                continue;
            const QString key = key_for_log(text, l);
            const bool elsewhere =
                (section == Section::Interface ? PEER_KEYS : INTERFACE_KEYS).count(l.key) > 0;
            why << key +
                       (elsewhere
                            ? (section == Section::Interface ? QStringLiteral(" in [Interface]")
                                                             : QStringLiteral(" in [Peer]"))
                            : QString()) +
                       where;
            said.insert(l.number);
        }
    }
    if (peers == 0)
        why << QStringLiteral("no [Peer]");

    // What WireGuard would refuse at its first reading, unless that line is named already.
    const wg::Reading reading = wg::read(text);
    if (!reading.ok && !said.count(reading.fault_line)) {
        const QString where = on_line(reading.fault_line);
        wg::Line line;
        for (const wg::Line& l : wg::lines(text))
            if (l.number == reading.fault_line)
                line = l;
        switch (reading.fault) {
        case wg::Fault::OutsideSection:
            why << QStringLiteral("a line outside any section") + where;
            break;
        case wg::Fault::NoEquals:
            why << QStringLiteral("a line without \"=\"") + where;
            break;
        case wg::Fault::NoValue:
            why << key_for_log(text, line) + QStringLiteral(" without a value") + where;
            break;
        case wg::Fault::UnknownKey:
            why << key_for_log(text, line) + where;
            break;
        case wg::Fault::BadValue:
            why << key_for_log(text, line) + QStringLiteral(" with a value WireGuard refuses") +
                       where;
            break;
        case wg::Fault::NoPrivateKey:
            why << QStringLiteral("no PrivateKey");
            break;
        case wg::Fault::PeerWithoutPublicKey:
            why << QStringLiteral("a [Peer] without PublicKey");
            break;
        case wg::Fault::None:
            break;
        }
    }
    return why;
}

QStringList control_characters(const QString& text) {
    QStringList why;
    std::set<char32_t> seen;
    std::size_t line = 1;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            ++line;
        else if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') &&
                 c != QLatin1Char('\r') && seen.insert(c.unicode()).second)
            why << control_character(c.unicode(), line);
    }
    return why;
}

bool blocks_local_network(const WgConfig& config) {
    // WireGuard reads Table's value as written: only "off" in lower case turns routing off.
    if (config.peers.size() != 1 || config.table == QLatin1String("off"))
        return false;
    const QStringList& allowed = config.peers.first().allowed_ips;
    return std::any_of(allowed.begin(), allowed.end(), is_default_route);
}

} // namespace halvora
