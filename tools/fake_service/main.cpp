// halvora-fake-service: the fake Halvora VPN service for the demo and the Windows client's test
// under Wine. Prints where it listens and where its CA certificate is, then serves until SIGINT or
// SIGTERM. With --journal FILE it keeps FILE up to date with every request received, one JSON
// object a line (method, endpoint, Authorization header), so a script can see what a client sent.
#include "fake_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Rewrites the journal through a temporary file, so a reader never sees half a line.
void write_journal(const halvora::fake::FakeService& service, const std::string& path) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& request : service.requests()) {
            halvora::fake::Json line = halvora::fake::Json::object();
            line["method"] = request.method;
            line["endpoint"] = request.endpoint;
            line["authorization"] = request.header("Authorization").value_or("");
            out << line.dump() << '\n';
        }
    }
    std::filesystem::rename(tmp, path);
}

} // namespace

int main(int argc, char** argv) {
    halvora::fake::FakeServiceOptions options;
    std::string journal;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--state-dir" && i + 1 < argc) {
            options.state_dir = argv[++i];
        } else if (arg == "--journal" && i + 1 < argc) {
            journal = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--state-dir DIR] [--journal FILE]\n",
                         argv[0]);
            return 2;
        }
    }

    // The signals are taken with sigwait below, never by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    halvora::fake::FakeService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "halvora-fake-service: %s\n", service.error().c_str());
        return 1;
    }
    std::printf("Listening on %s\n", service.base_url().c_str());
    std::printf("CA certificate: %s\n", service.ca_cert_path().c_str());
    std::printf("Run the client with HALVORA_WEB_BASE=%s HALVORA_CA_CERTS=%s\n",
                service.base_url().c_str(), service.ca_cert_path().c_str());
    std::fflush(stdout);

    if (journal.empty()) {
        int sig = 0;
        sigwait(&signals, &sig);
    } else {
        // Ten times a second the journal catches up with the requests received.
        const timespec tick{0, 100'000'000};
        std::size_t written = static_cast<std::size_t>(-1);
        while (sigtimedwait(&signals, nullptr, &tick) < 0) {
            const std::size_t count = service.requests().size();
            if (count != written) {
                write_journal(service, journal);
                written = count;
            }
        }
    }
    service.stop();
    return 0;
}
