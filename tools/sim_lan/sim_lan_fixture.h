// The simulated LAN that the stand-in `ping` and `arp` read: a JSON file named by HALVORA_SIM_LAN.
//
// {
//   "form": "linux" | "windows",          how arp prints its table (default linux)
//   "ping_delay_ms": 0,                   delay of every ping (a device's own value wins)
//   "ping_hangs": false,                  every ping hangs (a device's own value wins)
//   "arp_exit": 0,                        arp's exit status
//   "arp_hangs": false,                   arp hangs
//   "arp_output": "...",                  printed verbatim instead of the devices (optional)
//   "interfaces": [{"address": "127.0.0.1", "index": "0x7"}],   windows form headers
//   "devices": [{"ip": "127.0.0.5", "mac": "aa:bb:cc:dd:ee:ff" | "incomplete",
//                "hostname": "cam", "ports": [80], "answers": true, "ping_delay_ms": 0,
//                "interface": "127.0.0.1", "arp_type": "dynamic", "in_arp": true,
//                "ping_hangs": false}]
// }
//
// Every run appends "<pid>\t<program> <args>" to the file named by HALVORA_SIM_LAN_JOURNAL. A run
// that hangs is journalled and then never answers: it sleeps until it is killed, as a tool stuck
// on a driver or a name lookup would, but for ten minutes at most, so that one nobody kills is
// not left behind for ever.
// Neither tool ever sends a packet, and only loopback addresses (127.0.0.0/8) ever answer a
// ping or appear in a printed table.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sim_lan {

inline nlohmann::json load_fixture() {
    const char* path = std::getenv("HALVORA_SIM_LAN");
    if (!path || !*path)
        return nlohmann::json::object();
    std::ifstream in(path);
    if (!in)
        return nlohmann::json::object();
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        return j.is_object() ? j : nlohmann::json::object();
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
}

inline bool is_loopback(const std::string& ip) {
    return ip.rfind("127.", 0) == 0;
}

// One line per run, written with a single append so that 254 parallel pings do not interleave.
inline void journal(const std::string& program, int argc, char** argv) {
    const char* path = std::getenv("HALVORA_SIM_LAN_JOURNAL");
    if (!path || !*path)
        return;
    std::ostringstream line;
    line << ::getpid() << '\t' << program;
    for (int i = 1; i < argc; ++i)
        line << ' ' << argv[i];
    line << '\n';
    const std::string text = line.str();
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

inline std::string str_member(const nlohmann::json& obj, const char* key, std::string fallback) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_string())
        return it->get<std::string>();
    return fallback;
}

inline long long int_member(const nlohmann::json& obj, const char* key, long long fallback) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_number_integer())
        return it->get<long long>();
    return fallback;
}

inline bool bool_member(const nlohmann::json& obj, const char* key, bool fallback) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_boolean())
        return it->get<bool>();
    return fallback;
}

// What a hanging run does: sleeps until it is killed, at most HANG_LIMIT_S, then fails.
inline constexpr int HANG_LIMIT_S = 600;
inline int hang(const char* program) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_LIMIT_S);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "%s (simulated): hung as the fixture asks, and nobody ended it\n",
                 program);
    return 2;
}

inline std::vector<nlohmann::json> devices(const nlohmann::json& fixture) {
    std::vector<nlohmann::json> out;
    const auto it = fixture.find("devices");
    if (it == fixture.end() || !it->is_array())
        return out;
    for (const auto& d : *it)
        if (d.is_object() && is_loopback(str_member(d, "ip", "")))
            out.push_back(d);
    return out;
}

} // namespace sim_lan
