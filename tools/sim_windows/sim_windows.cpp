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
//
// Plain C++ and linked statically: the client runs `sc query` on its interface thread (twice at
// start), and a real sc.exe starts in a few milliseconds. A stand-in that first loads a toolkit
// would make every measurement of the client's start-up measure the stand-in instead.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Args = std::vector<std::string>;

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

bool ends_with_ci(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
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

Json parse_or_null(const std::string& bytes) {
    return Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

// A string member as text, "" when absent or not a string.
std::string string_member(const Json& object, const std::string& key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool read_all(const fs::path& path, std::string* bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

std::string read_all(const fs::path& path) {
    std::string bytes;
    read_all(path, &bytes);
    return bytes;
}

// Written to a temporary file beside PATH and renamed over it: readers see old or new, whole.
bool write_all(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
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
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// One line per run, written with a single append so concurrent runs never interleave.
void journal(const Args& argv) {
    const std::string line = Json(argv).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    const int fd = ::open((state_dir / "journal.jsonl").c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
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

// The state of a service, or an empty string when it does not exist.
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

int wireguard(const Args& args) {
    if (args.size() != 2 ||
        (args[0] != "/installtunnelservice" && args[0] != "/uninstalltunnelservice")) {
        err("Usage: wireguard.exe /installtunnelservice CONFIG_PATH\n"
            "       wireguard.exe /uninstalltunnelservice TUNNEL_NAME\n");
        return 1;
    }
    if (no_admin()) {
        err("Error: Access is denied. WireGuard must be run as Administrator.\n");
        return 1;
    }
    if (args[0] == "/installtunnelservice") {
        const std::string& path = args[1];
        const std::string file = fs::path(path).filename().string();
        if (!ends_with_ci(file, ".conf") || file.size() <= 5) {
            err("Error: Configuration file name must end in .conf: " + path + "\n");
            return 1;
        }
        std::string conf;
        if (!read_all(path, &conf)) {
            err("Error: Unable to read configuration file: " + path + "\n");
            return 1;
        }
        const std::string name = "WireGuardTunnel$" + file.substr(0, file.size() - 5);
        const std::string state = service_state(name);
        if (state == "RUNNING" || state == "START_PENDING") {
            err("Error: Tunnel already installed and running\n");
            return 1;
        }
        std::error_code ec;
        fs::create_directories(state_dir / "services", ec);
        if (!write_all(service_file(name, "conf"), conf) ||
            !write_all(service_file(name, "state"), "RUNNING\n")) {
            err("Error: Unable to create the service " + name + "\n");
            return 1;
        }
        return 0;
    }
    const std::string name = "WireGuardTunnel$" + args[1];
    if (service_state(name).empty()) {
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

int sc(const Args& args) {
    if (args.empty() || args[0] != "query" || args.size() > 2) {
        out("DESCRIPTION:\n        SC is a command line program used for communicating with "
            "the\n        Service Control Manager and services.\nUSAGE:\n        sc query "
            "[service name]\n");
        return 1;
    }
    if (args.size() == 1) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(state_dir / "services", ec)) {
            const std::string f = entry.path().filename().string();
            if (entry.is_regular_file(ec) && f.size() > 6 && f.ends_with(".state"))
                names.push_back(f.substr(0, f.size() - 6));
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
        for (const std::string& name : names)
            out(sc_status_block(name, service_state(name)));
        return 0;
    }
    const std::string state = service_state(args[1]);
    if (state.empty()) {
        out("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
            "The specified service does not exist as an installed service.\n\n");
        return 1060; // a POSIX exit status keeps only the low byte: 36 here
    }
    out(sc_status_block(args[1], state));
    return 0;
}

// --- firewall --------------------------------------------------------------------------------

const std::vector<std::string> PROFILES = {"domain", "private", "public"};
const std::string DEFAULT_POLICY = "blockinbound,allowoutbound";

fs::path firewall_path() {
    return state_dir / "firewall.json";
}

Json load_firewall() {
    Json fw = parse_or_null(read_all(firewall_path()));
    if (!fw.is_object())
        fw = Json::object();
    Json& policies = fw["policies"];
    if (!policies.is_object())
        policies = Json::object();
    for (const std::string& p : PROFILES)
        if (!policies.contains(p))
            policies[p] = DEFAULT_POLICY;
    if (!fw["rules"].is_array())
        fw["rules"] = Json::array();
    return fw;
}

bool save_firewall(const Json& fw) {
    return write_all(firewall_path(),
                     fw.dump(4, ' ', false, Json::error_handler_t::replace) + '\n');
}

int netsh_error(const std::string& text) {
    out(text);
    return 1;
}

int netsh_ok() {
    out("Ok.\n\n");
    return 0;
}

int netsh_saved(const Json& fw) {
    return save_firewall(fw) ? netsh_ok() : netsh_error("An error occurred.\n");
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool valid_policy(const std::string& policy) {
    const std::string p = lower(policy);
    const auto comma = p.find(',');
    if (comma == std::string::npos || p.find(',', comma + 1) != std::string::npos)
        return false;
    static const std::vector<std::string> in = {"blockinbound", "blockinboundalways",
                                                "allowinbound", "notconfigured"};
    static const std::vector<std::string> outb = {"allowoutbound", "blockoutbound",
                                                  "notconfigured"};
    return contains(in, p.substr(0, comma)) && contains(outb, p.substr(comma + 1));
}

// "key=value" arguments, keys in lower case; false when one has no "=".
bool parse_pairs(const Args& args, std::size_t from, Json* pairs) {
    *pairs = Json::object();
    for (std::size_t i = from; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        (*pairs)[lower(args[i].substr(0, eq))] = args[i].substr(eq + 1);
    }
    return true;
}

int netsh_show(const Json& fw) {
    for (const std::string& p : PROFILES) {
        std::string title = p;
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        out("\n" + title +
            " Profile Settings: \n"
            "----------------------------------------------------------------------\n"
            "State                                 ON\n"
            "Firewall Policy                       " +
            string_member(fw["policies"], p) + "\n");
    }
    out("Ok.\n\n");
    return 0;
}

int netsh(const Args& args) {
    const std::string usage = "The following command was not found: " + joined(args) + ".\n";
    if (args.size() < 2 || lower(args[0]) != "advfirewall")
        return netsh_error(usage);
    Json fw = load_firewall();
    const std::string verb = lower(args[1]);
    if (verb == "show")
        return netsh_show(fw);
    if (verb == "set") {
        if (args.size() != 5 || lower(args[3]) != "firewallpolicy")
            return netsh_error(usage);
        std::vector<std::string> targets;
        const std::string which = lower(args[2]);
        if (which == "allprofiles")
            targets = PROFILES;
        else if (which.size() > 7 && which.ends_with("profile") &&
                 contains(PROFILES, which.substr(0, which.size() - 7)))
            targets = {which.substr(0, which.size() - 7)};
        else
            return netsh_error(usage);
        if (!valid_policy(args[4]))
            return netsh_error("A specified value is not valid.\n\n");
        if (no_admin())
            return netsh_error(ELEVATION);
        for (const std::string& t : targets)
            fw["policies"][t] = lower(args[4]);
        return netsh_saved(fw);
    }
    if (verb != "firewall" || args.size() < 5 || lower(args[3]) != "rule")
        return netsh_error(usage);
    const std::string action = lower(args[2]);
    Json pairs;
    if (!parse_pairs(args, 4, &pairs) || !pairs.contains("name"))
        return netsh_error(usage);
    Json& rules = fw["rules"];
    if (action == "add") {
        for (const char* key : {"dir", "action"})
            if (!pairs.contains(key))
                return netsh_error(usage);
        if (no_admin())
            return netsh_error(ELEVATION);
        rules.push_back(pairs);
        return netsh_saved(fw);
    }
    if (action == "delete") {
        if (no_admin())
            return netsh_error(ELEVATION);
        const std::string name = pairs["name"].get<std::string>();
        Json kept = Json::array();
        int removed = 0;
        for (const Json& r : rules) {
            if (string_member(r, "name") == name)
                ++removed;
            else
                kept.push_back(r);
        }
        if (removed == 0)
            return netsh_error("\nNo rules match the specified criteria.\n\n");
        rules = std::move(kept);
        if (!save_firewall(fw))
            return netsh_error("An error occurred.\n");
        out("\nDeleted " + std::to_string(removed) + " rule(s).\nOk.\n\n");
        return 0;
    }
    return netsh_error(usage);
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
