#include "tls_material.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace halvora::fake {

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                  bool is_ca, const std::string& san, long serial) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Halvora Fake Service"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, san);
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

void write_pem(const std::string& path, auto writer) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot open output file");
    const bool ok = writer(f);
    std::fclose(f);
    check(ok, "cannot write PEM");
}

} // namespace

TlsFiles make_tls_files(const std::string& dir, const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses) {
    std::filesystem::create_directories(dir);
    std::string san;
    for (const auto& n : dns_names)
        san += (san.empty() ? "" : ",") + std::string("DNS:") + n;
    for (const auto& ip : ip_addresses)
        san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    check(!san.empty(), "no subject names");

    const KeyPtr ca_key = make_key();
    const CertPtr ca =
        make_cert("Halvora Fake Service CA", ca_key.get(), nullptr, nullptr, true, {}, 1);
    const KeyPtr key = make_key();
    const CertPtr cert = make_cert(dns_names.empty() ? ip_addresses.front() : dns_names.front(),
                                   key.get(), ca.get(), ca_key.get(), false, san, 2);

    TlsFiles files{(std::filesystem::path(dir) / "ca.pem").string(),
                   (std::filesystem::path(dir) / "server.pem").string(),
                   (std::filesystem::path(dir) / "server.key").string()};
    write_pem(files.ca_cert, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    write_pem(files.server_cert, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    write_pem(files.server_key, [&](std::FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    std::filesystem::permissions(files.server_key, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
    return files;
}

} // namespace halvora::fake
