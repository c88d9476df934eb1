// WireGuard's tunnel services as the simulated service manager keeps them: their state, the
// controls the service manager accepts in each state, and the time a service takes to start and
// to stop. Plain C++ without Qt, shared by the simulated wireguard.exe and sc (which change and
// print the state) and the tests (which read and set it). Builds with a MinGW cross compiler as
// well as here.
//
// Nothing runs in the background: a service's file records the state it entered and when, and
// every reader works out the state as of now from the timings (timing.json). A service that
// starts goes START_PENDING and, once the start time has passed, RUNNING or (when its
// configuration, a name lookup or a forced failure stops it) STOPPED with exit codes; a stop goes
// STOP_PENDING and then STOPPED; a stopped service marked for deletion is gone once its handles
// are closed.
//
// Files in the state directory:
//   services/<name>.json   one service: {"name", "state", "since_ms", "marked_for_delete",
//                          "marked_ms", "start_type", "config_path", "pending_win32",
//                          "pending_service", "win32_exit_code", "service_exit_code"}
//   services/<name>.conf   the configuration the service read at its last start
//   timing.json            {"start_pending_ms", "stop_pending_ms", "install_ms", "uninstall_ms",
//                          "handle_close_ms"}; what it does not hold has the defaults below
//   start_failure          "<win32 code> [<service code>]": every start ends STOPPED with these
//                          codes while the file exists
//   hosts                  lines "name address": the only names a tunnel's endpoint resolves to
//   dangerous_script_execution
//                          present: HKLM\Software\WireGuard\DangerousScriptExecution is set, and
//                          a tunnel service that comes up runs its PreUp and PostUp commands
//   scripts_run            one JSON array a line for every command run that way: the service,
//                          "PreUp" or "PostUp", the command
//
// The tunnel service reads its configuration with the client's own reader (tunnel/wg_text.h),
// which follows WireGuard for Windows' parser, its encodings included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvora::sim {

inline const std::string STOPPED = "STOPPED";
inline const std::string START_PENDING = "START_PENDING";
inline const std::string STOP_PENDING = "STOP_PENDING";
inline const std::string RUNNING = "RUNNING";

// Win32 error codes the service manager and the tunnel service report.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr std::uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr std::uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr std::uint32_t WSAHOST_NOT_FOUND = 11001;
// WireGuard's own codes, reported with ERROR_SERVICE_SPECIFIC_ERROR.
inline constexpr std::uint32_t WG_ERROR_LOAD_CONFIGURATION = 2;
inline constexpr std::uint32_t WG_ERROR_CREATE_NETWORK_ADAPTER = 3;
inline constexpr std::uint32_t WG_ERROR_DNS_LOOKUP = 4;

struct Timing {
    std::int64_t start_pending_ms = 1000; // START_PENDING until RUNNING (or a failed start)
    std::int64_t stop_pending_ms = 1000;  // STOP_PENDING until STOPPED
    std::int64_t install_ms = 0;          // /installtunnelservice returns this long after its work
    std::int64_t uninstall_ms = 0;        // likewise /uninstalltunnelservice
    std::int64_t handle_close_ms = 0;     // a stopped, marked service stays this long
};

// The timings in DIR/timing.json; defaults for what it does not hold.
Timing load_timing(const std::filesystem::path& dir);
bool save_timing(const std::filesystem::path& dir, const Timing& timing);

struct ExitCodes {
    std::uint32_t win32 = 0;
    std::uint32_t service = 0;
    bool operator==(const ExitCodes&) const = default;
};

struct Service {
    std::string name; // as created
    std::string state = STOPPED;
    std::int64_t since_ms = 0; // when it entered `state`
    bool marked_for_delete = false;
    std::int64_t marked_ms = 0;
    bool auto_start = true; // started at every boot
    std::string config_path;
    ExitCodes pending; // how the start under way ends
    ExitCodes exit_codes;
};

// Milliseconds since the epoch, the clock every timestamp of the simulation uses.
std::int64_t now_ms();

// Applies the transitions due by NOW. False when the service no longer exists.
bool advance(Service* service, const Timing& timing, std::int64_t now);

// The stored name of the service NAME (the service manager matches names ignoring case), empty
// when none is stored. A stored service may have gone since: query_service says.
std::string find_service(const std::filesystem::path& dir, const std::string& name);
// Every stored service's name.
std::vector<std::string> service_names(const std::filesystem::path& dir);
// The service as its file holds it, nothing evaluated.
bool read_service(const std::filesystem::path& dir, const std::string& stored_name,
                  Service* service);
// Stores the service, or removes its files when it has gone as of NOW.
bool write_service(const std::filesystem::path& dir, const Service& service, const Timing& timing,
                   std::int64_t now);
void remove_service(const std::filesystem::path& dir, const std::string& stored_name);
// The service NAME (any case) as of NOW; false when it does not exist.
bool query_service(const std::filesystem::path& dir, const std::string& name, const Timing& timing,
                   std::int64_t now, Service* service);

// Starts the tunnel service: START_PENDING from NOW, and how the start will end, found the way
// the tunnel service finds it (read and parse the configuration, resolve the endpoints) unless
// start_failure forces an outcome. A start that will come up runs the configuration's scripts
// when they are allowed.
void start_service(const std::filesystem::path& dir, Service* service, std::int64_t now);
// What the tunnel service's start ends with for the configuration at PATH: {0, 0} when it comes
// up; a Win32 code of the failed file access; 11001 when an endpoint's name is unknown; 1066
// with WireGuard's code when the configuration does not parse.
ExitCodes start_outcome(const std::filesystem::path& dir, const std::string& config_path);
// The service manager's stop control: 0 when sent (RUNNING becomes STOP_PENDING), else
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (starting or stopping) or ERROR_SERVICE_NOT_ACTIVE (stopped).
std::uint32_t control_stop(Service* service, std::int64_t now);
// Marks the service for deletion; it goes once stopped and its handles are closed.
void mark_for_delete(Service* service, std::int64_t now);
// The machine restarts: services marked for deletion are gone, the others stop, and those that
// start automatically start again.
void reboot(const std::filesystem::path& dir);

// Whether HOST resolves: an address literal does; a name only when DIR/hosts lists it.
bool resolves(const std::filesystem::path& dir, const std::string& host);

} // namespace halvora::sim
