// The simulated Windows Firewall; see firewall.h.
#include "firewall.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace halvora::sim {

namespace {

using Json = nlohmann::json;

const char* const ADD_USAGE =
    "\nUsage: add rule name=<string>\n"
    "      dir=in|out\n"
    "      action=allow|block|bypass\n"
    "      [program=<program path>]\n"
    "      [service=<service short name>|any]\n"
    "      [description=<string>]\n"
    "      [enable=yes|no (default=yes)]\n"
    "      [profile=public|private|domain|any[,...]]\n"
    "      [localip=any|<IPv4 address>|<IPv6 address>|<subnet>|<range>|<list>]\n"
    "      [remoteip=any|localsubnet|dns|dhcp|wins|defaultgateway|\n"
    "         <IPv4 address>|<IPv6 address>|<subnet>|<range>|<list>]\n"
    "      [localport=0-65535|<port range>[,...]|RPC|RPC-EPMap|IPHTTPS|any (default=any)]\n"
    "      [remoteport=0-65535|<port range>[,...]|any (default=any)]\n"
    "      [protocol=0-255|icmpv4|icmpv6|icmpv4:type,code|icmpv6:type,code|\n"
    "         tcp|udp|any (default=any)]\n"
    "      [interfacetype=wireless|lan|ras|any]\n"
    "      [rmtcomputergrp=<SDDL string>]\n"
    "      [rmtusrgrp=<SDDL string>]\n"
    "      [edge=yes|deferapp|deferuser|no (default=no)]\n"
    "      [security=authenticate|authenc|authdynenc|authnoencap|notrequired\n"
    "         (default=notrequired)]\n\n";

const char* const DELETE_USAGE =
    "\nUsage: delete rule name=<string>\n"
    "      [dir=in|out]\n"
    "      [profile=public|private|domain|any[,...]]\n"
    "      [program=<program path>]\n"
    "      [service=<service short name>|any]\n"
    "      [localip=any|<IPv4 address>|<IPv6 address>|<subnet>|<range>|<list>]\n"
    "      [remoteip=any|localsubnet|dns|dhcp|wins|defaultgateway|\n"
    "         <IPv4 address>|<IPv6 address>|<subnet>|<range>|<list>]\n"
    "      [localport=0-65535|<port range>[,...]|RPC|RPC-EPMap|IPHTTPS|any]\n"
    "      [remoteport=0-65535|<port range>[,...]|any]\n"
    "      [protocol=0-255|icmpv4|icmpv6|icmpv4:type,code|icmpv6:type,code|\n"
    "         tcp|udp|any]\n\n";

const char* const NOT_VALID = "A specified value is not valid.\n";

bool same_text(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

bool is_one_of(const std::string& value, std::initializer_list<const char*> words) {
    const std::string v = lower(value);
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return v == w; });
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        parts.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// A decimal number of at most `digits` digits, no sign, no blanks; -1 when it is not one.
long decimal(std::string_view s, std::size_t digits) {
    if (s.empty() || s.size() > digits)
        return -1;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// --- addresses -------------------------------------------------------------------------------

struct Ip {
    bool v6 = false;
    std::array<unsigned char, 16> bytes{}; // IPv4 in the first four
    bool operator==(const Ip&) const = default;
};

bool less_equal(const Ip& a, const Ip& b) {
    return a.bytes <= b.bytes;
}

bool parse_ipv4(std::string_view s, unsigned char* out) {
    const std::vector<std::string> parts = split(s, '.');
    if (parts.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const long v = decimal(parts[i], 3);
        if (v < 0 || v > 255)
            return false;
        out[i] = static_cast<unsigned char>(v);
    }
    return true;
}

// Colon-separated groups of one to four hex digits; the last may be a dotted IPv4 address
// (two groups) when allowed.
bool parse_groups(std::string_view s, bool v4_tail, std::vector<std::uint16_t>* groups) {
    if (s.empty())
        return true;
    const std::vector<std::string> parts = split(s, ':');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (v4_tail && i + 1 == parts.size() && p.find('.') != std::string::npos) {
            unsigned char b[4];
            if (!parse_ipv4(p, b))
                return false;
            groups->push_back(static_cast<std::uint16_t>(b[0] << 8 | b[1]));
            groups->push_back(static_cast<std::uint16_t>(b[2] << 8 | b[3]));
            continue;
        }
        if (p.empty() || p.size() > 4)
            return false;
        unsigned v = 0;
        for (char c : p) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
        }
        groups->push_back(static_cast<std::uint16_t>(v));
    }
    return true;
}

bool parse_ipv6(std::string_view s, Ip* ip) {
    std::vector<std::uint16_t> head, tail;
    const std::size_t gap = s.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(s, true, &head) || head.size() != 8)
            return false;
    } else {
        if (s.find("::", gap + 1) != std::string_view::npos)
            return false;
        if (!parse_groups(s.substr(0, gap), false, &head) ||
            !parse_groups(s.substr(gap + 2), true, &tail) || head.size() + tail.size() > 7)
            return false;
    }
    std::array<std::uint16_t, 8> all{};
    std::copy(head.begin(), head.end(), all.begin());
    std::copy(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size()));
    ip->v6 = true;
    for (std::size_t i = 0; i < 8; ++i) {
        ip->bytes[2 * i] = static_cast<unsigned char>(all[i] >> 8);
        ip->bytes[2 * i + 1] = static_cast<unsigned char>(all[i] & 0xff);
    }
    return true;
}

std::optional<Ip> parse_ip(std::string_view s) {
    Ip ip;
    if (s.find(':') != std::string_view::npos) {
        if (!parse_ipv6(s, &ip))
            return std::nullopt;
        return ip;
    }
    if (!parse_ipv4(s, ip.bytes.data()))
        return std::nullopt;
    return ip;
}

// One item of an address list: an address, a subnet or a range, as an inclusive range; or a
// keyword, which stands for addresses the simulation does not know.
struct AddressItem {
    bool keyword = false;
    Ip low, high;
};

std::optional<AddressItem> parse_address_item(const std::string& item, bool keywords) {
    AddressItem a;
    if (keywords && is_one_of(item, {"localsubnet", "dns", "dhcp", "wins", "defaultgateway"})) {
        a.keyword = true;
        return a;
    }
    if (const std::size_t slash = item.find('/'); slash != std::string::npos) {
        const auto ip = parse_ip(std::string_view(item).substr(0, slash));
        if (!ip)
            return std::nullopt;
        const std::string mask_text = item.substr(slash + 1);
        const std::size_t width = ip->v6 ? 128 : 32;
        long prefix = -1;
        if (!ip->v6 && mask_text.find('.') != std::string::npos) {
            // A dotted mask: its one bits must come first.
            unsigned char m[4];
            if (!parse_ipv4(mask_text, m))
                return std::nullopt;
            const std::uint32_t mask = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 |
                                       std::uint32_t(m[2]) << 8 | m[3];
            if ((~mask & (~mask + 1)) != 0)
                return std::nullopt;
            prefix = 0;
            for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit); bit >>= 1)
                ++prefix;
        } else {
            prefix = decimal(mask_text, 3);
        }
        if (prefix < 0 || static_cast<std::size_t>(prefix) > width)
            return std::nullopt;
        a.low = a.high = *ip;
        for (std::size_t bit = static_cast<std::size_t>(prefix); bit < width; ++bit) {
            const auto m = static_cast<unsigned char>(0x80 >> (bit % 8));
            a.low.bytes[bit / 8] = static_cast<unsigned char>(a.low.bytes[bit / 8] & ~m);
            a.high.bytes[bit / 8] = static_cast<unsigned char>(a.high.bytes[bit / 8] | m);
        }
        return a;
    }
    if (const std::size_t dash = item.find('-'); dash != std::string::npos) {
        const auto low = parse_ip(std::string_view(item).substr(0, dash));
        const auto high = parse_ip(std::string_view(item).substr(dash + 1));
        if (!low || !high || low->v6 != high->v6 || !less_equal(*low, *high))
            return std::nullopt;
        a.low = *low;
        a.high = *high;
        return a;
    }
    const auto ip = parse_ip(item);
    if (!ip)
        return std::nullopt;
    a.low = a.high = *ip;
    return a;
}

// "any", or a comma list of items. std::nullopt when not valid; an empty list for "any".
std::optional<std::vector<AddressItem>> parse_addresses(const std::string& value, bool keywords) {
    if (same_text(value, "any"))
        return std::vector<AddressItem>{};
    std::vector<AddressItem> items;
    for (const std::string& part : split(value, ',')) {
        const auto item = parse_address_item(part, keywords);
        if (!item)
            return std::nullopt;
        items.push_back(*item);
    }
    return items;
}

// --- ports and protocols ---------------------------------------------------------------------

struct PortItem {
    bool keyword = false; // RPC, RPC-EPMap, IPHTTPS, Teredo: ports the simulation cannot see
    long low = 0, high = 0;
};

std::optional<std::vector<PortItem>> parse_ports(const std::string& value, bool keywords) {
    if (same_text(value, "any"))
        return std::vector<PortItem>{};
    std::vector<PortItem> items;
    for (const std::string& part : split(value, ',')) {
        PortItem p;
        if (keywords && is_one_of(part, {"rpc", "rpc-epmap", "iphttps", "teredo"})) {
            p.keyword = true;
        } else if (const std::size_t dash = part.find('-'); dash != std::string::npos) {
            p.low = decimal(std::string_view(part).substr(0, dash), 5);
            p.high = decimal(std::string_view(part).substr(dash + 1), 5);
            if (p.low < 0 || p.high < 0 || p.low > p.high || p.high > 65535)
                return std::nullopt;
        } else {
            p.low = p.high = decimal(part, 5);
            if (p.low < 0 || p.low > 65535)
                return std::nullopt;
        }
        items.push_back(p);
    }
    return items;
}

struct Protocol {
    int number = -1;    // -1: any
    int icmp_type = -1; // -1: any
    int icmp_code = -1; // -1: any
};

std::optional<int> protocol_number(const std::string& name) {
    const std::string n = lower(name);
    if (n == "tcp")
        return 6;
    if (n == "udp")
        return 17;
    if (n == "icmpv4")
        return 1;
    if (n == "icmpv6")
        return 58;
    const long v = decimal(n, 3);
    if (v < 0 || v > 255)
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<Protocol> parse_protocol(const std::string& value) {
    Protocol p;
    const std::string v = lower(value);
    if (v == "any")
        return p;
    if (const std::size_t colon = v.find(':'); colon != std::string::npos) {
        const std::string family = v.substr(0, colon);
        const std::vector<std::string> tc = split(std::string_view(v).substr(colon + 1), ',');
        if ((family != "icmpv4" && family != "icmpv6") || tc.size() != 2)
            return std::nullopt;
        p.number = family == "icmpv4" ? 1 : 58;
        int* fields[2] = {&p.icmp_type, &p.icmp_code};
        for (std::size_t i = 0; i < 2; ++i) {
            if (tc[i] == "any")
                continue;
            const long n = decimal(tc[i], 3);
            if (n < 0 || n > 255)
                return std::nullopt;
            *fields[i] = static_cast<int>(n);
        }
        return p;
    }
    const auto n = protocol_number(v);
    if (!n)
        return std::nullopt;
    p.number = *n;
    return p;
}

bool port_protocol(const std::string& protocol) {
    const auto p = parse_protocol(protocol);
    return p && (p->number == 6 || p->number == 17) && p->icmp_type < 0;
}

bool valid_profiles(const std::string& value) {
    for (const std::string& p : split(value, ','))
        if (!is_one_of(p, {"public", "private", "domain", "any"}))
            return false;
    return true;
}

// A program path: absolute, or starting with an environment variable (%ProgramFiles%\…).
bool valid_program(const std::string& value) {
    return (value.size() > 2 && value[0] == '%' && value.find('%', 1) != std::string::npos) ||
           std::filesystem::path(value).is_absolute();
}

// --- commands --------------------------------------------------------------------------------

// "name=value" arguments; parameter names in lower case. Empty text when they are well formed
// and every name is allowed and given once; else why not.
std::string parse_params(const Args& params, const std::vector<std::string>& allowed, Rule* out) {
    out->clear();
    for (const std::string& arg : params) {
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            return "\"" + arg + "\" is not of the form name=value";
        const std::string key = lower(arg.substr(0, eq));
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return "no parameter \"" + key + "\" in this command";
        if (out->count(key))
            return "\"" + key + "\" is given twice";
        (*out)[key] = arg.substr(eq + 1);
    }
    return {};
}

// The checks of the values that add and delete share. Empty text when all are valid.
std::string check_common_values(const Rule& r) {
    const auto has = [&](const char* key) { return r.count(key) != 0; };
    for (const auto& [key, value] : r)
        if (value.empty() && key != "description")
            return key + "= has no value";
    if (has("dir") && !is_one_of(r.at("dir"), {"in", "out"}))
        return "dir= must be in or out";
    if (has("profile") && !valid_profiles(r.at("profile")))
        return "profile= takes public, private, domain or any";
    if (has("program") && !valid_program(r.at("program")))
        return "program= must be a full path";
    if (has("localip") && !parse_addresses(r.at("localip"), false))
        return "localip= is not an address, subnet, range or list of them";
    if (has("remoteip") && !parse_addresses(r.at("remoteip"), true))
        return "remoteip= is not an address, subnet, range, keyword or list of them";
    if (has("protocol") && !parse_protocol(r.at("protocol")))
        return "protocol= is not a protocol number, name or ICMP type and code";
    if (has("localport") && !parse_ports(r.at("localport"), true))
        return "localport= is not a port, range or list of them";
    if (has("remoteport") && !parse_ports(r.at("remoteport"), false))
        return "remoteport= is not a port, range or list of them";
    for (const char* key : {"localport", "remoteport"}) {
        if (has(key) && !same_text(r.at(key), "any") &&
            !port_protocol(has("protocol") ? r.at("protocol") : "any"))
            return std::string(key) + "= needs protocol=tcp or protocol=udp";
    }
    return {};
}

} // namespace

// --- state -----------------------------------------------------------------------------------

namespace {

// A state from its JSON form; what DOC does not hold keeps Windows' defaults.
Firewall firewall_from(const Json& doc) {
    Firewall fw;
    for (const std::string& p : PROFILES) {
        fw.policies[p] = DEFAULT_POLICY;
        fw.states[p] = "on";
    }
    if (!doc.is_object())
        return fw;
    if (const auto it = doc.find("policies"); it != doc.end() && it->is_object())
        for (const std::string& p : PROFILES)
            if (const auto v = it->find(p); v != it->end() && v->is_string())
                fw.policies[p] = lower(v->get<std::string>());
    if (const auto it = doc.find("states"); it != doc.end() && it->is_object())
        for (const std::string& p : PROFILES)
            if (const auto v = it->find(p); v != it->end() && v->is_string())
                fw.states[p] = lower(v->get<std::string>()) == "off" ? "off" : "on";
    if (const auto it = doc.find("rules"); it != doc.end() && it->is_array()) {
        for (const Json& r : *it) {
            if (!r.is_object())
                continue;
            Rule rule;
            for (const auto& [key, value] : r.items())
                if (value.is_string())
                    rule[key] = value.get<std::string>();
            fw.rules.push_back(std::move(rule));
        }
    }
    return fw;
}

Json firewall_json(const Firewall& fw) {
    Json doc = Json::object();
    doc["policies"] = fw.policies;
    doc["states"] = fw.states;
    doc["rules"] = Json::array();
    for (const Rule& r : fw.rules)
        doc["rules"].push_back(r);
    return doc;
}

} // namespace

Firewall load_firewall(const std::filesystem::path& file) {
    std::string bytes;
    read_all(file, &bytes);
    return firewall_from(Json::parse(bytes, nullptr, /*allow_exceptions=*/false));
}

std::string firewall_text(const Firewall& fw) {
    return firewall_json(fw).dump(4, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::vector<Firewall> load_firewall_history(const std::filesystem::path& file) {
    std::string bytes;
    read_all(file, &bytes);
    std::vector<Firewall> states;
    for (const std::string& line : split(bytes, '\n')) {
        const Json doc = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (doc.is_object())
            states.push_back(firewall_from(doc));
    }
    return states;
}

bool append_firewall_history(const std::filesystem::path& file, const Firewall& fw) {
    // One write of the whole line, so that a reader never sees half a state.
    const std::string line =
        firewall_json(fw).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    std::ofstream f(file, std::ios::binary | std::ios::app);
    f.write(line.data(), static_cast<std::streamsize>(line.size()));
    f.flush();
    return static_cast<bool>(f);
}

std::vector<Rule> windows_outbound_rules() {
    return {
        {{"name", "Core Networking - DNS (UDP-Out)"},
         {"dir", "out"},
         {"action", "allow"},
         {"program", "%SystemRoot%\\system32\\svchost.exe"},
         {"service", "dnscache"},
         {"protocol", "udp"},
         {"remoteport", "53"}},
        {{"name", "Core Networking - Dynamic Host Configuration Protocol (DHCP-Out)"},
         {"dir", "out"},
         {"action", "allow"},
         {"program", "%SystemRoot%\\system32\\svchost.exe"},
         {"service", "dhcp"},
         {"protocol", "udp"},
         {"localport", "68"},
         {"remoteport", "67"}},
        {{"name", "Chatter"},
         {"dir", "out"},
         {"action", "allow"},
         {"program", "%ProgramFiles%\\Chatter\\chatter.exe"}},
    };
}

namespace {

// A policy keyword as netsh shows it: "blockinbound" -> "BlockInbound".
std::string shown_keyword(const std::string& word) {
    for (const char* k : {"BlockInboundAlways", "BlockInbound", "AllowInbound", "AllowOutbound",
                          "BlockOutbound", "NotConfigured"})
        if (same_text(word, k))
            return k;
    return word;
}

} // namespace

std::string show_text(const Firewall& fw, const std::vector<std::string>& profiles,
                      const std::string& what, const std::string& language) {
    const auto said = [&](const char* en, const char* de, const char* fr) {
        return std::string(language == "de" ? de : language == "fr" ? fr : en);
    };
    // Labels fill a column of 38 characters, whatever their language.
    const auto label = [](const std::string& word) { return padded(word, 38); };
    std::string text;
    for (const std::string& p : profiles) {
        const bool domain = p == "domain";
        const bool is_private = p == "private";
        const std::string title =
            domain       ? said("Domain Profile Settings:", "Domänenprofil - Einstellungen:",
                                "Paramètres Profil de domaine :")
            : is_private ? said("Private Profile Settings:", "Privates Profil - Einstellungen:",
                                "Paramètres Profil privé :")
                         : said("Public Profile Settings:", "Öffentliches Profil - Einstellungen:",
                                "Paramètres Profil public :");
        text += "\n" + title + " \n" +
                "----------------------------------------------------------------------\n";
        if (what.empty() || what == "state")
            text += label(said("State", "Status", "État")) +
                    (fw.states.at(p) == "off" ? said("OFF", "AUS", "INACTIF")
                                              : said("ON", "EIN", "ACTIF")) +
                    "\n";
        if (what.empty() || what == "firewallpolicy") {
            const std::vector<std::string> parts = split(fw.policies.at(p), ',');
            text += label(said("Firewall Policy", "Firewallrichtlinie", "Stratégie de pare-feu")) +
                    (parts.size() == 2 ? shown_keyword(parts[0]) + "," + shown_keyword(parts[1])
                                       : fw.policies.at(p)) +
                    "\n";
        }
        if (what.empty())
            text += "LocalFirewallRules                    N/A (GPO-store only)\n"
                    "LocalConSecRules                      N/A (GPO-store only)\n"
                    "InboundUserNotification               Enable\n"
                    "RemoteManagement                      Disable\n"
                    "UnicastResponseToMulticast            Enable\n";
    }
    return text + said("Ok.", "OK.", "Ok.") + "\n\n";
}

// --- grammar ---------------------------------------------------------------------------------

std::string check_policy(const std::string& value, std::string* why) {
    const std::vector<std::string> parts = split(value, ',');
    if (parts.size() == 2 &&
        is_one_of(parts[0],
                  {"blockinbound", "blockinboundalways", "allowinbound", "notconfigured"}) &&
        is_one_of(parts[1], {"allowoutbound", "blockoutbound", "notconfigured"}))
        return {};
    *why = "firewallpolicy takes <blockinbound|blockinboundalways|allowinbound|notconfigured>,"
           "<allowoutbound|blockoutbound|notconfigured>";
    return NOT_VALID;
}

std::string check_add_rule(const Args& params, Rule* rule, std::string* why) {
    static const std::vector<std::string> allowed = {
        "name",     "dir",           "action",         "program",   "service",   "description",
        "enable",   "profile",       "localip",        "remoteip",  "localport", "remoteport",
        "protocol", "interfacetype", "rmtcomputergrp", "rmtusrgrp", "edge",      "security"};
    *why = parse_params(params, allowed, rule);
    if (!why->empty())
        return ADD_USAGE;
    for (const char* key : {"name", "dir", "action"}) {
        if (!rule->count(key)) {
            *why = std::string(key) + "= is required";
            return ADD_USAGE;
        }
    }
    const Rule& r = *rule;
    const auto has = [&](const char* key) { return r.count(key) != 0; };
    const auto is = [&](const char* key, const char* value) {
        return has(key) && same_text(r.at(key), value);
    };
    *why = check_common_values(r);
    if (why->empty()) {
        if (same_text(r.at("name"), "all"))
            *why = "a rule may not be named \"all\"";
        else if (!is_one_of(r.at("action"), {"allow", "block", "bypass"}))
            *why = "action= must be allow, block or bypass";
        else if (has("enable") && !is_one_of(r.at("enable"), {"yes", "no"}))
            *why = "enable= must be yes or no";
        else if (has("interfacetype") &&
                 !is_one_of(r.at("interfacetype"), {"wireless", "lan", "ras", "any"}))
            *why = "interfacetype= must be wireless, lan, ras or any";
        else if (has("edge") && !is_one_of(r.at("edge"), {"yes", "deferapp", "deferuser", "no"}))
            *why = "edge= must be yes, deferapp, deferuser or no";
        else if (has("edge") && !is("dir", "in"))
            *why = "edge= is only for inbound rules";
        else if (has("security") &&
                 !is_one_of(r.at("security"), {"authenticate", "authenc", "authdynenc",
                                               "authnoencap", "notrequired"}))
            *why = "security= must be authenticate, authenc, authdynenc, authnoencap or "
                   "notrequired";
        else if (is("security", "authdynenc") && !is("dir", "in"))
            *why = "security=authdynenc is only for inbound rules";
        else if ((has("rmtcomputergrp") || has("rmtusrgrp")) &&
                 (!has("security") || is("security", "notrequired")))
            *why = "a remote computer or user group needs security= other than notrequired";
        else if (is("action", "bypass") && is("dir", "in") && !has("rmtcomputergrp"))
            *why = "action=bypass on an inbound rule needs rmtcomputergrp=";
        else if (has("localport") && !same_text(r.at("localport"), "any") &&
                 !parse_ports(r.at("localport"), false) && !is("dir", "in"))
            *why = "the localport keywords are only for inbound rules";
    }
    if (!why->empty())
        return std::string(NOT_VALID) + ADD_USAGE;
    return {};
}

std::string check_delete_rule(const Args& params, Rule* criteria, std::string* why) {
    static const std::vector<std::string> allowed = {
        "name",    "dir",      "profile",   "program",    "service",
        "localip", "remoteip", "localport", "remoteport", "protocol"};
    *why = parse_params(params, allowed, criteria);
    if (!why->empty())
        return DELETE_USAGE;
    if (!criteria->count("name")) {
        *why = "name= is required";
        return DELETE_USAGE;
    }
    *why = check_common_values(*criteria);
    if (!why->empty())
        return std::string(NOT_VALID) + DELETE_USAGE;
    return {};
}

bool delete_matches(const Rule& rule, const Rule& criteria) {
    for (const auto& [key, wanted] : criteria) {
        const auto it = rule.find(key);
        if (key == "name") {
            if (!same_text(wanted, "all") && (it == rule.end() || !same_text(it->second, wanted)))
                return false;
            continue;
        }
        // A rule without a service applies to every program and service alike; "service=any"
        // is a rule for services only, so that absence is not "any".
        const std::string have = it != rule.end() ? it->second : key == "service" ? "" : "any";
        if (!same_text(have, wanted))
            return false;
    }
    return true;
}

// --- evaluation ------------------------------------------------------------------------------

namespace {

bool addresses_match(const std::string& value, bool keywords, const std::string& address) {
    const auto items = parse_addresses(value, keywords);
    if (!items)
        return false;
    if (items->empty())
        return true; // any
    const auto ip = parse_ip(address);
    if (!ip)
        return false;
    return std::any_of(items->begin(), items->end(), [&](const AddressItem& a) {
        return !a.keyword && a.low.v6 == ip->v6 && less_equal(a.low, *ip) &&
               less_equal(*ip, a.high);
    });
}

bool ports_match(const std::string& value, bool keywords, int port) {
    const auto items = parse_ports(value, keywords);
    if (!items)
        return false;
    if (items->empty())
        return true;
    return std::any_of(items->begin(), items->end(), [&](const PortItem& p) {
        return !p.keyword && p.low <= port && port <= p.high;
    });
}

// A rule's program path with the environment variables Windows' own rules use expanded as on a
// standard installation.
std::string expanded_program(const std::string& path) {
    for (const auto& [var, value] :
         {std::pair<std::string, std::string>{"%systemroot%", "C:\\Windows"},
          {"%windir%", "C:\\Windows"},
          {"%programfiles%", "C:\\Program Files"}})
        if (lower(path.substr(0, var.size())) == var)
            return value + path.substr(var.size());
    return path;
}

bool is_loopback(const std::string& address) {
    const auto ip = parse_ip(address);
    if (!ip)
        return false;
    if (!ip->v6)
        return ip->bytes[0] == 127;
    Ip one;
    one.v6 = true;
    one.bytes[15] = 1;
    return *ip == one;
}

bool rule_matches(const Rule& r, const Packet& p, int protocol) {
    const auto value = [&](const char* key, const char* fallback) {
        const auto it = r.find(key);
        return it == r.end() ? std::string(fallback) : it->second;
    };
    if (!same_text(value("dir", ""), "out") || same_text(value("enable", "yes"), "no"))
        return false;
    // Rules that only IPsec can satisfy.
    if (!same_text(value("security", "notrequired"), "notrequired") || r.count("rmtcomputergrp") ||
        r.count("rmtusrgrp") || same_text(value("action", ""), "bypass"))
        return false;
    bool profile_ok = false;
    for (const std::string& prof : split(value("profile", "any"), ','))
        profile_ok |= same_text(prof, "any") || same_text(prof, p.profile);
    if (!profile_ok)
        return false;
    const std::string type = value("interfacetype", "any");
    if (!same_text(type, "any") && !same_text(type, p.interface_type))
        return false;
    if (r.count("program") && !same_text(expanded_program(r.at("program")), p.program))
        return false;
    if (r.count("service")) {
        const std::string s = r.at("service");
        if (same_text(s, "any") ? p.service.empty() : !same_text(s, p.service))
            return false;
    }
    if (!addresses_match(value("localip", "any"), false, p.local_ip) ||
        !addresses_match(value("remoteip", "any"), true, p.remote_ip))
        return false;
    const auto proto = parse_protocol(value("protocol", "any"));
    if (!proto || (proto->number >= 0 && proto->number != protocol))
        return false;
    if (proto->icmp_type >= 0 || proto->icmp_code >= 0)
        return false; // the packets asked about carry no ICMP type or code
    if (protocol == 6 || protocol == 17) {
        if (!ports_match(value("localport", "any"), true, p.local_port) ||
            !ports_match(value("remoteport", "any"), false, p.remote_port))
            return false;
    }
    return true;
}

} // namespace

bool would_leave(const Firewall& fw, const Packet& packet) {
    const auto protocol = protocol_number(packet.protocol);
    const auto policy = fw.policies.find(packet.profile);
    if (!protocol || policy == fw.policies.end())
        return false;
    if (const auto state = fw.states.find(packet.profile);
        (state != fw.states.end() && state->second == "off") || is_loopback(packet.remote_ip))
        return true; // nothing filtered
    bool allowed = false;
    for (const Rule& r : fw.rules) {
        if (!rule_matches(r, packet, *protocol))
            continue;
        const auto action = r.find("action");
        if (action != r.end() && same_text(action->second, "block"))
            return false; // a block rule wins over every allow rule
        allowed = true;
    }
    if (allowed)
        return true;
    const std::vector<std::string> parts = split(policy->second, ',');
    return parts.size() != 2 || !same_text(parts[1], "blockoutbound");
}

bool is_ip_literal(std::string_view text) {
    if (const std::size_t zone = text.find('%');
        zone != std::string_view::npos && text.find(':') != std::string_view::npos) {
        if (zone + 1 == text.size())
            return false;
        text = text.substr(0, zone);
    }
    return parse_ip(text).has_value();
}

} // namespace halvora::sim
