#include "fake_service.h"

#include "tls_material.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace halvora::fake {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string base64(const unsigned char* bytes, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

struct Account {
    std::string name;
    std::string password;
    int user_id = 0;
    std::string tier = "basic";
    bool twofa = false;
};

struct Device {
    int id = 0;
    std::string email;
    std::string device_name;
    std::string device_type;
    std::string last_seen;
};

struct Server {
    int id;
    std::string name;
    std::string location;
    int load_percent;
    std::string health;
    bool is_dedicated;
    std::string public_key;
    int port;
};

const std::string API_PREFIX = "/api/app/";

// One endpoint's answer: status and JSON body.
struct Reply {
    int status = 200;
    Json body;
};

Json error_body(const std::string& message) {
    return Json{{"status", "error"}, {"message", message}};
}

} // namespace

std::pair<std::string, std::string> wg_keypair() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    unsigned char priv[crypto_scalarmult_BYTES];
    unsigned char pub[crypto_scalarmult_BYTES];
    randombytes_buf(priv, sizeof priv);
    // WireGuard's clamping of a Curve25519 private key.
    priv[0] &= 248;
    priv[31] &= 127;
    priv[31] |= 64;
    crypto_scalarmult_base(pub, priv);
    return {base64(priv, sizeof priv), base64(pub, sizeof pub)};
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == wanted)
            return v;
    return std::nullopt;
}

struct FakeService::Impl {
    FakeServiceOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    TlsFiles tls;
    std::string temp_dir; // removed at destruction when we made it
    std::string error;
    int port = 0;
    std::atomic<bool> listener_done{false};

    mutable std::mutex mutex; // guards everything below
    // Wakes the requests that wait: at stop, and when a misbehaviour changes.
    std::condition_variable waiters;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::map<std::string, Misbehaviour> misbehaviour;
    std::map<std::string, Account> accounts;        // by e-mail
    std::map<std::string, std::string> tokens;      // session token -> e-mail
    std::map<std::string, std::string> pending_2fa; // code-step token -> e-mail
    std::vector<Device> devices;
    std::vector<Server> servers;
    std::string newest_version = "1.0.0";
    int next_user_id = 100;
    int next_device_id = 1;

    using Handler = std::function<Reply(Impl&, const httplib::Request&, const std::string& email,
                                        const std::string& rest)>;
    struct Route {
        std::string method;
        std::string endpoint; // exact, or a prefix ending in "/"
        bool needs_token;
        Handler handler;
    };
    std::vector<Route> routes;

    Impl() {
        accounts[DEMO_EMAIL] = Account{"Demo User", DEMO_PASSWORD, 1, "premium", false};
        accounts[TWOFA_EMAIL] = Account{"Two Factor", TWOFA_PASSWORD, 2, "basic", true};
        const struct {
            const char* name;
            const char* loc;
            int load;
            const char* health;
            bool ded;
        } seeds[] = {
            {"Amsterdam Dedicated", "Netherlands", 12, "green", true},
            {"Frankfurt Dedicated", "Germany", 58, "yellow", true},
            {"Zurich Dedicated", "Switzerland", 91, "red", true},
            {"London Shared", "United Kingdom", 34, "green", false},
            {"New York Shared", "United States", 67, "yellow", false},
            {"Tokyo Shared", "Japan", 97, "red", false},
        };
        int id = 1;
        for (const auto& s : seeds) {
            servers.push_back(Server{id, s.name, s.loc, s.load, s.health, s.ded,
                                     wg_keypair().second, 51820 + id});
            ++id;
        }
        build_routes();
    }

    Json server_json(const Server& s) const {
        return Json{{"id", s.id},
                    {"name", s.name},
                    {"location", s.location},
                    {"load_percent", s.load_percent},
                    {"health", s.health},
                    {"is_dedicated", s.is_dedicated}};
    }

    // A complete WireGuard configuration for a new device key on server s.
    std::string wg_config(const Server& s, int device_id) const {
        const auto [priv, pub] = wg_keypair();
        (void)pub;
        return "[Interface]\n"
               "PrivateKey = " +
               priv +
               "\n"
               "Address = 10.66." +
               std::to_string(device_id / 250) + "." + std::to_string(device_id % 250 + 2) +
               "/32\n"
               "DNS = 10.66.0.1\n"
               "\n"
               "[Peer]\n"
               "PublicKey = " +
               s.public_key +
               "\n"
               "AllowedIPs = 0.0.0.0/0, ::/0\n"
               "Endpoint = 127.0.0.1:" +
               std::to_string(s.port) +
               "\n"
               "PersistentKeepalive = 25\n";
    }

    const Server* find_server(const Json& id) const {
        if (!id.is_number_integer())
            return nullptr;
        for (const auto& s : servers)
            if (s.id == id.get<int>())
                return &s;
        return nullptr;
    }

    Device* find_device(int id, const std::string& email) {
        for (auto& d : devices)
            if (d.id == id && d.email == email)
                return &d;
        return nullptr;
    }

    static Json parse_body(const httplib::Request& req) {
        try {
            Json j = Json::parse(req.body);
            return j.is_object() ? j : Json::object();
        } catch (...) {
            return Json::object();
        }
    }

    static std::string str(const Json& body, const char* key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    Reply connect_device(const Server* s, const std::string& email, int device_id) {
        if (!s)
            return {404, error_body("Unknown server.")};
        Device* d = find_device(device_id, email);
        if (!d) {
            devices.push_back(Device{next_device_id++, email, "Windows PC", "desktop", ""});
            d = &devices.back();
        }
        d->last_seen = "2026-01-01 12:00:00";
        return {200, Json{{"status", "ok"},
                          {"device_id", d->id},
                          {"server", server_json(*s)},
                          {"wg_config", wg_config(*s, d->id)}}};
    }

    void build_routes() {
        routes = {
            {"POST", "login", false,
             [](Impl& self, const httplib::Request& req, const std::string&, const std::string&) {
                 const Json b = parse_body(req);
                 const std::string email = str(b, "email");
                 const auto it = self.accounts.find(email);
                 if (it == self.accounts.end() || it->second.password != str(b, "password"))
                     return Reply{401, error_body("Invalid email or password.")};
                 const std::string token = random_token();
                 if (it->second.twofa) {
                     self.pending_2fa[token] = email;
                     return Reply{200,
                                  Json{{"status", "ok"}, {"requires_2fa", true}, {"token", token}}};
                 }
                 self.tokens[token] = email;
                 return Reply{200, Json{{"status", "ok"},
                                        {"token", token},
                                        {"tier", it->second.tier},
                                        {"user_id", it->second.user_id}}};
             }},
            {"POST", "verify-2fa", false,
             [](Impl& self, const httplib::Request& req, const std::string&, const std::string&) {
                 const Json b = parse_body(req);
                 const auto it = self.pending_2fa.find(str(b, "token"));
                 if (it == self.pending_2fa.end())
                     return Reply{401, error_body("Unknown verification request.")};
                 if (str(b, "code") != TWOFA_CODE)
                     return Reply{401, error_body("Invalid code.")};
                 self.tokens[it->first] = it->second;
                 self.pending_2fa.erase(it);
                 return Reply{200, Json{{"status", "ok"}}};
             }},
            {"POST", "register", false,
             [](Impl& self, const httplib::Request& req, const std::string&, const std::string&) {
                 const Json b = parse_body(req);
                 const std::string email = str(b, "email");
                 if (email.empty() || str(b, "password").size() < 8 || str(b, "name").empty())
                     return Reply{400, error_body("Name, email and a password of at least 8 "
                                                  "characters are required.")};
                 if (self.accounts.count(email))
                     return Reply{409, error_body("An account with this email already exists.")};
                 const int id = self.next_user_id++;
                 self.accounts[email] =
                     Account{str(b, "name"), str(b, "password"), id, "basic", false};
                 return Reply{201, Json{{"status", "created"}, {"user_id", id}}};
             }},
            {"GET", "account", true,
             [](Impl& self, const httplib::Request&, const std::string& email, const std::string&) {
                 const Account& a = self.accounts[email];
                 int count = 0;
                 for (const auto& d : self.devices)
                     count += d.email == email ? 1 : 0;
                 return Reply{200, Json{{"status", "ok"},
                                        {"account", Json{{"tier", a.tier},
                                                         {"devices_used", count},
                                                         {"devices_max", 5},
                                                         {"expiry_date", "2027-06-30T00:00:00"},
                                                         {"bandwidth_used", "3.4 GB"}}},
                                        {"tier", a.tier},
                                        {"expiry", "2027-06-30"},
                                        {"device_count", count},
                                        {"bandwidth_used_gb", 3.4},
                                        {"billing_status", "active"}}};
             }},
            {"GET", "servers", true,
             [](Impl& self, const httplib::Request&, const std::string&, const std::string&) {
                 Json list = Json::array();
                 for (const auto& s : self.servers)
                     list.push_back(self.server_json(s));
                 return Reply{200, Json{{"status", "ok"}, {"servers", list}}};
             }},
            {"POST", "provision", true,
             [](Impl& self, const httplib::Request& req, const std::string& email,
                const std::string&) {
                 const Json b = parse_body(req);
                 return self.connect_device(self.find_server(b.value("server_id", Json())), email,
                                            0);
             }},
            {"POST", "switch-server", true,
             [](Impl& self, const httplib::Request& req, const std::string& email,
                const std::string&) {
                 const Json b = parse_body(req);
                 const Json dev = b.value("device_id", Json());
                 return self.connect_device(self.find_server(b.value("new_server_id", Json())),
                                            email, dev.is_number_integer() ? dev.get<int>() : 0);
             }},
            {"POST", "heartbeat", true,
             [](Impl&, const httplib::Request&, const std::string&, const std::string&) {
                 return Reply{200, Json{{"status", "ok"}}};
             }},
            {"GET", "devices", true,
             [](Impl& self, const httplib::Request&, const std::string& email, const std::string&) {
                 Json list = Json::array();
                 for (const auto& d : self.devices)
                     if (d.email == email)
                         list.push_back(Json{{"id", d.id},
                                             {"device_name", d.device_name},
                                             {"device_type", d.device_type},
                                             {"last_seen", d.last_seen}});
                 return Reply{200, Json{{"status", "ok"}, {"devices", list}}};
             }},
            {"DELETE", "devices/", true,
             [](Impl& self, const httplib::Request&, const std::string& email,
                const std::string& rest) {
                 const auto it =
                     std::find_if(self.devices.begin(), self.devices.end(), [&](const Device& d) {
                         return d.email == email && std::to_string(d.id) == rest;
                     });
                 if (it == self.devices.end())
                     return Reply{404, error_body("Unknown device.")};
                 self.devices.erase(it);
                 return Reply{200, Json{{"status", "ok"}}};
             }},
            {"GET", "version", false,
             [](Impl& self, const httplib::Request&, const std::string&, const std::string&) {
                 return Reply{200, Json{{"status", "ok"}, {"version", self.newest_version}}};
             }},
            {"POST", "network-scanner", true,
             [](Impl&, const httplib::Request& req, const std::string&, const std::string&) {
                 const Json b = parse_body(req);
                 const Json devs = b.value("devices", Json::array());
                 return Reply{
                     200, Json{{"success", true}, {"received", devs.is_array() ? devs.size() : 0}}};
             }},
        };
    }

    // The e-mail of a valid bearer token, or empty.
    std::string authorised_email(const httplib::Request& req) const {
        const std::string auth = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        if (auth.rfind(prefix, 0) != 0)
            return {};
        const auto it = tokens.find(auth.substr(prefix.size()));
        return it == tokens.end() ? std::string() : it->second;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string endpoint_q = req.target.rfind(API_PREFIX, 0) == 0
                                     ? req.target.substr(API_PREFIX.size())
                                     : std::string();
        const std::string endpoint = endpoint_q.substr(0, endpoint_q.find('?'));
        std::optional<Misbehaviour> odd;
        {
            std::lock_guard lock(mutex);
            RecordedRequest rec{req.method, req.target, endpoint_q, {}, req.body};
            for (const auto& [k, v] : req.headers)
                rec.headers.emplace(k, v);
            requests.push_back(std::move(rec));
            if (const auto it = misbehaviour.find(endpoint); it != misbehaviour.end())
                odd = it->second;
        }
        if (odd) {
            switch (odd->kind) {
            case Misbehaviour::Kind::Status:
                res.status = odd->status;
                for (const auto& [name, value] : odd->headers)
                    res.set_header(name, value);
                res.set_content(odd->body, odd->content_type);
                return;
            case Misbehaviour::Kind::Delay: {
                std::unique_lock lock(mutex);
                waiters.wait_for(lock, odd->delay, [this] { return stopping; });
                break;
            }
            case Misbehaviour::Kind::Hold: {
                std::unique_lock lock(mutex);
                waiters.wait(lock, [&] {
                    const auto it = misbehaviour.find(endpoint);
                    return stopping || it == misbehaviour.end() ||
                           it->second.kind != Misbehaviour::Kind::Hold;
                });
                if (stopping) {
                    res.status = 503;
                    return;
                }
                break;
            }
            case Misbehaviour::Kind::NeverAnswer: {
                std::unique_lock lock(mutex);
                waiters.wait(lock, [this] { return stopping; });
                res.status = 503;
                return;
            }
            case Misbehaviour::Kind::CloseMidAnswer:
                res.status = 200;
                res.set_content_provider(
                    1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                        sink.write("{\"status\": \"o", 13);
                        return false; // the connection is dropped with the body unfinished
                    });
                return;
            }
        }

        std::lock_guard lock(mutex);
        for (const auto& route : routes) {
            if (route.method != req.method)
                continue;
            const bool prefix = route.endpoint.back() == '/';
            if (prefix ? endpoint.rfind(route.endpoint, 0) != 0 : endpoint != route.endpoint)
                continue;
            std::string email;
            if (route.needs_token) {
                email = authorised_email(req);
                if (email.empty()) {
                    reply(res, Reply{401, error_body("Invalid or expired session.")});
                    return;
                }
            }
            const std::string rest = prefix ? endpoint.substr(route.endpoint.size()) : "";
            reply(res, route.handler(*this, req, email, rest));
            return;
        }
        reply(res, Reply{404, error_body("Unknown endpoint.")});
    }

    static void reply(httplib::Response& res, const Reply& r) {
        res.status = r.status;
        res.set_content(r.body.dump(), "application/json");
    }
};

FakeService::FakeService(FakeServiceOptions options) : _impl(std::make_unique<Impl>()) {
    _impl->options = std::move(options);
}

FakeService::~FakeService() {
    stop();
    if (!_impl->temp_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(_impl->temp_dir, ec);
    }
}

bool FakeService::start() {
    Impl& d = *_impl;
    try {
        std::string dir = d.options.state_dir;
        if (dir.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "halvora-fake-service-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                throw std::runtime_error("cannot make a temporary directory");
            dir = d.temp_dir = pattern;
        }
        d.tls = make_tls_files(dir, d.options.cert_dns_names, d.options.cert_ip_addresses);
    } catch (const std::exception& e) {
        d.error = e.what();
        return false;
    }
    d.server =
        std::make_unique<httplib::SSLServer>(d.tls.server_cert.c_str(), d.tls.server_key.c_str());
    if (!d.server->is_valid()) {
        d.error = "the TLS server could not be set up";
        return false;
    }
    const auto handler = [&d](const httplib::Request& req, httplib::Response& res) {
        d.handle(req, res);
    };
    d.server->Get(".*", handler);
    d.server->Post(".*", handler);
    d.server->Delete(".*", handler);
    d.server->Put(".*", handler);
    d.server->set_keep_alive_max_count(1);
    if (d.options.port == 0)
        d.port = d.server->bind_to_any_port("127.0.0.1");
    else
        d.port = d.server->bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1;
    if (d.port <= 0) {
        d.error = "cannot listen on 127.0.0.1:" + std::to_string(d.options.port);
        return false;
    }
    d.listener_done = false;
    d.listener = std::thread([&d] {
        d.server->listen_after_bind();
        d.listener_done = true;
    });
    // stop() only reaches a server whose loop runs: wait for it, so an early stop cannot be lost.
    while (!d.server->is_running() && !d.listener_done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FakeService::stop() {
    Impl& d = *_impl;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
    }
    d.waiters.notify_all();
    if (d.server)
        d.server->stop();
    if (d.listener.joinable())
        d.listener.join();
}

std::string FakeService::error() const {
    return _impl->error;
}
int FakeService::port() const {
    return _impl->port;
}
std::string FakeService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(_impl->port);
}
std::string FakeService::ca_cert_path() const {
    return _impl->tls.ca_cert;
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

std::vector<RecordedRequest> FakeService::requests_to(const std::string& endpoint) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.endpoint.substr(0, r.endpoint.find('?')) == endpoint)
            out.push_back(r);
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(_impl->mutex);
    _impl->requests.clear();
}

void FakeService::misbehave(const std::string& endpoint, Misbehaviour how) {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->misbehaviour[endpoint] = std::move(how);
    }
    _impl->waiters.notify_all(); // held requests see whether they are still held
}

void FakeService::behave(const std::string& endpoint) {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->misbehaviour.erase(endpoint);
    }
    _impl->waiters.notify_all();
}

void FakeService::behave_all() {
    {
        std::lock_guard lock(_impl->mutex);
        _impl->misbehaviour.clear();
    }
    _impl->waiters.notify_all();
}

void FakeService::set_newest_version(const std::string& version) {
    std::lock_guard lock(_impl->mutex);
    _impl->newest_version = version;
}

void FakeService::revoke_token(const std::string& token) {
    std::lock_guard lock(_impl->mutex);
    _impl->tokens.erase(token);
}

std::string FakeService::issue_token(const std::string& email) {
    std::lock_guard lock(_impl->mutex);
    const std::string token = random_token();
    _impl->tokens[token] = email;
    return token;
}

} // namespace halvora::fake
