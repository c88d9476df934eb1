#include "services.h"

#include "firewall.h"
#include "sim_common.h"

#include "tunnel/wg_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace halvora::sim {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path service_path(const fs::path& dir, const std::string& name, const char* ext) {
    return dir / "services" / (name + '.' + ext);
}

// --- the tunnel service's start, as far as its configuration decides it -----------------------

// What the start of the tunnel service with the configuration at CONFIG_PATH ends with, and the
// configuration it read when it could read one.
struct Start {
    ExitCodes codes;
    std::optional<wg::Config> config;
};

Start start_of(const fs::path& dir, const std::string& config_path) {
    std::string forced;
    if (read_all(dir / "start_failure", &forced)) {
        std::istringstream codes(forced);
        ExitCodes c;
        codes >> c.win32 >> c.service;
        if (c.win32 != 0)
            return {c, std::nullopt};
    }
    // The service runs in the system folder: a relative path names a file there, and the tunnel's
    // configuration is never one.
    const fs::path path(config_path);
    std::error_code ec;
    if (!path.is_absolute())
        return {{ERROR_FILE_NOT_FOUND, 0}, std::nullopt};
    if (!fs::exists(path, ec))
        return {
            {fs::is_directory(path.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND,
             0},
            std::nullopt};
    std::string bytes;
    if (!fs::is_regular_file(path, ec) || !read_all(path, &bytes))
        return {{ERROR_ACCESS_DENIED, 0}, std::nullopt};
    // Read as WireGuard's service reads the file: as it is, then in other encodings.
    wg::Reading reading = wg::read_file(bytes);
    if (!reading.ok)
        return {{ERROR_SERVICE_SPECIFIC_ERROR, WG_ERROR_LOAD_CONFIGURATION}, std::nullopt};
    // A failed lookup is a Win32 error of its own, which the service reports as it is.
    for (const wg::Peer& peer : reading.config.peers)
        if (!peer.endpoint_host.empty() && !resolves(dir, peer.endpoint_host))
            return {{WSAHOST_NOT_FOUND, 0}, std::move(reading.config)};
    return {{}, std::move(reading.config)};
}

// A tunnel that comes up has run its PreUp and PostUp commands, as LocalSystem, when
// DangerousScriptExecution allows scripts.
void run_scripts(const fs::path& dir, const std::string& service, const wg::Config& config) {
    if (!fs::exists(dir / "dangerous_script_execution"))
        return;
    std::ofstream log(dir / "scripts_run", std::ios::app | std::ios::binary);
    for (const auto& [key, command] :
         {std::pair<const char*, const std::string&>{"PreUp", config.pre_up},
          std::pair<const char*, const std::string&>{"PostUp", config.post_up}})
        if (!command.empty())
            log << Json::array({service, key, command}).dump() << '\n';
}

// --- the service's file -------------------------------------------------------------------

Json to_json(const Service& s) {
    return Json{{"name", s.name},
                {"state", s.state},
                {"since_ms", s.since_ms},
                {"marked_for_delete", s.marked_for_delete},
                {"marked_ms", s.marked_ms},
                {"start_type", s.auto_start ? "auto" : "demand"},
                {"config_path", s.config_path},
                {"pending_win32", s.pending.win32},
                {"pending_service", s.pending.service},
                {"win32_exit_code", s.exit_codes.win32},
                {"service_exit_code", s.exit_codes.service}};
}

template <typename T> T field(const Json& j, const char* key, T fallback) {
    const auto it = j.find(key);
    if (it == j.end())
        return fallback;
    try {
        return it->get<T>();
    } catch (const Json::exception&) {
        return fallback;
    }
}

} // namespace

Timing load_timing(const fs::path& dir) {
    Timing t;
    std::string text;
    if (!read_all(dir / "timing.json", &text))
        return t;
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object())
        return t;
    t.start_pending_ms =
        std::max<std::int64_t>(0, field(j, "start_pending_ms", t.start_pending_ms));
    t.stop_pending_ms = std::max<std::int64_t>(0, field(j, "stop_pending_ms", t.stop_pending_ms));
    t.install_ms = std::max<std::int64_t>(0, field(j, "install_ms", t.install_ms));
    t.uninstall_ms = std::max<std::int64_t>(0, field(j, "uninstall_ms", t.uninstall_ms));
    t.handle_close_ms = std::max<std::int64_t>(0, field(j, "handle_close_ms", t.handle_close_ms));
    return t;
}

bool save_timing(const fs::path& dir, const Timing& t) {
    const Json j = {{"start_pending_ms", t.start_pending_ms},
                    {"stop_pending_ms", t.stop_pending_ms},
                    {"install_ms", t.install_ms},
                    {"uninstall_ms", t.uninstall_ms},
                    {"handle_close_ms", t.handle_close_ms}};
    return write_all(dir / "timing.json", j.dump(2) + '\n');
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool advance(Service* s, const Timing& t, std::int64_t now) {
    for (;;) {
        if (s->state == START_PENDING) {
            const std::int64_t due = s->since_ms + t.start_pending_ms;
            if (now < due)
                return true;
            s->since_ms = due;
            s->state = s->pending == ExitCodes{} ? RUNNING : STOPPED;
            s->exit_codes = s->pending;
            s->pending = {};
        } else if (s->state == STOP_PENDING) {
            const std::int64_t due = s->since_ms + t.stop_pending_ms;
            if (now < due)
                return true;
            s->since_ms = due;
            s->state = STOPPED;
            s->exit_codes = {};
        } else if (s->state == STOPPED && s->marked_for_delete) {
            return now < std::max(s->since_ms, s->marked_ms) + t.handle_close_ms;
        } else {
            return true;
        }
    }
}

std::string find_service(const fs::path& dir, const std::string& name) {
    for (const std::string& stored : service_names(dir))
        if (lower(stored) == lower(name))
            return stored;
    return {};
}

std::vector<std::string> service_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "services", ec)) {
        const std::string f = entry.path().filename().string();
        if (f.size() > 5 && f.ends_with(".json"))
            names.push_back(f.substr(0, f.size() - 5));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return names;
}

bool read_service(const fs::path& dir, const std::string& stored_name, Service* s) {
    std::string text;
    if (!read_all(service_path(dir, stored_name, "json"), &text))
        return false;
    const Json j = Json::parse(text, nullptr, false);
    *s = Service{};
    s->name = stored_name;
    if (!j.is_object())
        return true; // a damaged file: a stopped service
    s->state = field<std::string>(j, "state", STOPPED);
    if (s->state != START_PENDING && s->state != STOP_PENDING && s->state != RUNNING)
        s->state = STOPPED;
    s->since_ms = field<std::int64_t>(j, "since_ms", 0);
    s->marked_for_delete = field(j, "marked_for_delete", false);
    s->marked_ms = field<std::int64_t>(j, "marked_ms", 0);
    s->auto_start = field<std::string>(j, "start_type", "auto") == "auto";
    s->config_path = field<std::string>(j, "config_path", "");
    s->pending = {field<std::uint32_t>(j, "pending_win32", 0),
                  field<std::uint32_t>(j, "pending_service", 0)};
    s->exit_codes = {field<std::uint32_t>(j, "win32_exit_code", 0),
                     field<std::uint32_t>(j, "service_exit_code", 0)};
    return true;
}

bool write_service(const fs::path& dir, const Service& service, const Timing& timing,
                   std::int64_t now) {
    Service s = service;
    if (!advance(&s, timing, now)) {
        remove_service(dir, s.name);
        return true;
    }
    std::error_code ec;
    fs::create_directories(dir / "services", ec);
    return write_all(service_path(dir, s.name, "json"), to_json(s).dump(2) + '\n');
}

void remove_service(const fs::path& dir, const std::string& stored_name) {
    std::error_code ignored;
    fs::remove(service_path(dir, stored_name, "json"), ignored);
    fs::remove(service_path(dir, stored_name, "conf"), ignored);
}

bool query_service(const fs::path& dir, const std::string& name, const Timing& timing,
                   std::int64_t now, Service* service) {
    const std::string stored = find_service(dir, name);
    return !stored.empty() && read_service(dir, stored, service) && advance(service, timing, now);
}

void start_service(const fs::path& dir, Service* s, std::int64_t now) {
    s->state = START_PENDING;
    s->since_ms = now;
    s->exit_codes = {};
    const Start start = start_of(dir, s->config_path);
    s->pending = start.codes;
    if (start.codes == ExitCodes{} && start.config)
        run_scripts(dir, s->name, *start.config);
    std::string conf;
    std::error_code ec;
    fs::create_directories(dir / "services", ec);
    if (fs::path(s->config_path).is_absolute() && read_all(s->config_path, &conf))
        write_all(service_path(dir, s->name, "conf"), conf);
    else
        fs::remove(service_path(dir, s->name, "conf"), ec);
}

ExitCodes start_outcome(const fs::path& dir, const std::string& config_path) {
    return start_of(dir, config_path).codes;
}

std::uint32_t control_stop(Service* s, std::int64_t now) {
    if (s->state == RUNNING) {
        s->state = STOP_PENDING;
        s->since_ms = now;
        return 0;
    }
    return s->state == STOPPED ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

void mark_for_delete(Service* s, std::int64_t now) {
    if (s->marked_for_delete)
        return;
    s->marked_for_delete = true;
    s->marked_ms = now;
}

void reboot(const fs::path& dir) {
    const Timing timing = load_timing(dir);
    const std::int64_t now = now_ms();
    for (const std::string& name : service_names(dir)) {
        Service s;
        if (!read_service(dir, name, &s) || !advance(&s, timing, now) || s.marked_for_delete) {
            remove_service(dir, name);
            continue;
        }
        if (s.auto_start) {
            start_service(dir, &s, now);
        } else {
            s.state = STOPPED;
            s.since_ms = now;
            s.exit_codes = {};
        }
        write_service(dir, s, timing, now);
    }
}

bool resolves(const fs::path& dir, const std::string& host) {
    if (is_ip_literal(host))
        return true;
    std::string text;
    if (!read_all(dir / "hosts", &text))
        return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string name, address;
        if (fields >> name >> address && lower(name) == lower(host) && is_ip_literal(address))
            return true;
    }
    return false;
}

} // namespace halvora::sim
