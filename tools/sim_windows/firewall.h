// The Windows Firewall as the simulated netsh keeps it: the policy of each profile and the rules,
// the documented grammar of the commands that change them, and what the firewall then does with
// an outbound packet. Plain C++ without Qt, shared by the simulated netsh (which refuses what the
// real one refuses and changes the state) and the tests (which ask "would this packet leave?").
// Builds with a MinGW cross compiler as well as here.
#pragma once

#include "sim_common.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::sim {

// One rule as netsh was given it: parameter names in lower case, values as written.
using Rule = std::map<std::string, std::string>;

inline const std::vector<std::string> PROFILES = {"domain", "private", "public"};
// Windows' own default on every profile.
inline const std::string DEFAULT_POLICY = "blockinbound,allowoutbound";

struct Firewall {
    // Profile ("domain", "private", "public") -> "<inbound>,<outbound>" in lower case.
    std::map<std::string, std::string> policies;
    // Profile -> "on" or "off": whether the firewall filters at all on that profile.
    std::map<std::string, std::string> states;
    std::vector<Rule> rules; // in the order they were added
};

// The state kept in FILE. What it does not hold has Windows' defaults: DEFAULT_POLICY and state
// on for every profile, and no rules (so a missing or damaged file is a firewall nobody has
// changed, and whose built-in rules a test did not ask for).
Firewall load_firewall(const std::filesystem::path& file);
// The state as the file holds it: {"policies": {…}, "states": {…}, "rules": [{…}, …]}.
std::string firewall_text(const Firewall& fw);

// Every state the firewall has passed through, oldest first: FILE holds one state per line, in
// firewall_text's members on one line. Appended to whenever the state changes, so that a test can
// ask what the firewall did at each moment of a change made of several commands, not only at its
// end. A line that is not a state is left out.
std::vector<Firewall> load_firewall_history(const std::filesystem::path& file);
// Appends FW as the newest line of FILE; false when that fails.
bool append_firewall_history(const std::filesystem::path& file, const Firewall& fw);

// Enabled outbound allow rules that Windows and installed programs bring with them, as netsh
// would have added them: "Core Networking - DNS (UDP-Out)" (the DNS Client service sends every
// program's name lookups), "Core Networking - Dynamic Host Configuration Protocol (DHCP-Out)",
// and an installed program's own allow rule (APP_PROGRAM, any address, any protocol).
std::vector<Rule> windows_outbound_rules();
inline const std::string SVCHOST = "C:\\Windows\\system32\\svchost.exe";
inline const std::string APP_PROGRAM = "C:\\Program Files\\Chatter\\chatter.exe";

// The text netsh prints for "advfirewall show <profiles> [state|firewallpolicy]" ("" for both),
// the profiles in netsh's order, in the LANGUAGE of the Windows it runs on: "en" (also for any
// other code), "de" or "fr", as the "language" file in the simulator's state directory names it.
// The titles, labels and the state's words are translated (ON, EIN, ACTIF); the policy stays in
// netsh's own keywords (BlockInbound,AllowOutbound). The German and French words are as we know
// them, not copied from such a Windows: they stand for any translation the client must read
// without knowing it.
std::string show_text(const Firewall& fw, const std::vector<std::string>& profiles,
                      const std::string& what, const std::string& language = "en");

// Checks against netsh's documented grammar. Each answers an empty string when the command is
// valid, else the text the command prints before it fails. *why gets the particular reason (the
// real netsh does not say it; the simulator writes it to standard error).
//   advfirewall set …profile(s) firewallpolicy <value>
std::string check_policy(const std::string& value, std::string* why);
//   advfirewall firewall add rule <params>: *rule gets the rule to add.
std::string check_add_rule(const Args& params, Rule* rule, std::string* why);
//   advfirewall firewall delete rule <params>: *criteria gets the rules' selection.
std::string check_delete_rule(const Args& params, Rule* criteria, std::string* why);
// True when "delete rule" with CRITERIA removes RULE: the name matches (or is "all") and every
// other criterion given equals the rule's value, a value the rule does not have counting as
// "any". So "any" selects only rules that have no value there, a value only rules with that very
// value, and a criterion not given any rule. The action is no criterion: rules that differ only
// in it go together.
bool delete_matches(const Rule& rule, const Rule& criteria);

// An outbound packet, as the firewall classifies it.
struct Packet {
    std::string profile = "public";     // the profile of the network it leaves through
    std::string interface_type = "lan"; // "lan", "wireless" or "ras"
    std::string program = "";           // full path of the program that sends it
    std::string service = "";           // short name of the service that sends it, or empty
    std::string local_ip = "";          // its source address
    std::string remote_ip = "";         // its destination address
    std::string protocol = "tcp";       // "tcp", "udp", "icmpv4", "icmpv6" or a number
    int local_port = 0;
    int remote_port = 0;
};

// What the firewall does with the packet: nothing on a profile whose firewall is off, nor to a
// loopback address (Windows does not filter loopback); otherwise a matching enabled block rule
// stops it; otherwise a matching enabled allow rule lets it out; otherwise the profile's outbound
// policy decides. A rule's program path may begin with %SystemRoot% or %ProgramFiles%.
// Rules that need IPsec (security other than notrequired, remote groups, bypass) never match,
// address keywords (localsubnet, dns, …) match no address, and ICMP rules with a type or code
// match no packet: the simulation has no IPsec and no network settings, and its packets carry no
// ICMP type.
bool would_leave(const Firewall& fw, const Packet& packet);

// True when TEXT is an IPv4 address in dotted decimal or an IPv6 address (an IPv6 zone such as
// "%3" allowed): an address literal, which needs no name lookup.
bool is_ip_literal(std::string_view text);

} // namespace halvora::sim
