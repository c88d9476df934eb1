// FakeService: the project's stand-in for the Halvora VPN service, a real HTTPS server on
// loopback with believable state (accounts, tokens, servers, devices) and switchable
// misbehaviour per endpoint. Tests run it in-process; the demo runs halvora-fake-service.
// At start it makes its own CA and a server certificate for "localhost" and 127.0.0.1.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::fake {

using Json = nlohmann::ordered_json;

struct RecordedRequest {
    std::string method;
    std::string path;     // with the query, as sent: "/api/app/version?platform=windows"
    std::string endpoint; // path below /api/app/ with the query: "version?platform=windows"
    std::multimap<std::string, std::string> headers; // names as sent
    std::string body;                                // the exact bytes

    // The first header of that name (case-insensitive), or std::nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

// How one endpoint misbehaves until cleared.
struct Misbehaviour {
    enum class Kind {
        Status,         // reply `status` with `body` (JSON, HTML, empty, …) and `content_type`
        Delay,          // wait `delay` first, then answer normally
        Hold,           // hold the request until behave() clears it, then answer normally
        NeverAnswer,    // hold the request until the service stops
        CloseMidAnswer, // announce a body and close the connection after part of it
    };
    Kind kind = Kind::Status;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    std::vector<std::pair<std::string, std::string>> headers; // extra headers of a Status reply

    // An answer with this status and body.
    static Misbehaviour reply(int status, std::string body,
                              std::string content_type = "application/json") {
        Misbehaviour m;
        m.status = status;
        m.body = std::move(body);
        m.content_type = std::move(content_type);
        return m;
    }
    // A redirect with this status to location, with an empty body.
    static Misbehaviour redirect(int status, std::string location) {
        Misbehaviour m = reply(status, "", "text/plain");
        m.headers.emplace_back("Location", std::move(location));
        return m;
    }
    // The normal answer, after a delay.
    static Misbehaviour after(std::chrono::milliseconds wait) {
        Misbehaviour m;
        m.kind = Kind::Delay;
        m.delay = wait;
        return m;
    }
    // The normal answer, once the test says so: a test that must act while a call is under way
    // holds it for exactly as long as it needs, however slow the machine.
    static Misbehaviour held() { return of(Kind::Hold); }
    static Misbehaviour of(Kind kind) {
        Misbehaviour m;
        m.kind = kind;
        return m;
    }
};

struct FakeServiceOptions {
    int port = 0;          // 0: any free port
    std::string state_dir; // where the certificates go; empty: a fresh temporary directory
    // Names the server certificate is made for. Tests give another name to check that the client
    // refuses a certificate for the wrong host.
    std::vector<std::string> cert_dns_names = {"localhost"};
    std::vector<std::string> cert_ip_addresses = {"127.0.0.1"};
};

class FakeService {
public:
    explicit FakeService(FakeServiceOptions options = {});
    ~FakeService(); // stops
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Listens on 127.0.0.1 only. False with error() when it cannot.
    bool start();
    void stop();
    std::string error() const;

    int port() const;
    std::string base_url() const;     // "https://127.0.0.1:PORT" (the client's web_base())
    std::string ca_cert_path() const; // PEM of the CA that signed the server certificate

    // Every request received, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& endpoint) const;
    void clear_requests();

    // endpoint without query, e.g. "login", "version", "devices/3".
    void misbehave(const std::string& endpoint, Misbehaviour how);
    // Clears an endpoint's misbehaviour; requests it holds are answered now.
    void behave(const std::string& endpoint);
    void behave_all();

    void set_newest_version(const std::string& version);
    // Makes a token unusable, as at a sign-out elsewhere.
    void revoke_token(const std::string& token);
    // A valid session token for an account, as a login would give it.
    std::string issue_token(const std::string& email);

    // Seeded accounts.
    static constexpr const char* DEMO_EMAIL = "demo@halvora.test";
    static constexpr const char* DEMO_PASSWORD = "demo-password-1";
    static constexpr const char* TWOFA_EMAIL = "twofa@halvora.test";
    static constexpr const char* TWOFA_PASSWORD = "demo-password-2";
    static constexpr const char* TWOFA_CODE = "123456";

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A fresh Curve25519 key pair in WireGuard's Base64 form: {private, public}.
std::pair<std::string, std::string> wg_keypair();

} // namespace halvora::fake
