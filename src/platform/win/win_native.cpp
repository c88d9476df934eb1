// Plain Win32 implementation of the Windows platform; see win_native.h.
#include "platform/win/win_native.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <vector>

namespace halvora::win {

namespace {

std::wstring convert_to_wide(UINT code_page, const std::string& s) {
    if (s.empty())
        return {};
    const int n =
        MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string convert_from_wide(UINT code_page, const std::wstring& s) {
    if (s.empty())
        return {};
    const int n = WideCharToMultiByte(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr,
                                      0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

} // namespace

std::wstring from_utf8(const std::string& s) {
    return convert_to_wide(CP_UTF8, s);
}
std::string to_utf8(const std::wstring& s) {
    return convert_from_wide(CP_UTF8, s);
}
std::wstring from_oem(const std::string& s) {
    return convert_to_wide(CP_OEMCP, s);
}

namespace {

std::wstring env_value(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n <= 1)
        return {};
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(got < n ? got : 0);
    return v;
}

// A folder from one of the Get…DirectoryW calls, which answer the length needed (with the
// terminating null) when the buffer is too small; empty when the call fails.
std::wstring folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    std::wstring buf(MAX_PATH, L'\0');
    UINT n = get(buf.data(), static_cast<UINT>(buf.size()));
    if (n >= buf.size()) {
        buf.assign(n, L'\0');
        n = get(buf.data(), static_cast<UINT>(buf.size()));
    }
    if (n == 0 || n >= buf.size())
        return {};
    buf.resize(n);
    return buf;
}

std::wstring fallback_windows_dir() {
    const std::wstring root = env_value(L"SystemRoot");
    return root.empty() ? std::wstring(L"C:\\Windows") : root;
}

} // namespace

std::wstring appdata_dir() {
    return env_value(L"APPDATA");
}

std::wstring windows_dir() {
    // The system's own Windows folder, also under Terminal Services, where GetWindowsDirectory
    // may answer a private one.
    const std::wstring dir = folder(&GetSystemWindowsDirectoryW);
    return dir.empty() ? fallback_windows_dir() : dir;
}

std::wstring system_dir() {
    const std::wstring dir = folder(&GetSystemDirectoryW);
    return dir.empty() ? fallback_windows_dir() + L"\\System32" : dir;
}

std::wstring program_files_dir() {
    PWSTR path = nullptr;
    std::wstring dir;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path)) && path)
        dir = path;
    CoTaskMemFree(path);
    return dir.empty() ? std::wstring(L"C:\\Program Files") : dir;
}

std::wstring wireguard_exe() {
    return program_files_dir() + L"\\WireGuard\\wireguard.exe";
}

void terminate_self(unsigned code) {
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) // TerminateProcess on the running process does not return
        Sleep(INFINITE);
}

std::wstring module_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> protect(const std::string& plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"HalvoraVPN session", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

std::optional<std::string> unprotect(const std::string& blob) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

bool run_value_present(const wchar_t* value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const LSTATUS st = RegQueryValueExW(key, value_name, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
}

bool write_run_value(const std::wstring& data, const wchar_t* value_name) {
    HKEY key = nullptr;
    // A fresh profile may not have the Run key yet: create it when missing.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS st = RegSetValueExW(key, value_name, 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
}

bool delete_run_value(const wchar_t* value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const LSTATUS st = RegDeleteValueW(key, value_name);
    RegCloseKey(key);
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
}

std::string windows_version() {
    // GetVersionEx lies to programs without a manifest; RtlGetVersion tells the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (fn && fn(&info) == 0)
            return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                   "." + std::to_string(info.dwBuildNumber);
    }
    return "0.0.0";
}

std::string to_crlf_ansi(const std::wstring& text) {
    std::wstring crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (wchar_t c : text) {
        if (c == L'\n')
            crlf += L'\r';
        crlf += c;
    }
    return convert_from_wide(CP_ACP, crlf);
}

} // namespace halvora::win
