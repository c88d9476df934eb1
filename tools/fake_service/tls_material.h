// The fake service's own certificate authority and server certificate, made fresh at every
// start with OpenSSL, written as PEM files.
#pragma once

#include <string>
#include <vector>

namespace halvora::fake {

struct TlsFiles {
    std::string ca_cert;     // PEM path of the CA certificate
    std::string server_cert; // PEM path of the server certificate
    std::string server_key;  // PEM path of the server's private key
};

// Writes the three files into dir. Throws std::runtime_error on failure.
TlsFiles make_tls_files(const std::string& dir, const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses);

} // namespace halvora::fake
