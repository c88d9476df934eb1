// Simulated Windows tools for tests and the demo: wireguard.exe (tunnel services), sc (service
// queries) and netsh (firewall policy and rules). The same source is built once per program;
// SIM_ROLE picks the behaviour. Each accepts the command lines its real counterpart documents for
// what the client uses, refuses the rest with a non-zero exit status as the real one does, and
// keeps the state the real one would change. All state lives in files under $HALVORA_SIM_DIR:
//   journal.jsonl             one JSON array per run: the program name and every argument
//   no_admin                  when present, changes fail as without administrator rights
//   fail                      lines of "program arg arg…"; a run whose arguments begin with
//                             one of them fails with exit status 1
//   services/<name>.state     RUNNING, STOPPED, START_PENDING or STOP_PENDING; the service
//                             exists while this file does (names are matched ignoring case,
//                             as the service manager does)
//   services/<name>.conf      the configuration the tunnel service was installed from
//   firewall.json             the firewall's policies and rules (firewall.h)
//   language                  "de": netsh shows its settings as a German Windows does
//
// Plain C++ and linked statically: the client runs `sc query` on its interface thread (twice at
// start), and a real sc.exe starts in a few milliseconds. A stand-in that first loads a toolkit
// would make every measurement of the client's start-up measure the stand-in instead. No POSIX
// calls either, so that the same source builds with a MinGW cross compiler for Windows.
#include "firewall.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using halvora::sim::Args;

const std::string PROGRAM = SIM_PROGRAM;
const std::string ROLE = SIM_ROLE;

fs::path state_dir;

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joined(const Args& args, std::size_t from = 0) {
    std::string all;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (i > from)
            all += ' ';
        all += args[i];
    }
    return all;
}

bool read_all(const fs::path& path, std::string* bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// A name no other run of a simulator picks at the same time.
std::string unique_suffix() {
    static std::mt19937_64 rng(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::to_string(rng());
}

// Written to a temporary file beside PATH and renamed over it: readers see old or new, whole.
bool write_all(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = path.string() + ".tmp" + unique_suffix();
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
            !f.flush()) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        // Where renaming does not replace an existing file, remove it first.
        fs::remove(path, ec);
        fs::rename(tmp, path, ec);
    }
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// One line per run, appended in one write, so concurrent runs do not interleave.
void journal(const Args& argv) {
    const std::string line = Json(argv).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    std::ofstream f(state_dir / "journal.jsonl", std::ios::binary | std::ios::app);
    f.write(line.data(), static_cast<std::streamsize>(line.size()));
}

bool no_admin() {
    std::error_code ec;
    return fs::exists(state_dir / "no_admin", ec);
}

bool forced_failure(const Args& argv) {
    std::string all;
    if (!read_all(state_dir / "fail", &all))
        return false;
    const std::string command = joined(argv);
    std::istringstream lines(all);
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        if (command == line || starts_with(command, line + ' '))
            return true;
    }
    return false;
}

// --- services --------------------------------------------------------------------------------

fs::path service_file(const std::string& name, const char* ext) {
    return state_dir / "services" / (name + '.' + ext);
}

// The installed service's name as it was created, found ignoring case; empty when none.
std::string find_service(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_dir / "services", ec)) {
        const std::string f = entry.path().filename().string();
        if (f.size() > 6 && ends_with(f, ".state") &&
            lower(f.substr(0, f.size() - 6)) == lower(name))
            return f.substr(0, f.size() - 6);
    }
    return {};
}

// The state of an installed service (by its exact name), STOPPED when its file is empty.
std::string service_state(const std::string& name) {
    std::string s;
    if (!read_all(service_file(name, "state"), &s))
        return {};
    const std::string state = trimmed(s);
    return state.empty() ? "STOPPED" : state;
}

void remove_service(const std::string& name) {
    std::error_code ignored;
    fs::remove(service_file(name, "state"), ignored);
    fs::remove(service_file(name, "conf"), ignored);
}

const char* const ELEVATION =
    "The requested operation requires elevation (Run as administrator).\n\n";

// A tunnel name WireGuard accepts: 1 to 32 of A-Z a-z 0-9 _ = + . -, and not a name that
// Windows reserves for devices.
bool valid_tunnel_name(const std::string& name) {
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string("_=+.-").find(c) == std::string::npos)
            return false;
    const std::string u = lower(name);
    if (u == "con" || u == "prn" || u == "aux" || u == "nul")
        return false;
    if (u.size() == 4 && (starts_with(u, "com") || starts_with(u, "lpt")) && u[3] >= '1' &&
        u[3] <= '9')
        return false;
    return true;
}

const char* const WG_USAGE = "Usage: wireguard.exe /installtunnelservice CONFIG_PATH\n"
                             "       wireguard.exe /uninstalltunnelservice TUNNEL_NAME\n";

int wireguard(const Args& args) {
    if (args.size() != 2 ||
        (args[0] != "/installtunnelservice" && args[0] != "/uninstalltunnelservice")) {
        err(WG_USAGE);
        return 1;
    }
    if (no_admin()) {
        err("Error: Access is denied. WireGuard must be run as Administrator.\n");
        return 1;
    }
    if (args[0] == "/installtunnelservice") {
        const std::string& path = args[1];
        // The tunnel service reads the file later from its own working folder: only a full path
        // names the same file there.
        if (!fs::path(path).is_absolute()) {
            err("Error: The configuration path must be absolute: " + path + "\n");
            return 1;
        }
        const std::string file = fs::path(path).filename().string();
        std::string name;
        for (const char* suffix : {".conf.dpapi", ".conf"}) {
            if (file.size() > std::string(suffix).size() && ends_with(file, suffix)) {
                name = file.substr(0, file.size() - std::string(suffix).size());
                break;
            }
        }
        if (name.empty()) {
            err("Error: Path must end in either .conf.dpapi or .conf: " + path + "\n");
            return 1;
        }
        if (!valid_tunnel_name(name)) {
            err("Error: Tunnel name is not valid: " + name + "\n");
            return 1;
        }
        std::string conf;
        if (!read_all(path, &conf)) {
            err("Error: Unable to read configuration file: " + path + "\n");
            return 1;
        }
        const std::string wanted = "WireGuardTunnel$" + name;
        // A stopped service of that name is removed and made anew; any other state refuses.
        if (const std::string existing = find_service(wanted); !existing.empty()) {
            if (service_state(existing) != "STOPPED") {
                err("Error: Tunnel already installed and running\n");
                return 1;
            }
            remove_service(existing);
        }
        std::error_code ec;
        fs::create_directories(state_dir / "services", ec);
        if (!write_all(service_file(wanted, "conf"), conf) ||
            !write_all(service_file(wanted, "state"), "RUNNING\n")) {
            err("Error: Unable to create the service " + wanted + "\n");
            return 1;
        }
        return 0;
    }
    if (!valid_tunnel_name(args[1])) {
        err("Error: Tunnel name is not valid: " + args[1] + "\n");
        return 1;
    }
    const std::string name = find_service("WireGuardTunnel$" + args[1]);
    if (name.empty()) {
        err("Error: The specified service does not exist as an installed service.\n");
        return 1;
    }
    remove_service(name);
    return 0;
}

std::string sc_status_block(const std::string& name, const std::string& state) {
    int code = 1;
    std::string flags = "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";
    if (state == "START_PENDING")
        code = 2;
    else if (state == "STOP_PENDING")
        code = 3;
    else if (state == "RUNNING") {
        code = 4;
        flags = "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)";
    }
    return "\nSERVICE_NAME: " + name +
           " \n"
           "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
           "        STATE              : " +
           std::to_string(code) + "  " + state +
           " \n"
           "                                " +
           flags +
           "\n"
           "        WIN32_EXIT_CODE    : 0  (0x0)\n"
           "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
           "        CHECKPOINT         : 0x0\n"
           "        WAIT_HINT          : 0x0\n";
}

// sc query [name]. The enumeration's options (type=, state=, bufsize=, ri=, group=) and sc's
// other commands exist but are not simulated: they fail and say so.
int sc(const Args& args) {
    if (args.empty() || lower(args[0]) != "query") {
        out("DESCRIPTION:\n        SC is a command line program used for communicating with "
            "the\n        Service Control Manager and services.\nUSAGE:\n        sc query "
            "[service name]\n");
        if (!args.empty())
            err("sc (simulated): only \"sc query [service name]\" is simulated\n");
        return 1;
    }
    if (args.size() > 2 || (args.size() == 2 && ends_with(args[1], "="))) {
        err("sc (simulated): the options of sc query are not simulated\n");
        return 1;
    }
    if (args.size() == 1) {
        // Without a name: the services that are active, as sc's default "state= active".
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(state_dir / "services", ec)) {
            const std::string f = entry.path().filename().string();
            if (entry.is_regular_file(ec) && f.size() > 6 && ends_with(f, ".state"))
                names.push_back(f.substr(0, f.size() - 6));
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
        for (const std::string& name : names)
            if (service_state(name) != "STOPPED")
                out(sc_status_block(name, service_state(name)));
        return 0;
    }
    const std::string name = find_service(args[1]);
    if (name.empty()) {
        out("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
            "The specified service does not exist as an installed service.\n\n");
        return 1060; // a POSIX exit status keeps only the low byte: 36 here
    }
    out(sc_status_block(name, service_state(name)));
    return 0;
}

// --- firewall --------------------------------------------------------------------------------

int netsh_error(const std::string& text, const std::string& why = {}) {
    out(text);
    if (!why.empty())
        err("netsh (simulated): " + why + "\n");
    return 1;
}

int netsh_ok() {
    out("Ok.\n\n");
    return 0;
}

fs::path firewall_path() {
    return state_dir / "firewall.json";
}

bool save_firewall(const halvora::sim::Firewall& fw) {
    return write_all(firewall_path(), halvora::sim::firewall_text(fw));
}

// The profiles an "advfirewall set|show <which>" names, empty when it names none of them.
std::vector<std::string> named_profiles(const std::string& which) {
    const std::string w = lower(which);
    if (w == "allprofiles")
        return halvora::sim::PROFILES;
    for (const std::string& p : halvora::sim::PROFILES)
        if (w == p + "profile")
            return {p};
    return {};
}

int netsh_show(const halvora::sim::Firewall& fw, const std::vector<std::string>& profiles,
               const std::string& what) {
    // A "language" file holding "de" makes it a German Windows.
    std::string language;
    read_all(state_dir / "language", &language);
    out(halvora::sim::show_text(fw, profiles, what, trimmed(language)));
    return 0;
}

int netsh(const Args& args) {
    const std::string not_found = "The following command was not found: " + joined(args) + ".\n";
    if (args.size() < 2 || lower(args[0]) != "advfirewall")
        return netsh_error(not_found);
    halvora::sim::Firewall fw = halvora::sim::load_firewall(firewall_path());
    const std::string verb = lower(args[1]);
    if (verb == "show" || verb == "set") {
        if (args.size() < 3)
            return netsh_error(not_found);
        const std::vector<std::string> targets = named_profiles(args[2]);
        if (targets.empty())
            return netsh_error(not_found, lower(args[2]) == "currentprofile"
                                              ? "currentprofile is not simulated"
                                              : std::string());
        if (verb == "show") {
            // show <profiles> [state|firewallpolicy|settings|logging]: the last two are not
            // simulated. Showing needs no administrator rights.
            if (args.size() == 3)
                return netsh_show(fw, targets, "");
            if (args.size() == 4 &&
                (lower(args[3]) == "state" || lower(args[3]) == "firewallpolicy"))
                return netsh_show(fw, targets, lower(args[3]));
            return netsh_error(not_found, "of the profile settings only state and "
                                          "firewallpolicy are simulated");
        }
        const std::string setting = args.size() >= 4 ? lower(args[3]) : std::string();
        if (setting != "firewallpolicy" && setting != "state")
            return netsh_error(not_found,
                               "of the profile settings only state and firewallpolicy are "
                               "simulated");
        if (args.size() != 5)
            return netsh_error(not_found);
        std::string why;
        if (setting == "state") {
            const std::string value = lower(args[4]);
            if (value != "on" && value != "off" && value != "notconfigured")
                return netsh_error("A specified value is not valid.\n",
                                   "state takes on, off or notconfigured");
            if (no_admin())
                return netsh_error(ELEVATION);
            // notconfigured hands the setting to Windows' default, which is on.
            for (const std::string& t : targets)
                fw.states[t] = value == "off" ? "off" : "on";
        } else {
            if (const std::string refusal = halvora::sim::check_policy(args[4], &why);
                !refusal.empty())
                return netsh_error(refusal, why);
            if (no_admin())
                return netsh_error(ELEVATION);
            for (const std::string& t : targets)
                fw.policies[t] = lower(args[4]);
        }
        return save_firewall(fw) ? netsh_ok() : netsh_error("An error occurred.\n");
    }
    if (verb != "firewall" || args.size() < 4 || lower(args[3]) != "rule")
        return netsh_error(not_found);
    const std::string action = lower(args[2]);
    const Args params(args.begin() + 4, args.end());
    std::string why;
    if (action == "add") {
        halvora::sim::Rule rule;
        if (const std::string refusal = halvora::sim::check_add_rule(params, &rule, &why);
            !refusal.empty())
            return netsh_error(refusal, why);
        if (no_admin())
            return netsh_error(ELEVATION);
        fw.rules.push_back(rule);
        return save_firewall(fw) ? netsh_ok() : netsh_error("An error occurred.\n");
    }
    if (action == "delete") {
        halvora::sim::Rule criteria;
        if (const std::string refusal = halvora::sim::check_delete_rule(params, &criteria, &why);
            !refusal.empty())
            return netsh_error(refusal, why);
        if (no_admin())
            return netsh_error(ELEVATION);
        std::vector<halvora::sim::Rule> kept;
        int removed = 0;
        for (const halvora::sim::Rule& r : fw.rules) {
            if (halvora::sim::delete_matches(r, criteria))
                ++removed;
            else
                kept.push_back(r);
        }
        if (removed == 0)
            return netsh_error("\nNo rules match the specified criteria.\n\n");
        fw.rules = std::move(kept);
        if (!save_firewall(fw))
            return netsh_error("An error occurred.\n");
        out("\nDeleted " + std::to_string(removed) + " rule(s).\nOk.\n\n");
        return 0;
    }
    return netsh_error(not_found, action == "set" || action == "show"
                                      ? "only add rule and delete rule are simulated"
                                      : std::string());
}

} // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("HALVORA_SIM_DIR");
    if (dir == nullptr || *dir == '\0') {
        err(PROGRAM + " (simulated): HALVORA_SIM_DIR is not set; it must name the directory "
                      "that holds the simulated system's state.\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        err(PROGRAM + " (simulated): cannot create " + dir + "\n");
        return 2;
    }
    state_dir = dir;

    const Args args(argv + 1, argv + argc);
    Args full{PROGRAM};
    full.insert(full.end(), args.begin(), args.end());
    journal(full);

    if (forced_failure(full)) {
        err(PROGRAM + " (simulated): failure requested by the test\n");
        return 1;
    }
    if (ROLE == "wireguard")
        return wireguard(args);
    if (ROLE == "sc")
        return sc(args);
    return netsh(args);
}
