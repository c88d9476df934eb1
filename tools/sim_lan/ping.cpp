// Stand-in for the system's ping: answers (exit 0) for the addresses that the simulated LAN
// lists as answering, after their delay, and exits 1 for every other address. Accepts the
// Windows form (-n 1 -w <ms> <ip>) and the other one (-c 1 -W <s> <ip>). Sends nothing. A ping
// the fixture says hangs never answers (sim_lan_fixture.h).
#include "sim_lan_fixture.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    sim_lan::journal("ping", argc, argv);
    std::string ip;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-n" || a == "-c" || a == "-w" || a == "-W") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ping: option %s needs a value\n", a.c_str());
                return 2;
            }
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "ping: unknown option %s\n", a.c_str());
            return 2;
        }
        ip = a;
    }
    if (ip.empty()) {
        std::fprintf(stderr, "ping: no address\n");
        return 2;
    }
    const nlohmann::json fixture = sim_lan::load_fixture();
    long long delay = sim_lan::int_member(fixture, "ping_delay_ms", 0);
    bool hangs = sim_lan::bool_member(fixture, "ping_hangs", false);
    bool answers = false;
    for (const auto& d : sim_lan::devices(fixture)) {
        if (sim_lan::str_member(d, "ip", "") != ip)
            continue;
        answers = sim_lan::bool_member(d, "answers", true);
        delay = sim_lan::int_member(d, "ping_delay_ms", delay);
        hangs = sim_lan::bool_member(d, "ping_hangs", hangs);
    }
    if (hangs)
        return sim_lan::hang("ping");
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (answers) {
        std::printf("64 bytes from %s: icmp_seq=1 ttl=64 time=0.05 ms\n", ip.c_str());
        return 0;
    }
    std::printf("1 packets transmitted, 0 received, 100%% packet loss\n");
    return 1;
}
