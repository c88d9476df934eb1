// A small Windows program that the Windows client's test (scripts/test-windows-client.sh) runs
// inside its Wine prefix, for what a shell script cannot do there:
//   add-root FILE.pem     adds the PEM certificate to the machine's trusted root store, so that
//                         Windows' own TLS trusts the fake service's certificate authority
//   protect TEXT          prints TEXT protected for the current user (DPAPI, as the client
//                         protects its token), in base64
//   unprotect BASE64      prints what a protected blob holds; exit status 1 when it is not ours
// Built with the MinGW cross compiler alone, with the platform layer's own DPAPI calls.
#include "platform/win/win_native.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::optional<std::string> from_base64(const std::string& text, DWORD flags) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, nullptr, &size,
                              nullptr, nullptr))
        return std::nullopt;
    std::string bytes(size, '\0');
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr))
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::string to_base64(const std::string& bytes) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()), flags, nullptr, &size);
    std::string text(size, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()), flags, text.data(), &size);
    text.resize(size);
    return text;
}

int add_root(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto der = from_base64(pem, CRYPT_STRING_BASE64HEADER);
    if (!der) {
        std::fprintf(stderr, "add-root: %s holds no PEM certificate\n", path);
        return 1;
    }
    if (!CertAddEncodedCertificateToSystemStoreA("Root", reinterpret_cast<const BYTE*>(der->data()),
                                                 static_cast<DWORD>(der->size()))) {
        std::fprintf(stderr, "add-root: the root store refused it (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string verb = argc == 3 ? argv[1] : "";
    if (verb == "add-root")
        return add_root(argv[2]);
    if (verb == "protect") {
        const auto blob = halvora::win::protect(argv[2]);
        if (!blob)
            return 1;
        std::printf("%s\n", to_base64(*blob).c_str());
        return 0;
    }
    if (verb == "unprotect") {
        const auto blob = from_base64(argv[2], CRYPT_STRING_BASE64);
        const auto plain = blob ? halvora::win::unprotect(*blob) : std::nullopt;
        if (!plain)
            return 1;
        std::printf("%s\n", plain->c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: wine_helper add-root FILE.pem | protect TEXT | unprotect BASE64\n");
    return 2;
}
