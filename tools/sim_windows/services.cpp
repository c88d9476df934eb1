#include "services.h"

#include "firewall.h"
#include "sim_common.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <system_error>

namespace halvora::sim {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path service_path(const fs::path& dir, const std::string& name, const char* ext) {
    return dir / "services" / (name + '.' + ext);
}

// --- the configuration, as WireGuard's parser reads it -----------------------------------------

// Go's %q for the text a configuration holds.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

std::string parse_error(const std::string& why, const std::string& offender) {
    return why + ": " + quoted(offender);
}

// Go's strconv.Atoi for the values a configuration holds: an optional sign and decimal digits.
bool atoi(const std::string& s, long long* value) {
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size() || s.size() - i > 18)
        return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = s[0] == '-' ? -v : v;
    return true;
}

std::string check_number(const std::string& s, long long low, long long high,
                         const std::string& why) {
    long long v = 0;
    if (!atoi(s, &v))
        return "strconv.Atoi: parsing " + quoted(s) + ": invalid syntax";
    return v < low || v > high ? parse_error(why, s) : std::string();
}

std::string check_key(const std::string& s) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t padding = 0;
    bool valid = s.size() % 4 == 0;
    for (std::size_t i = 0; valid && i < s.size(); ++i) {
        if (s[i] == '=')
            ++padding;
        else if (padding > 0 || alphabet.find(s[i]) == std::string::npos)
            valid = false;
    }
    if (!valid || padding > 2)
        return parse_error("Invalid key: illegal base64 data", s);
    if (s.size() / 4 * 3 - padding != 32)
        return parse_error("Keys must decode to exactly 32 bytes", s);
    return {};
}

std::string split_list(const std::string& s, std::vector<std::string>* items) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = s.find(',', start);
        const std::string item = trimmed(s.substr(start, comma - start));
        if (item.empty())
            return parse_error("Two commas in a row", s);
        items->push_back(item);
        if (comma == std::string::npos)
            return {};
        start = comma + 1;
    }
}

// An address with an optional prefix length, as in Address and AllowedIPs.
std::string check_cidr(const std::string& s) {
    const std::size_t slash = s.find('/');
    const std::string address = s.substr(0, slash);
    const bool ok_address = is_ip_literal(address) &&
                            (slash == std::string::npos || address.find('%') == std::string::npos);
    bool ok = ok_address;
    if (ok && slash != std::string::npos) {
        long long bits = -1;
        const std::string text = s.substr(slash + 1);
        ok = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
             atoi(text, &bits) && bits <= (address.find(':') != std::string::npos ? 128 : 32);
    }
    return ok ? std::string() : parse_error("Invalid IP address: ", s);
}

// A comma-separated list of them, as in Address and AllowedIPs.
std::string check_cidr_list(const std::string& s) {
    std::vector<std::string> items;
    if (std::string bad = split_list(s, &items); !bad.empty())
        return bad;
    for (const std::string& item : items)
        if (std::string bad = check_cidr(item); !bad.empty())
            return bad;
    return {};
}

std::string check_endpoint(const std::string& s, std::string* host_out) {
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return parse_error("Missing port from endpoint", s);
    std::string host = s.substr(0, colon);
    if (host.empty())
        return parse_error("Invalid endpoint host", host);
    if (const std::string bad = check_number(s.substr(colon + 1), 0, 65535, "Invalid port");
        !bad.empty())
        return bad;
    const std::size_t host_colon = host.find(':');
    if (host.front() == '[' || host.back() == ']' ||
        (host_colon != std::string::npos && host_colon > 0)) {
        const std::string why = parse_error("Brackets must contain an IPv6 address", host);
        if (!(host.size() > 3 && host.front() == '[' && host.back() == ']' &&
              host_colon != std::string::npos && host_colon > 0))
            return why;
        const std::string inside = host.substr(1, host.size() - 2);
        if (inside.find(':') == std::string::npos || !is_ip_literal(inside))
            return why;
        host = inside;
    }
    *host_out = host;
    return {};
}

std::string check_interface_value(const std::string& key, const std::string& value) {
    std::vector<std::string> items;
    if (key == "privatekey")
        return check_key(value);
    if (key == "listenport")
        return check_number(value, 0, 65535, "Invalid port");
    if (key == "mtu")
        return check_number(value, 576, 65535, "Invalid MTU");
    if (key == "address")
        return check_cidr_list(value);
    if (key == "dns") // addresses and search domains alike
        return split_list(value, &items);
    if (key == "preup" || key == "postup" || key == "predown" || key == "postdown")
        return {};
    if (key == "table") {
        if (value == "off" || value == "auto" || value == "main")
            return {};
        long long v = 0;
        return value.find_first_not_of("0123456789") == std::string::npos && atoi(value, &v) &&
                       v <= 0xffffffffLL
                   ? std::string()
                   : "strconv.ParseUint: parsing " + quoted(value) + ": invalid syntax";
    }
    return parse_error("Invalid key for [Interface] section", key);
}

std::string check_peer_value(const std::string& key, const std::string& value,
                             std::vector<std::string>* endpoint_hosts) {
    if (key == "publickey" || key == "presharedkey")
        return check_key(value);
    if (key == "allowedips")
        return check_cidr_list(value);
    if (key == "persistentkeepalive")
        return value == "off" ? std::string()
                              : check_number(value, 0, 65535, "Invalid persistent keepalive");
    if (key == "endpoint") {
        std::string host;
        if (std::string bad = check_endpoint(value, &host); !bad.empty())
            return bad;
        endpoint_hosts->push_back(host);
        return {};
    }
    return parse_error("Invalid key for [Peer] section", key);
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
    s->pending = start_outcome(dir, s->config_path);
    std::string conf;
    std::error_code ec;
    fs::create_directories(dir / "services", ec);
    if (fs::path(s->config_path).is_absolute() && read_all(s->config_path, &conf))
        write_all(service_path(dir, s->name, "conf"), conf);
    else
        fs::remove(service_path(dir, s->name, "conf"), ec);
}

ExitCodes start_outcome(const fs::path& dir, const std::string& config_path) {
    std::string forced;
    if (read_all(dir / "start_failure", &forced)) {
        std::istringstream codes(forced);
        ExitCodes c;
        codes >> c.win32 >> c.service;
        if (c.win32 != 0)
            return c;
    }
    // The service runs in the system folder: a relative path names a file there, and the tunnel's
    // configuration is never one.
    const fs::path path(config_path);
    std::error_code ec;
    if (!path.is_absolute())
        return {ERROR_FILE_NOT_FOUND, 0};
    if (!fs::exists(path, ec))
        return {fs::is_directory(path.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                         : ERROR_PATH_NOT_FOUND,
                0};
    std::string text;
    if (!fs::is_regular_file(path, ec) || !read_all(path, &text))
        return {ERROR_ACCESS_DENIED, 0};
    std::vector<std::string> hosts;
    if (!parse_config(text, &hosts).empty())
        return {ERROR_SERVICE_SPECIFIC_ERROR, WG_ERROR_LOAD_CONFIGURATION};
    // A failed lookup is a Win32 error of its own, which the service reports as it is.
    for (const std::string& host : hosts)
        if (!resolves(dir, host))
            return {WSAHOST_NOT_FOUND, 0};
    return {};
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

std::string parse_config(const std::string& text, std::vector<std::string>* endpoint_hosts) {
    enum class Section { none, interface, peer } section = Section::none;
    bool saw_private_key = false;
    bool peer_open = false, peer_has_public_key = false, peer_without_key = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string stripped = trimmed(line.substr(0, line.find('#')));
        if (stripped.empty())
            continue;
        const std::size_t eq = stripped.find('=');
        const bool has_value = eq != std::string::npos;
        const std::string key = lower(trimmed(stripped.substr(0, eq)));
        if (!has_value && (key == "[interface]" || key == "[peer]")) {
            peer_without_key = peer_without_key || (peer_open && !peer_has_public_key);
            section = key == "[peer]" ? Section::peer : Section::interface;
            peer_open = section == Section::peer;
            peer_has_public_key = false;
            continue;
        }
        if (section == Section::none)
            return parse_error("Line must occur in a section", stripped);
        if (!has_value)
            return parse_error("Config key is missing an equals separator", stripped);
        // Scripts keep what follows '#': their value comes from the whole line.
        const bool script =
            key == "preup" || key == "postup" || key == "predown" || key == "postdown";
        const std::string value =
            trimmed(script ? line.substr(line.find('=') + 1) : stripped.substr(eq + 1));
        if (value.empty())
            return parse_error("Key must have a value", stripped);
        const std::string bad =
            section == Section::interface ? check_interface_value(key, value)
                                          : check_peer_value(key, value, endpoint_hosts);
        if (!bad.empty())
            return bad;
        saw_private_key = saw_private_key || (section == Section::interface && key == "privatekey");
        peer_has_public_key =
            peer_has_public_key || (section == Section::peer && key == "publickey");
    }
    if (!saw_private_key)
        return parse_error("An interface must have a private key", "[none specified]");
    if (peer_without_key || (peer_open && !peer_has_public_key))
        return parse_error("All peers must have public keys", "[none specified]");
    return {};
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
