// halvora-fake-service: the fake Halvora VPN service for the demo. Prints where it listens and
// where its CA certificate is, then serves until SIGINT or SIGTERM.
#include "fake_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    halvora::fake::FakeServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--state-dir" && i + 1 < argc) {
            options.state_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--state-dir DIR]\n", argv[0]);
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

    int sig = 0;
    sigwait(&signals, &sig);
    service.stop();
    return 0;
}
