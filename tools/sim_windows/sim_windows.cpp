// Simulated Windows tools for tests and the demo: wireguard.exe (tunnel services), sc (service
// queries and stops) and netsh (firewall policy and rules). The same source is built once per
// program; SIM_ROLE picks the behaviour. Each accepts the command lines its real counterpart
// documents for what the client uses, refuses the rest with a non-zero exit status as the real one
// does, and keeps the state the real one would change. All state lives in files under
// $HALVORA_SIM_DIR:
//   journal.jsonl             one JSON array per run: the program name and every argument
//   no_admin                  when present, changes fail as without administrator rights
//   fail                      lines of "program arg arg…"; a run whose arguments begin with
//                             one of them fails with exit status 1
//   hang                      lines as in fail; a run they name is journalled and then never
//                             answers: it sleeps until it is killed (for ten minutes at most)
//   services/, timing.json, start_failure, hosts
//                             the tunnel services, how long they take to start and stop, and
//                             what decides how a start ends (services.h)
//   firewall.json             the firewall's policies and rules (firewall.h)
//   firewall-history.jsonl    every state netsh has put the firewall in, one per line, oldest
//                             first (firewall.h)
//   language                  "en" (also when missing or another), "de" or "fr": the language
//                             of the Windows whose sc and netsh these are. Their labels,
//                             messages and words are translated; the numbers, the constants'
//                             names (RUNNING, STOPPABLE) and netsh's keywords (BlockInbound)
//                             are not. wireguard.exe, a Go program, speaks English everywhere.
//
// Plain C++ and linked statically: the client runs `sc query` at start and every 30 s on its
// worker and its watchdog, and a real sc.exe starts in a few milliseconds. A stand-in that first
// loads a toolkit would make every measurement of the client's connect and start-up measure the
// stand-in instead. No POSIX
// calls either, so that the same source builds with a MinGW cross compiler for Windows.
#include "firewall.h"
#include "services.h"
#include "sim_common.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvora::sim {
namespace {

namespace fs = std::filesystem;

const std::string PROGRAM = SIM_PROGRAM;
const std::string ROLE = SIM_ROLE;

fs::path state_dir;

// --- services --------------------------------------------------------------------------------

std::string elevation() {
    return in_language(
        "The requested operation requires elevation (Run as administrator).\n\n",
        "Der angeforderte Vorgang erfordert erhöhte Rechte (Als Administrator ausführen).\n\n",
        "L’opération demandée nécessite une élévation (Exécuter en tant qu’administrateur).\n\n");
}

// Go's log prefix, which wireguard.exe puts before every line it writes: the local date and time.
std::string log_prefix() {
    const std::time_t t = std::time(nullptr);
    const std::tm* local = std::localtime(&t);
    char text[32];
    if (local == nullptr || std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", local) == 0)
        return {};
    return text;
}

// wireguard.exe's fatal errors: one logged line on standard error, exit status 1.
int wg_fatal(const std::string& message) {
    err(log_prefix() + "Error: " + message + "\n");
    return 1;
}

int wg_usage(const std::string& argv0) {
    std::string flags;
    for (const char* flag :
         {"(no argument): elevate and install manager service", "/installmanagerservice",
          "/installtunnelservice CONFIG_PATH", "/uninstallmanagerservice",
          "/uninstalltunnelservice TUNNEL_NAME", "/managerservice", "/tunnelservice CONFIG_PATH",
          "/ui CMD_READ_HANDLE CMD_WRITE_HANDLE CMD_EVENT_HANDLE "
          "LOG_MAPPING_HANDLE",
          "/dumplog [/tail]", "/update", "/removedriver"})
        flags += std::string("    ") + flag + "\n";
    err(log_prefix() + "Command Line Options:\nUsage: " + argv0 + " [\n" + flags + "]\n");
    return 1;
}

// A tunnel name WireGuard accepts: 1 to 32 of A-Z a-z 0-9 _ = + . -, not beginning or ending
// with a dot, and not a name Windows reserves for devices (also before a dot: "nul.x").
bool valid_tunnel_name(const std::string& name) {
    if (name.empty() || name.size() > 32 || name.front() == '.' || name.back() == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string("_=+.-").find(c) == std::string::npos)
            return false;
    const std::string u = lower(name.substr(0, name.find('.')));
    if (u == "con" || u == "prn" || u == "aux" || u == "nul")
        return false;
    if (u.size() == 4 && (u.starts_with("com") || u.starts_with("lpt")) && u[3] >= '1' &&
        u[3] <= '9')
        return false;
    return true;
}

void sleep_ms(std::int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// /installtunnelservice: creates the tunnel's service and starts it. It returns while the
// service is still starting; the service itself reads the file, resolves the endpoints and
// comes up (or stops with an exit code) in its own time.
int wg_install(const std::string& path) {
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    std::string name;
    for (const std::string suffix : {".conf.dpapi", ".conf"}) {
        if (base.size() > suffix.size() && base.ends_with(suffix)) {
            name = base.substr(0, base.size() - suffix.size());
            break;
        }
    }
    if (name.empty())
        return wg_fatal("Path must end in either .conf.dpapi or .conf");
    if (!valid_tunnel_name(name))
        return wg_fatal("Tunnel name is not valid");
    const std::string service_name = "WireGuardTunnel$" + name;
    const Timing timing = load_timing(state_dir);
    Service old;
    if (query_service(state_dir, service_name, timing, now_ms(), &old)) {
        if (old.state != STOPPED)
            return wg_fatal("Tunnel already installed and running");
        // A stopped service is deleted; it goes once every handle to it is closed, and until
        // then no service of that name can be created.
        mark_for_delete(&old, now_ms());
        write_service(state_dir, old, timing, now_ms());
        while (query_service(state_dir, service_name, load_timing(state_dir), now_ms(), &old))
            sleep_ms(1000 / 3);
    }
    if (const std::string stale = find_service(state_dir, service_name); !stale.empty())
        remove_service(state_dir, stale);
    Service service;
    service.name = service_name;
    service.config_path = path;
    service.auto_start = true;
    const std::int64_t now = now_ms();
    start_service(state_dir, &service, now);
    if (!write_service(state_dir, service, timing, now))
        return wg_fatal("Access is denied.");
    sleep_ms(timing.install_ms);
    return 0;
}

// /uninstalltunnelservice: asks the service to stop and marks it for deletion, and returns at
// once. A service that is still starting ignores the stop and stays, marked, until stopped.
int wg_uninstall(const std::string& tunnel) {
    if (!valid_tunnel_name(tunnel))
        return wg_fatal("Tunnel name is not valid");
    const Timing timing = load_timing(state_dir);
    const std::int64_t now = now_ms();
    Service service;
    if (!query_service(state_dir, "WireGuardTunnel$" + tunnel, timing, now, &service))
        return wg_fatal("The specified service does not exist as an installed service.");
    control_stop(&service, now);
    mark_for_delete(&service, now);
    write_service(state_dir, service, timing, now);
    sleep_ms(timing.uninstall_ms);
    return 0;
}

int wireguard(const std::string& argv0, const Args& args) {
    if (args.size() != 2 ||
        (args[0] != "/installtunnelservice" && args[0] != "/uninstalltunnelservice"))
        return wg_usage(argv0);
    if (no_admin(state_dir))
        return wg_fatal("Access is denied.");
    return args[0] == "/installtunnelservice" ? wg_install(args[1]) : wg_uninstall(args[1]);
}

std::string hex(std::uint32_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

std::string sc_status_block(const Service& s) {
    int code = 1;
    if (s.state == START_PENDING)
        code = 2;
    else if (s.state == STOP_PENDING)
        code = 3;
    else if (s.state == RUNNING)
        code = 4;
    // The tunnel service accepts Stop and Shutdown only once it runs.
    const std::string flags = s.state == RUNNING
                                  ? "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
                                  : "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";
    const auto exit_code = [](std::uint32_t v) {
        return std::to_string(v) + "  (0x" + hex(v) + ")";
    };
    // The labels are translated, each in a column of its own width; the numbers and the
    // constants' names are not.
    const auto label = [](const char* en, const char* de, const char* fr) {
        return "        " + padded(in_language(en, de, fr), 19) + ": ";
    };
    return "\n" + in_language("SERVICE_NAME: ", "SERVICE_NAME: ", "NOM_SERVICE : ") + s.name +
           " \n" + label("TYPE", "TYP", "TYPE") + "10  WIN32_OWN_PROCESS  \n" +
           label("STATE", "STATUS", "ÉTAT") + std::to_string(code) + "  " + s.state + " \n" +
           "                                " + flags + "\n" +
           label("WIN32_EXIT_CODE", "WIN32_EXITCODE", "CODE_SORTIE_WIN32") +
           exit_code(s.exit_codes.win32) + "\n" +
           label("SERVICE_EXIT_CODE", "SERVICE_EXITCODE", "CODE_SORTIE_SERVICE") +
           exit_code(s.exit_codes.service) + "\n" +
           label("CHECKPOINT", "CHECKPOINT", "POINT_DE_CONTRÔLE") + "0x0\n" +
           label("WAIT_HINT", "WAIT_HINT", "INDICATION_ATTENTE") + "0x0\n";
}

// The system's message for a Win32 error code, in the system's language.
std::string system_message(std::uint32_t code) {
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return in_language("Access is denied.", "Zugriff verweigert", "Accès refusé.");
    case ERROR_INVALID_PARAMETER:
        return in_language("The parameter is incorrect.", "Falscher Parameter.",
                           "Paramètre incorrect.");
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return in_language("The specified service does not exist as an installed service.",
                           "Der angegebene Dienst ist kein installierter Dienst.",
                           "Le service spécifié n’existe pas en tant que service installé.");
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return in_language(
            "The service cannot accept control messages at this time.",
            "Der Dienst kann zum jetzigen Zeitpunkt keine Steuerungsmeldungen annehmen.",
            "Le service ne peut pas accepter de messages de contrôle pour l’instant.");
    case ERROR_SERVICE_NOT_ACTIVE:
        return in_language("The service has not been started.", "Der Dienst wurde nicht gestartet.",
                           "Le service n’a pas été démarré.");
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return in_language("The specified service has been marked for deletion.",
                           "Der angegebene Dienst wurde zum Löschen markiert.",
                           "Le service spécifié a été marqué pour suppression.");
    default:
        return in_language("An error occurred.", "Fehler.", "Erreur.");
    }
}

// sc's failures: "[SC] <call> FAILED <code>:" (German "FEHLER <code>:", French
// "ÉCHEC <code> :"), the system's message, exit status the code (a POSIX exit status keeps only
// its low byte).
int sc_failed(const std::string& call, std::uint32_t code) {
    const std::string number = std::to_string(code);
    out("[SC] " + call + " " +
        in_language("FAILED " + number + ":", "FEHLER " + number + ":", "ÉCHEC " + number + " :") +
        "\n\n" + system_message(code) + "\n\n");
    return static_cast<int>(code);
}

int sc_stop(const std::string& name) {
    if (no_admin(state_dir))
        return sc_failed("OpenService", ERROR_ACCESS_DENIED);
    const Timing timing = load_timing(state_dir);
    const std::int64_t now = now_ms();
    Service service;
    if (!query_service(state_dir, name, timing, now, &service))
        return sc_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST);
    if (const std::uint32_t refused = control_stop(&service, now); refused != 0)
        return sc_failed("ControlService", refused);
    write_service(state_dir, service, timing, now);
    out(sc_status_block(service));
    return 0;
}

// sc config NAME start= auto|demand|delayed-auto: the start type, which decides whether the
// service starts at the next boot. Each option is its name with "=" and then its value, as two
// arguments. Its other options and start types exist but are not simulated.
int sc_config(const Args& args) {
    if (args.size() != 4 || lower(args[2]) != "start=") {
        out("DESCRIPTION:\n        Modifies a service entry in the registry and Service Database.\n"
            "USAGE:\n        sc <server> config [service name] <option1> <option2>...\n");
        if (args.size() > 2)
            err("sc (simulated): of sc config only \"start= <type>\" is simulated\n");
        return 1;
    }
    const std::string type = lower(args[3]);
    if (type != "auto" && type != "demand" && type != "delayed-auto") {
        if (type == "boot" || type == "system" || type == "disabled")
            err("sc (simulated): start= " + type + " is not simulated\n");
        return sc_failed("ChangeServiceConfig", ERROR_INVALID_PARAMETER);
    }
    if (no_admin(state_dir))
        return sc_failed("OpenService", ERROR_ACCESS_DENIED);
    const Timing timing = load_timing(state_dir);
    const std::int64_t now = now_ms();
    Service service;
    if (!query_service(state_dir, args[1], timing, now, &service))
        return sc_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST);
    if (service.marked_for_delete)
        return sc_failed("ChangeServiceConfig", ERROR_SERVICE_MARKED_FOR_DELETE);
    service.auto_start = type != "demand";
    if (!write_service(state_dir, service, timing, now))
        return sc_failed("ChangeServiceConfig", 1);
    out("[SC] ChangeServiceConfig " + in_language("SUCCESS", "ERFOLG", "RÉUSSITE") + "\n");
    return 0;
}

// sc query [name] and sc stop name. The enumeration's options (type=, state=, bufsize=, ri=,
// group=), stop's reason and comment, and sc's other commands exist but are not simulated: they
// fail and say so.
int sc(const Args& args) {
    const std::string command = args.empty() ? std::string() : lower(args[0]);
    if (command == "stop") {
        if (args.size() != 2) {
            out("DESCRIPTION:\n        Sends a STOP control request to a service.\nUSAGE:\n"
                "        sc <server> stop [service name] <reason> <comment>\n");
            if (args.size() > 2)
                err("sc (simulated): the reason and comment of sc stop are not simulated\n");
            return 1;
        }
        return sc_stop(args[1]);
    }
    if (command == "config")
        return sc_config(args);
    if (command != "query") {
        out("DESCRIPTION:\n        SC is a command line program used for communicating with "
            "the\n        Service Control Manager and services.\nUSAGE:\n        sc query "
            "[service name]\n        sc stop [service name]\n        sc config [service name] "
            "start= "
            "<type>\n");
        if (!args.empty())
            err("sc (simulated): only sc query, sc stop and sc config … start= are simulated\n");
        return 1;
    }
    if (args.size() > 2 || (args.size() == 2 && args[1].ends_with("="))) {
        err("sc (simulated): the options of sc query are not simulated\n");
        return 1;
    }
    const Timing timing = load_timing(state_dir);
    const std::int64_t now = now_ms();
    if (args.size() == 1) {
        // Without a name: the services that are active, as sc's default "state= active".
        for (const std::string& name : service_names(state_dir)) {
            Service service;
            if (read_service(state_dir, name, &service) && advance(&service, timing, now) &&
                service.state != STOPPED)
                out(sc_status_block(service));
        }
        return 0;
    }
    Service service;
    if (!query_service(state_dir, args[1], timing, now, &service))
        return sc_failed("EnumQueryServicesStatus:OpenService", ERROR_SERVICE_DOES_NOT_EXIST);
    out(sc_status_block(service));
    return 0;
}

// --- firewall --------------------------------------------------------------------------------

int netsh_error(const std::string& text, const std::string& why = {}) {
    out(text);
    if (!why.empty())
        err("netsh (simulated): " + why + "\n");
    return 1;
}

std::string ok_line() {
    return in_language("Ok.\n", "OK.\n", "Ok.\n");
}

int netsh_ok() {
    out(ok_line() + "\n");
    return 0;
}

fs::path firewall_path() {
    return state_dir / "firewall.json";
}

// Every change is also kept in the history: a change the client makes in several commands is
// judged by each state it passes through, as Windows applies each command at once.
bool save_firewall(const Firewall& fw) {
    return write_all(firewall_path(), firewall_text(fw)) &&
           append_firewall_history(state_dir / "firewall-history.jsonl", fw);
}

// The profiles an "advfirewall set|show <which>" names, empty when it names none of them.
std::vector<std::string> named_profiles(const std::string& which) {
    const std::string w = lower(which);
    if (w == "allprofiles")
        return PROFILES;
    for (const std::string& p : PROFILES)
        if (w == p + "profile")
            return {p};
    return {};
}

int netsh_show(const Firewall& fw, const std::vector<std::string>& profiles,
               const std::string& what) {
    out(show_text(fw, profiles, what, language()));
    return 0;
}

// advfirewall show <profiles> [state|firewallpolicy]: the other settings are not simulated.
// Showing needs no administrator rights.
int netsh_show_profiles(const Firewall& fw, const std::vector<std::string>& targets,
                        const Args& args, const std::string& not_found) {
    if (args.size() == 3)
        return netsh_show(fw, targets, "");
    if (args.size() == 4 && (lower(args[3]) == "state" || lower(args[3]) == "firewallpolicy"))
        return netsh_show(fw, targets, lower(args[3]));
    return netsh_error(not_found,
                       "of the profile settings only state and firewallpolicy are simulated");
}

// advfirewall set <profiles> state <on|off|notconfigured> | firewallpolicy <in>,<out>
int netsh_set_profiles(Firewall fw, const std::vector<std::string>& targets, const Args& args,
                       const std::string& not_found) {
    const std::string setting = args.size() >= 4 ? lower(args[3]) : std::string();
    if (setting != "firewallpolicy" && setting != "state")
        return netsh_error(not_found,
                           "of the profile settings only state and firewallpolicy are simulated");
    if (args.size() != 5)
        return netsh_error(not_found);
    std::string why;
    if (setting == "state") {
        const std::string value = lower(args[4]);
        if (value != "on" && value != "off" && value != "notconfigured")
            return netsh_error("A specified value is not valid.\n",
                               "state takes on, off or notconfigured");
        if (no_admin(state_dir))
            return netsh_error(elevation());
        // notconfigured hands the setting to Windows' default, which is on.
        for (const std::string& t : targets)
            fw.states[t] = value == "off" ? "off" : "on";
    } else {
        if (const std::string refusal = check_policy(args[4], &why); !refusal.empty())
            return netsh_error(refusal, why);
        if (no_admin(state_dir))
            return netsh_error(elevation());
        for (const std::string& t : targets)
            fw.policies[t] = lower(args[4]);
    }
    return save_firewall(fw) ? netsh_ok() : netsh_error("An error occurred.\n");
}

// advfirewall firewall add rule <params>
int netsh_add_rule(Firewall fw, const Args& params) {
    Rule rule;
    std::string why;
    if (const std::string refusal = check_add_rule(params, &rule, &why); !refusal.empty())
        return netsh_error(refusal, why);
    if (no_admin(state_dir))
        return netsh_error(elevation());
    fw.rules.push_back(rule);
    return save_firewall(fw) ? netsh_ok() : netsh_error("An error occurred.\n");
}

// advfirewall firewall delete rule <params>: every rule its criteria match goes.
int netsh_delete_rule(Firewall fw, const Args& params) {
    Rule criteria;
    std::string why;
    if (const std::string refusal = check_delete_rule(params, &criteria, &why); !refusal.empty())
        return netsh_error(refusal, why);
    if (no_admin(state_dir))
        return netsh_error(elevation());
    std::vector<Rule> kept;
    int removed = 0;
    for (const Rule& r : fw.rules) {
        if (delete_matches(r, criteria))
            ++removed;
        else
            kept.push_back(r);
    }
    if (removed == 0)
        return netsh_error(
            "\n" +
            in_language(
                "No rules match the specified criteria.",
                "Es wurden keine Regeln gefunden, die den angegebenen Kriterien entsprechen.",
                "Aucune règle ne correspond aux critères spécifiés.") +
            "\n\n");
    fw.rules = std::move(kept);
    if (!save_firewall(fw))
        return netsh_error("An error occurred.\n");
    const std::string n = std::to_string(removed);
    out("\n" +
        in_language("Deleted " + n + " rule(s).", n + " Regel(n) gelöscht.",
                    n + " règle(s) supprimée(s).") +
        "\n" + ok_line() + "\n");
    return 0;
}

int netsh(const Args& args) {
    const std::string not_found = "The following command was not found: " + joined(args) + ".\n";
    if (args.size() < 2 || lower(args[0]) != "advfirewall")
        return netsh_error(not_found);
    const Firewall fw = load_firewall(firewall_path());
    const std::string verb = lower(args[1]);
    if (verb == "show" || verb == "set") {
        if (args.size() < 3)
            return netsh_error(not_found);
        const std::vector<std::string> targets = named_profiles(args[2]);
        if (targets.empty())
            return netsh_error(not_found, lower(args[2]) == "currentprofile"
                                              ? "currentprofile is not simulated"
                                              : std::string());
        return verb == "show" ? netsh_show_profiles(fw, targets, args, not_found)
                              : netsh_set_profiles(fw, targets, args, not_found);
    }
    if (verb != "firewall" || args.size() < 4 || lower(args[3]) != "rule")
        return netsh_error(not_found);
    const std::string action = lower(args[2]);
    const Args params(args.begin() + 4, args.end());
    if (action == "add")
        return netsh_add_rule(fw, params);
    if (action == "delete")
        return netsh_delete_rule(fw, params);
    return netsh_error(not_found, action == "set" || action == "show"
                                      ? "only add rule and delete rule are simulated"
                                      : std::string());
}

// The program: journal the run, then do what ROLE does.
int run(int argc, char** argv) {
    const Args args(argv + 1, argv + argc);
    if (const auto status = begin_run(PROGRAM, args, &state_dir))
        return *status;
    if (ROLE == "wireguard")
        return wireguard(argv[0], args);
    if (ROLE == "sc")
        return sc(args);
    return netsh(args);
}

} // namespace
} // namespace halvora::sim

int main(int argc, char** argv) {
    return halvora::sim::run(argc, argv);
}
