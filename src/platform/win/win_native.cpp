// Plain Win32 implementation of the Windows platform; see win_native.h.
#include "platform/win/win_native.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <netfw.h>
#include <sddl.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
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

// --- The machine's settings and its firewall -------------------------------------------------

std::optional<std::wstring> machine_setting(const std::wstring& name) {
    HKEY key = nullptr;
    // Always the 64-bit view, the one an administrator's 64-bit reg.exe writes and the
    // uninstaller (SetRegView 64) deletes: never WOW6432Node, whatever this program is built as.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SETTINGS_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::wstring> value;
    std::vector<BYTE> buf(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buf.size());
        const LSTATUS st = RegQueryValueExW(key, name.c_str(), nullptr, &type, buf.data(), &bytes);
        if (st == ERROR_MORE_DATA) {
            // The value may grow between two calls: ask again with the size it has now.
            buf.resize(bytes + sizeof(wchar_t));
            continue;
        }
        if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // The stored data need not end with a null, nor have an even length.
            std::wstring text(bytes / sizeof(wchar_t), L'\0');
            std::memcpy(text.data(), buf.data(), text.size() * sizeof(wchar_t));
            text.resize(std::wcslen(text.c_str()));
            value = std::move(text);
        }
        break;
    }
    RegCloseKey(key);
    return value;
}

std::optional<std::array<bool, 3>> firewall_enabled() {
    // COM on this thread: a thread that already has another apartment (Qt's interface thread is
    // single-threaded) answers RPC_E_CHANGED_MODE and is used as it is; only what this call
    // initialised is uninitialised.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return std::nullopt;
    std::optional<std::array<bool, 3>> answer;
    INetFwPolicy2* policy = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(INetFwPolicy2), reinterpret_cast<void**>(&policy))) &&
        policy) {
        const NET_FW_PROFILE_TYPE2 profiles[3] = {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE,
                                                  NET_FW_PROFILE2_PUBLIC};
        std::array<bool, 3> enabled{};
        bool all = true;
        for (std::size_t i = 0; i < enabled.size() && all; ++i) {
            VARIANT_BOOL on = VARIANT_FALSE;
            all = SUCCEEDED(policy->get_FirewallEnabled(profiles[i], &on));
            enabled[i] = on != VARIANT_FALSE;
        }
        if (all)
            answer = enabled;
        policy->Release();
    }
    if (SUCCEEDED(init)) // S_OK and S_FALSE alike are balanced by one CoUninitialize
        CoUninitialize();
    return answer;
}

// --- The protected data folder ---------------------------------------------------------------

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

std::string error_text(const char* what, DWORD code) {
    return std::string(what) + " (error " + std::to_string(code) + ")";
}

bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Enables a privilege the process token holds but has disabled (an administrator's token holds
// the restore privilege, disabled).
bool enable_privilege(const wchar_t* name) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
        return false;
    const UniqueHandle token(raw);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
        return false;
    // AdjustTokenPrivileges succeeds without enabling what the token does not hold: the last
    // error tells.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr))
        return false;
    return GetLastError() == ERROR_SUCCESS;
}

std::wstring final_path(HANDLE h) {
    std::wstring buf(MAX_PATH + 4, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.assign(n, L'\0');
    }
}

bool remove_entry(const std::wstring& path, DWORD attrs);

bool remove_tree(const std::wstring& dir) {
    bool ok = true;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            ok = remove_entry(dir + L"\\" + name, fd.dwFileAttributes) && ok;
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryW(dir.c_str()) && ok;
}

// A link (symbolic link or junction) is removed itself, never what it points at.
bool remove_entry(const std::wstring& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            return RemoveDirectoryW(path.c_str()) != 0;
        return remove_tree(path);
    }
    return DeleteFileW(path.c_str()) != 0;
}

} // namespace

std::wstring final_path_of(void* handle) {
    return final_path(handle);
}

std::wstring long_full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.assign(n, L'\0');
        n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size())
        return path;
    full.resize(n);
    std::wstring longer(MAX_PATH, L'\0');
    n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n >= longer.size()) {
        longer.assign(n, L'\0');
        n = GetLongPathNameW(full.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    }
    if (n == 0 || n >= longer.size())
        return full; // a part that does not exist yet keeps its form
    longer.resize(n);
    return longer;
}

bool secure_data_dir(const std::wstring& dir, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    PSECURITY_DESCRIPTOR raw_sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(DATA_DIR_SDDL, SDDL_REVISION_1,
                                                              &raw_sd, nullptr)) {
        reason = error_text("the access list does not parse", GetLastError());
        return false;
    }
    const std::unique_ptr<void, LocalFreer> sd(raw_sd);
    // SYSTEM as the owner of what we make: only with the restore privilege enabled.
    if (!enable_privilege(L"SeRestorePrivilege")) {
        reason = error_text("the restore privilege cannot be enabled", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    UniqueHandle handle;
    // A folder deleted between its creation and its opening is made again, a few times.
    for (int attempt = 0; attempt < 3 && !handle; ++attempt) {
        if (!CreateDirectoryW(dir.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS) {
            reason = error_text("the folder cannot be made", GetLastError());
            return false;
        }
        // Listing the folder lets the new list be passed on to what is inside.
        const HANDLE h = CreateFileW(
            dir.c_str(), READ_CONTROL | WRITE_OWNER | WRITE_DAC | FILE_LIST_DIRECTORY,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            handle.reset(h);
        else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            reason = error_text("the folder cannot be opened", GetLastError());
            return false;
        }
    }
    if (!handle) {
        reason = "the folder keeps disappearing";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        reason = error_text("the folder cannot be examined", GetLastError());
        return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "it is a file, not a folder";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = "it is a link, not a folder";
        return false;
    }
    // Where the folder really is: a link in a parent would move it elsewhere.
    const std::wstring found = final_path(handle.get());
    if (!same_ignoring_case(found, L"\\\\?\\" + dir)) {
        reason = "the folder is really at " + to_utf8(found);
        return false;
    }
    // SetSecurityInfo, unlike SetKernelObjectSecurity, also passes the inheritable entries on to
    // what the folder already holds: a file written while the folder still had the list it
    // inherited from Program Files (readable by every user) gets the protected one too.
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted) ||
        !GetSecurityDescriptorGroup(sd.get(), &group, &defaulted) ||
        !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted) || !present) {
        reason = error_text("the access list cannot be read back", GetLastError());
        return false;
    }
    const DWORD set =
        SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        owner, group, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
        reason = error_text("the access list cannot be set", set);
        return false;
    }
    return true;
}

bool remove_other_entries(const std::wstring& dir, const std::vector<std::wstring>& keep) {
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool kept = false;
        for (const std::wstring& k : keep)
            kept = kept || same_ignoring_case(name, k);
        if (!kept)
            ok = remove_entry(dir + L"\\" + name, fd.dwFileAttributes) && ok;
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return ok;
}

std::wstring security_sddl(const std::wstring& path) {
    const SECURITY_INFORMATION what =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<unsigned char> buf(needed);
    if (!GetFileSecurityW(path.c_str(), what, buf.data(), needed, &needed))
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, what,
                                                              &text, nullptr))
        return {};
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// --- Start with Windows: a scheduled task ------------------------------------------------------

namespace {

// The TOKEN_USER of the running process, in a buffer of the size it needs.
std::vector<unsigned char> token_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return {};
    const UniqueHandle token(raw);
    DWORD needed = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<unsigned char> buf(needed);
    if (!GetTokenInformation(token.get(), TokenUser, buf.data(), needed, &needed))
        return {};
    return buf;
}

std::wstring xml_escaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::wstring xml_unescaped(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(L';', i);
        if (end == std::wstring::npos) {
            out += text.substr(i);
            break;
        }
        const std::wstring ref = text.substr(i + 1, end - i - 1);
        if (ref == L"amp")
            out += L'&';
        else if (ref == L"lt")
            out += L'<';
        else if (ref == L"gt")
            out += L'>';
        else if (ref == L"quot")
            out += L'"';
        else if (ref == L"apos")
            out += L'\'';
        else if (ref.size() > 1 && ref[0] == L'#') {
            const bool hex = ref[1] == L'x' || ref[1] == L'X';
            const unsigned long code =
                std::wcstoul(ref.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            if (code > 0 && code < 0x10000)
                out += static_cast<wchar_t>(code);
        } else {
            out += text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

// Where an element named NAME (with or without a namespace prefix) opens at or after FROM:
// the position of its '<' and of the name; npos when there is none.
std::size_t find_open_tag(const std::wstring& xml, const std::wstring& name, std::size_t from,
                          std::size_t* name_at) {
    for (std::size_t at = xml.find(L'<', from); at != std::wstring::npos;
         at = xml.find(L'<', at + 1)) {
        std::size_t n = at + 1;
        const std::size_t colon = xml.find_first_of(L": \t\r\n/>", n);
        if (colon != std::wstring::npos && xml[colon] == L':')
            n = colon + 1;
        if (xml.compare(n, name.size(), name) != 0)
            continue;
        const wchar_t after = n + name.size() < xml.size() ? xml[n + name.size()] : L'\0';
        if (after == L'>' || after == L' ' || after == L'\t' || after == L'\r' || after == L'\n') {
            *name_at = n;
            return at;
        }
    }
    return std::wstring::npos;
}

// The content of the first element named NAME at or after FROM, up to its own closing tag
// (NESTED: the element holds others, so the closing tag is looked for by name) or up to the
// first closing tag (a text-only element). Returns where the content ends, npos when not found.
std::size_t element_text(const std::wstring& xml, const std::wstring& name, std::size_t from,
                         std::wstring* text, bool nested) {
    std::size_t name_at = 0;
    if (find_open_tag(xml, name, from, &name_at) == std::wstring::npos)
        return std::wstring::npos;
    const std::size_t open_end = xml.find(L'>', name_at);
    if (open_end == std::wstring::npos || xml[open_end - 1] == L'/')
        return std::wstring::npos;
    std::size_t close = std::wstring::npos;
    if (nested) {
        for (std::size_t at = xml.find(L"</", open_end); at != std::wstring::npos;
             at = xml.find(L"</", at + 2)) {
            std::size_t n = at + 2;
            const std::size_t colon = xml.find_first_of(L": \t\r\n>", n);
            if (colon != std::wstring::npos && xml[colon] == L':')
                n = colon + 1;
            if (xml.compare(n, name.size(), name) == 0 && n + name.size() < xml.size() &&
                (xml[n + name.size()] == L'>' || xml[n + name.size()] == L' ')) {
                close = at;
                break;
            }
        }
    } else {
        close = xml.find(L"</", open_end);
    }
    if (close == std::wstring::npos)
        return std::wstring::npos;
    *text = xml.substr(open_end + 1, close - open_end - 1);
    return close;
}

std::wstring trimmed(const std::wstring& s) {
    const std::size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos)
        return {};
    const std::size_t e = s.find_last_not_of(L" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::wstring current_user_sid() {
    const std::vector<unsigned char> buf = token_user();
    if (buf.empty())
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

std::wstring current_user_account() {
    const std::vector<unsigned char> buf = token_user();
    if (buf.empty())
        return {};
    PSID sid = reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid;
    DWORD name_len = 0;
    DWORD domain_len = 0;
    SID_NAME_USE use{};
    LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0)
        return {};
    std::wstring name(name_len, L'\0');
    std::wstring domain(domain_len, L'\0');
    if (!LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use))
        return {};
    name.resize(name_len);
    domain.resize(domain_len);
    return domain.empty() ? name : domain + L"\\" + name;
}

std::wstring autostart_task_name(const std::wstring& sid) {
    return std::wstring(AUTOSTART_TASK_PREFIX) + sid;
}

std::wstring autostart_task_xml(const std::wstring& sid, const std::wstring& exe) {
    const std::wstring user = xml_escaped(sid);
    // Schema version 1.2 (Windows Vista and later). The settings left to their defaults would stop
    // the task on battery and after 72 hours and start it below normal priority (7).
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           L"<Task version=\"1.2\" "
           L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           L"  <RegistrationInfo>\r\n"
           L"    <Description>Starts Halvora VPN when you sign in.</Description>\r\n"
           L"  </RegistrationInfo>\r\n"
           L"  <Triggers>\r\n"
           L"    <LogonTrigger>\r\n"
           L"      <Enabled>true</Enabled>\r\n"
           L"      <UserId>" +
           user +
           L"</UserId>\r\n"
           L"    </LogonTrigger>\r\n"
           L"  </Triggers>\r\n"
           L"  <Principals>\r\n"
           L"    <Principal id=\"Author\">\r\n"
           L"      <UserId>" +
           user +
           L"</UserId>\r\n"
           L"      <LogonType>InteractiveToken</LogonType>\r\n"
           L"      <RunLevel>HighestAvailable</RunLevel>\r\n"
           L"    </Principal>\r\n"
           L"  </Principals>\r\n"
           L"  <Settings>\r\n"
           L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
           L"    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
           L"    <StartWhenAvailable>false</StartWhenAvailable>\r\n"
           L"    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
           L"    <IdleSettings>\r\n"
           L"      <StopOnIdleEnd>false</StopOnIdleEnd>\r\n"
           L"      <RestartOnIdle>false</RestartOnIdle>\r\n"
           L"    </IdleSettings>\r\n"
           L"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
           L"    <Enabled>true</Enabled>\r\n"
           L"    <Hidden>false</Hidden>\r\n"
           L"    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
           L"    <WakeToRun>false</WakeToRun>\r\n"
           L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
           L"    <Priority>5</Priority>\r\n"
           L"  </Settings>\r\n"
           L"  <Actions Context=\"Author\">\r\n"
           L"    <Exec>\r\n"
           L"      <Command>\"" +
           xml_escaped(exe) +
           L"\"</Command>\r\n"
           L"    </Exec>\r\n"
           L"  </Actions>\r\n"
           L"</Task>\r\n";
}

std::wstring task_principal_user(const std::wstring& xml) {
    // Only inside Principals: the log-on trigger has a UserId of its own.
    std::wstring principals;
    if (element_text(xml, L"Principals", 0, &principals, true) == std::wstring::npos)
        return {};
    std::wstring user;
    if (element_text(principals, L"UserId", 0, &user, false) == std::wstring::npos)
        return {};
    return trimmed(xml_unescaped(user));
}

std::string utf16le_file(const std::wstring& text) {
    std::string out("\xff\xfe", 2);
    out.reserve(2 + text.size() * 2);
    for (wchar_t c : text) {
        out += static_cast<char>(static_cast<unsigned>(c) & 0xff);
        out += static_cast<char>((static_cast<unsigned>(c) >> 8) & 0xff);
    }
    return out;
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
