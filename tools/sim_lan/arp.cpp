// Stand-in for the system's arp: prints the simulated LAN's table for `arp -a` (also `-a -n`,
// `-an`) in the Linux form or the Windows form, whichever the fixture asks for. Only loopback
// addresses are ever printed. When the fixture says it hangs, it never answers.
#include "sim_lan_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string windows_mac(std::string mac) {
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

void print_linux(const nlohmann::json& fixture) {
    for (const auto& d : sim_lan::devices(fixture)) {
        if (!sim_lan::bool_member(d, "in_arp", true))
            continue;
        const std::string ip = sim_lan::str_member(d, "ip", "");
        const std::string mac = sim_lan::str_member(d, "mac", "incomplete");
        const std::string iface = sim_lan::str_member(d, "device", "eth0");
        if (mac == "incomplete")
            std::printf("? (%s) at <incomplete> on %s\n", ip.c_str(), iface.c_str());
        else
            std::printf("? (%s) at %s [ether] on %s\n", ip.c_str(), mac.c_str(), iface.c_str());
    }
}

void print_windows(const nlohmann::json& fixture) {
    struct Iface {
        std::string address;
        std::string index;
    };
    std::vector<Iface> ifaces;
    const auto it = fixture.find("interfaces");
    if (it != fixture.end() && it->is_array())
        for (const auto& i : *it)
            if (i.is_object() && sim_lan::is_loopback(sim_lan::str_member(i, "address", "")))
                ifaces.push_back({sim_lan::str_member(i, "address", ""),
                                  sim_lan::str_member(i, "index", "0x7")});
    if (ifaces.empty())
        ifaces.push_back({"127.0.0.1", "0x7"});
    const auto devices = sim_lan::devices(fixture);
    for (const Iface& iface : ifaces) {
        std::printf("\r\nInterface: %s --- %s\r\n", iface.address.c_str(), iface.index.c_str());
        std::printf("  Internet Address      Physical Address      Type\r\n");
        for (const auto& d : devices) {
            if (!sim_lan::bool_member(d, "in_arp", true))
                continue;
            if (sim_lan::str_member(d, "interface", ifaces.front().address) != iface.address)
                continue;
            const std::string mac = sim_lan::str_member(d, "mac", "incomplete");
            if (mac == "incomplete")
                continue; // Windows leaves unresolved entries out of `arp -a`
            std::printf("  %-22s%-22s%s\r\n", sim_lan::str_member(d, "ip", "").c_str(),
                        windows_mac(mac).c_str(),
                        sim_lan::str_member(d, "arp_type", "dynamic").c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    sim_lan::journal("arp", argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool ok =
        args == std::vector<std::string>{"-a"} || args == std::vector<std::string>{"-a", "-n"} ||
        args == std::vector<std::string>{"-n", "-a"} || args == std::vector<std::string>{"-an"};
    if (!ok) {
        std::fprintf(stderr, "arp: only -a, -a -n and -an are simulated\n");
        return 2;
    }
    const nlohmann::json fixture = sim_lan::load_fixture();
    if (sim_lan::bool_member(fixture, "arp_hangs", false))
        return sim_lan::hang("arp");
    const auto raw = fixture.find("arp_output");
    if (raw != fixture.end() && raw->is_string())
        std::fputs(raw->get<std::string>().c_str(), stdout);
    else if (sim_lan::str_member(fixture, "form", "linux") == "windows")
        print_windows(fixture);
    else
        print_linux(fixture);
    return static_cast<int>(sim_lan::int_member(fixture, "arp_exit", 0));
}
