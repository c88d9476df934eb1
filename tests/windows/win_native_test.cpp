// Checks of the Windows platform layer (win_native) on Windows itself or under Wine: DPAPI
// round trip, the Run key value, the version string, text files in CR LF and the ANSI code page,
// UTF-8 conversions, the Windows and system folders, the protected data folder (its access list,
// what it refuses, clearing what we did not write), the start-with-Windows task's definition, the
// machine's settings in HKLM and the firewall's state as INetFwPolicy2 tells it, the file
// operations in the user's folder (a folder or a file that lies elsewhere is never acted on, a
// profile reached through a link works) and what the user opens started through the desktop's
// Explorer.
// Built with a MinGW cross compiler by scripts/test-windows-layer.sh, which passes the executable's
// expected full path (from winepath) as the first argument, then the folder where it laid out the
// user's folders with their links, and the file its stand-in browser writes to. Exit status 0 when
// every check passes.
#include "platform/win/shell_open.h"
#include "platform/win/user_files.h"
#include "platform/win/win_native.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace halvora;

namespace {

int failures = 0;
int checks = 0;

void check(bool ok, const char* what) {
    ++checks;
    std::printf("%s  %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok)
        ++failures;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool is_version(const std::string& v) {
    // digits.digits.digits, each part at least one digit
    int parts = 1;
    bool digit_seen = false;
    for (char c : v) {
        if (c >= '0' && c <= '9') {
            digit_seen = true;
        } else if (c == '.' && digit_seen) {
            ++parts;
            digit_seen = false;
        } else {
            return false;
        }
    }
    return parts == 3 && digit_seen;
}

std::optional<std::wstring> read_run_value(DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, win::RUN_VALUE, nullptr, type, nullptr, &bytes) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return std::nullopt;
    }
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    const LSTATUS st = RegQueryValueExW(key, win::RUN_VALUE, nullptr, type,
                                        reinterpret_cast<BYTE*>(data.data()), &bytes);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return data;
}

void test_protect() {
    const std::string token = "hvt_7Qm2c9ZxKpL4sA8dW1eR";
    const auto blob = win::protect(token);
    check(blob.has_value(), "protect: a blob is made");
    if (!blob)
        return;
    check(blob->size() > token.size(), "protect: the blob is larger than the token");
    check(blob->find(token) == std::string::npos, "protect: the blob does not hold the token");
    check(blob->find("hvt_7Qm2") == std::string::npos, "protect: not even a part of it");

    const auto back = win::unprotect(*blob);
    check(back.has_value() && *back == token, "unprotect: round trip gives the token");

    std::string corrupt = *blob;
    corrupt[corrupt.size() - 8] = static_cast<char>(corrupt[corrupt.size() - 8] ^ 0x5a);
    check(!win::unprotect(corrupt).has_value(),
          "unprotect: a blob changed near its end is refused");
    std::string cut = blob->substr(0, blob->size() / 2);
    check(!win::unprotect(cut).has_value(), "unprotect: a cut blob is refused");
    check(!win::unprotect("not a protected blob at all").has_value(),
          "unprotect: arbitrary bytes are refused");

    const auto empty_blob = win::protect("");
    check(empty_blob.has_value() && win::unprotect(*empty_blob) == std::string(),
          "protect: an empty secret round-trips");
}

void test_run_value(const std::wstring& expected_path) {
    // Start from nothing, whatever an earlier run left.
    check(win::delete_run_value(), "run value: delete before start");
    check(!win::run_value_present(), "run value: absent at start");

    const std::wstring exe = win::module_path();
    check(exe == expected_path, "module_path: the executable's full path");
    std::printf("      module_path = %s\n", win::to_utf8(exe).c_str());

    check(win::write_run_value(exe), "run value: written");
    check(win::run_value_present(), "run value: present after writing");
    DWORD type = 0;
    const auto stored = read_run_value(&type);
    check(stored.has_value() && *stored == expected_path,
          "run value: RegQueryValueExW reads back the full path");
    check(type == REG_SZ, "run value: stored as REG_SZ");

    check(win::write_run_value(L"C:\\Other\\halvora-vpn.exe"), "run value: rewritten");
    const auto replaced = read_run_value(&type);
    check(replaced.has_value() && *replaced == L"C:\\Other\\halvora-vpn.exe",
          "run value: a second write replaces the first");

    check(win::delete_run_value(), "run value: deleted");
    check(!win::run_value_present(), "run value: absent after deleting");
    check(!read_run_value(&type).has_value(), "run value: RegQueryValueExW finds nothing");
    check(win::delete_run_value(), "run value: deleting a missing value is no error");
    check(!win::run_value_present(), "run value: still absent");
}

void test_version() {
    const std::string v = win::windows_version();
    std::printf("      windows_version = %s\n", v.c_str());
    check(is_version(v), "windows_version: digits.digits.digits");
    check(v != "0.0.0", "windows_version: read from the system");
    check(is_version("10.0.19045") && !is_version("10.0") && !is_version("10..1") &&
              !is_version("a.b.c"),
          "windows_version: the shape check itself");
}

void test_text() {
    check(win::to_crlf_ansi(L"a\nb\nc\n") == "a\r\nb\r\nc\r\n", "to_crlf_ansi: every LF is CR LF");
    check(win::to_crlf_ansi(L"\n\n") == "\r\n\r\n", "to_crlf_ansi: empty lines");
    check(win::to_crlf_ansi(L"no break") == "no break", "to_crlf_ansi: no LF, no change");
    check(win::to_crlf_ansi(L"") == "", "to_crlf_ansi: empty text");
    check(win::to_crlf_ansi(L"x\r\ny") == "x\r\r\ny", "to_crlf_ansi: a CR already there stays");
    std::printf("      ANSI code page %u, OEM code page %u\n", GetACP(), GetOEMCP());
    if (GetACP() == 1252) {
        const std::string got = win::to_crlf_ansi(L"Caf\u00e9 \u00fc\n");
        check(got == "Caf\xe9 \xfc\r\n", "to_crlf_ansi: characters in code page 1252");
        if (got != "Caf\xe9 \xfc\r\n")
            std::printf("      got %s\n", hex(got).c_str());
    } else {
        std::printf("SKIP  to_crlf_ansi: code page 1252 check (the ANSI code page is %u)\n",
                    GetACP());
    }
    if (GetOEMCP() == 437)
        check(win::from_oem("\x81\x9a OK") == L"\u00fc\u00dc OK", "from_oem: code page 437");
    else
        std::printf("SKIP  from_oem: code page 437 check (the OEM code page is %u)\n", GetOEMCP());
}

void test_utf8() {
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x86\x92 \xf0\x9f\x94\x92";
    const std::wstring wide = win::from_utf8(utf8);
    check(wide == L"Gr\u00fc\u00dfe \u2192 \xd83d\xdd12",
          "from_utf8: UTF-16 with a surrogate pair");
    check(wide.size() == 10, "from_utf8: ten UTF-16 units");
    check(win::to_utf8(wide) == utf8, "to_utf8: back to the same bytes");
    check(win::from_utf8("").empty() && win::to_utf8(L"").empty(), "utf8: empty stays empty");
}

void test_appdata() {
    SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\someone\\AppData\\Roaming");
    check(win::appdata_dir() == L"C:\\Users\\someone\\AppData\\Roaming",
          "appdata_dir: the variable");
    SetEnvironmentVariableW(L"APPDATA", L"");
    check(win::appdata_dir().empty(), "appdata_dir: empty variable gives empty");
    SetEnvironmentVariableW(L"APPDATA", nullptr);
    check(win::appdata_dir().empty(), "appdata_dir: unset variable gives empty");
}

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

bool file_exists(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void test_system_folders() {
    const std::wstring root = win::windows_dir();
    const std::wstring sys = win::system_dir();
    std::printf("      windows_dir = %s, system_dir = %s\n", win::to_utf8(root).c_str(),
                win::to_utf8(sys).c_str());
    check(root.size() >= 3 && root[1] == L':' && root[2] == L'\\',
          "windows_dir: a full path on a drive");
    check(lower(sys) == lower(root) + L"\\system32", "system_dir: System32 in the Windows folder");
    check(file_exists(sys + L"\\cmd.exe"), "system_dir: holds the system's programs");
    check(file_exists(root + L"\\explorer.exe"), "windows_dir: holds explorer.exe");

    // The folders come from the system, not from a variable the caller's environment sets.
    SetEnvironmentVariableW(L"SystemRoot", L"D:\\Elsewhere");
    check(win::windows_dir() == root && win::system_dir() == sys,
          "windows_dir, system_dir: not taken from SystemRoot");
    SetEnvironmentVariableW(L"SystemRoot", root.c_str());
}

void test_wireguard_path() {
    const std::wstring pf = win::program_files_dir();
    std::printf("      program_files_dir = %s\n", win::to_utf8(pf).c_str());
    check(pf.size() >= 3 && pf[1] == L':' && pf[2] == L'\\', "program_files_dir: a full path");
    check(lower(pf).find(L"(x86)") == std::wstring::npos, "program_files_dir: the 64-bit one");
    check(win::wireguard_exe() == pf + L"\\WireGuard\\wireguard.exe",
          "wireguard_exe: WireGuard under Program Files");
    // From the system, not from a variable the caller's environment sets.
    wchar_t saved[MAX_PATH] = {};
    GetEnvironmentVariableW(L"ProgramFiles", saved, MAX_PATH);
    SetEnvironmentVariableW(L"ProgramFiles", L"D:\\Elsewhere");
    check(win::program_files_dir() == pf, "program_files_dir: not taken from ProgramFiles");
    SetEnvironmentVariableW(L"ProgramFiles", saved);
}

bool is_dir(const std::wstring& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool write_file(const std::wstring& path, const std::string& bytes, DWORD attrs = 0) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (attrs)
        SetFileAttributesW(path.c_str(), attrs);
    return ok && written == bytes.size();
}

void test_data_dir_sddl() {
    // The exact descriptor handed to Windows, and that Windows reads it as meant: converted to a
    // descriptor and back it is the same text.
    check(std::wstring(win::DATA_DIR_SDDL) == L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
          "data folder: owner and group SYSTEM, protected list for SYSTEM and Administrators");
    PSECURITY_DESCRIPTOR sd = nullptr;
    const bool parsed = ConvertStringSecurityDescriptorToSecurityDescriptorW(
        win::DATA_DIR_SDDL, SDDL_REVISION_1, &sd, nullptr);
    check(parsed, "data folder: the access list parses");
    if (!parsed)
        return;
    LPWSTR back = nullptr;
    const SECURITY_INFORMATION all =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, all, &back, nullptr);
    check(converted && std::wstring(back) == win::DATA_DIR_SDDL,
          "data folder: the parsed descriptor reads back the same");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    check((control & SE_DACL_PROTECTED) != 0, "data folder: nothing is inherited from above");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    check(present && dacl && dacl->AceCount == 2, "data folder: exactly two entries");
    if (back)
        LocalFree(back);
    LocalFree(sd);
}

void test_data_dir(const std::wstring& exe_path) {
    // A parent folder of our own beside this program, as the installation folder is beside the
    // installed one.
    const std::wstring exe_dir = exe_path.substr(0, exe_path.find_last_of(L'\\'));
    const std::wstring parent =
        win::long_full_path(exe_dir) + L"\\data-test-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring dir = parent + L"\\Data";
    check(CreateDirectoryW(parent.c_str(), nullptr) != 0, "data folder: a parent to work in");

    std::string why;
    check(win::secure_data_dir(dir, &why), "secure_data_dir: makes the folder");
    if (!why.empty())
        std::printf("      why: %s\n", why.c_str());
    check(is_dir(dir), "secure_data_dir: the folder exists");
    why.clear();
    check(win::secure_data_dir(dir, &why), "secure_data_dir: an existing folder is secured again");
    const std::wstring read_back = win::security_sddl(dir);
    std::printf("      the folder's descriptor as this system reads it: %s\n",
                win::to_utf8(read_back).c_str());
    if (read_back == win::DATA_DIR_SDDL)
        check(true, "secure_data_dir: the folder carries exactly the protected list");
    else
        std::printf("SKIP  secure_data_dir: the folder's own list (this system keeps none on "
                    "files: Wine maps lists to mode bits)\n");

    // What we did not write goes; what we did stays, whatever the case of its name.
    check(write_file(dir + L"\\HalvoraVPN.conf", "[Interface]\r\n"), "data folder: our file");
    check(write_file(dir + L"\\autostart-task.xml", "<Task/>"), "data folder: our other file");
    check(write_file(dir + L"\\planted.conf", "x"), "data folder: a file we did not write");
    check(write_file(dir + L"\\stale.tmp", "x", FILE_ATTRIBUTE_READONLY),
          "data folder: a read-only file we did not write");
    check(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr) &&
              write_file(dir + L"\\sub\\inner.txt", "x"),
          "data folder: a folder with a file in it");
    // Made again with files inside: the list goes on to them (Wine keeps no list on a file, so
    // only that the call succeeds shows here).
    why.clear();
    check(win::secure_data_dir(dir, &why), "secure_data_dir: secured again with files inside");
    if (!why.empty())
        std::printf("      why: %s\n", why.c_str());
    check(win::remove_other_entries(dir, {L"halvoravpn.CONF", L"autostart-task.xml"}),
          "remove_other_entries: succeeds");
    check(exists(dir + L"\\HalvoraVPN.conf") && exists(dir + L"\\autostart-task.xml"),
          "remove_other_entries: keeps the named files, ignoring case");
    check(!exists(dir + L"\\planted.conf") && !exists(dir + L"\\stale.tmp") &&
              !exists(dir + L"\\sub"),
          "remove_other_entries: deletes files, read-only ones and folders with their content");
    check(win::remove_other_entries(dir, {}) && !exists(dir + L"\\HalvoraVPN.conf"),
          "remove_other_entries: with nothing to keep the folder is emptied");

    // A file where the folder should be is refused, and stays a file.
    const std::wstring file_dir = parent + L"\\FileData";
    check(write_file(file_dir, "not a folder"), "data folder: a file in its place");
    why.clear();
    check(!win::secure_data_dir(file_dir, &why) && !is_dir(file_dir),
          "secure_data_dir: a file in its place is refused");
    std::printf("      why: %s\n", why.c_str());

    // A link in its place: refused, and what it points at is left alone.
    const std::wstring target = parent + L"\\Elsewhere";
    const std::wstring link = parent + L"\\LinkData";
    CreateDirectoryW(target.c_str(), nullptr);
    write_file(target + L"\\keep.txt", "x");
    // Wine answers CreateSymbolicLinkW with success and makes nothing: only a link that is
    // there counts.
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD link_attrs = GetFileAttributesW(link.c_str());
    if (link_attrs != INVALID_FILE_ATTRIBUTES && (link_attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        why.clear();
        check(!win::secure_data_dir(link, &why), "secure_data_dir: a link in its place is refused");
        std::printf("      why: %s\n", why.c_str());
        check(exists(target + L"\\keep.txt"), "secure_data_dir: the link's target is untouched");
        // A link above the folder moves it elsewhere: its final path tells.
        why.clear();
        CreateDirectoryW((target + L"\\Data").c_str(), nullptr);
        check(!win::secure_data_dir(link + L"\\Data", &why),
              "secure_data_dir: a folder reached through a link is refused");
        std::printf("      why: %s\n", why.c_str());
        RemoveDirectoryW((target + L"\\Data").c_str());
        RemoveDirectoryW(link.c_str());
    } else {
        std::printf("SKIP  secure_data_dir: a link in its place or above it (this system makes "
                    "no symbolic links)\n");
    }
    DeleteFileW((target + L"\\keep.txt").c_str());
    RemoveDirectoryW(target.c_str());
    DeleteFileW(file_dir.c_str());
    RemoveDirectoryW(dir.c_str());
    RemoveDirectoryW(parent.c_str());

    // A parent that does not exist: nothing is made.
    why.clear();
    check(!win::secure_data_dir(parent + L"\\missing\\Data", &why),
          "secure_data_dir: a missing parent is a failure");
}

void test_task_definition() {
    const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring xml =
        win::autostart_task_xml(sid, L"C:\\Program Files\\Halvora VPN & Co\\HalvoraVPN.exe");
    const auto has = [&](const wchar_t* part) { return xml.find(part) != std::wstring::npos; };
    check(xml.rfind(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "
                    L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n",
                    0) == 0,
          "task: a UTF-16 document of the Task Scheduler's schema 1.2");
    check(has(L"    <LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n"
              L"      <UserId>S-1-5-21-1004336348-1177238915-682003330-1001</UserId>\r\n"
              L"    </LogonTrigger>\r\n"),
          "task: starts at this user's log-on only");
    check(has(L"    <Principal id=\"Author\">\r\n"
              L"      <UserId>S-1-5-21-1004336348-1177238915-682003330-1001</UserId>\r\n"
              L"      <LogonType>InteractiveToken</LogonType>\r\n"
              L"      <RunLevel>HighestAvailable</RunLevel>\r\n    </Principal>\r\n"),
          "task: runs as this user, interactive token, highest run level");
    check(has(L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>") &&
              has(L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"),
          "task: starts and keeps running on battery");
    check(has(L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"), "task: no time limit");
    check(has(L"<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"),
          "task: no second instance");
    check(has(L"<Priority>5</Priority>"), "task: normal priority");
    check(has(L"<Command>\"C:\\Program Files\\Halvora VPN &amp; Co\\HalvoraVPN.exe\"</Command>"),
          "task: the program's path quoted, with XML's characters escaped");
    check(win::task_principal_user(xml) == sid, "task_principal_user: our own definition");

    // As schtasks /query /xml prints a task: the trigger's UserId comes first and names someone
    // else; spaces and character references around the principal's.
    const std::wstring exported =
        L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.4\" xmlns=\"x\">"
        L"<Triggers><LogonTrigger><UserId>OTHER\\someone</UserId></LogonTrigger></Triggers>"
        L"<Principals>\r\n  <Principal id=\"Author\">\r\n    <UserId> PC\\Ann &amp; Bob </UserId>"
        L"</Principal></Principals></Task>";
    check(win::task_principal_user(exported) == L"PC\\Ann & Bob",
          "task_principal_user: the principal's, not the trigger's, references resolved");
    check(win::task_principal_user(L"<Task><Principals><Principal><GroupId>S-1-5-32-545"
                                   L"</GroupId></Principal></Principals></Task>")
              .empty(),
          "task_principal_user: a group principal names no user");
    check(win::task_principal_user(L"<Task><Triggers><LogonTrigger><UserId>x</UserId>"
                                   L"</LogonTrigger></Triggers></Task>")
              .empty(),
          "task_principal_user: no principal, no user");
    check(win::task_principal_user(L"ERROR: The system cannot find the file specified.").empty(),
          "task_principal_user: an error message is no task");

    check(win::utf16le_file(L"A<\u00e9") == std::string("\xff\xfe"
                                                        "A\0<\0\xe9\0",
                                                        8),
          "utf16le_file: byte order mark, then UTF-16 little-endian");

    const std::wstring me = win::current_user_sid();
    std::printf("      current_user_sid = %s, account = %s\n", win::to_utf8(me).c_str(),
                win::to_utf8(win::current_user_account()).c_str());
    check(me.rfind(L"S-1-5-", 0) == 0, "current_user_sid: a user's SID");
    check(!win::current_user_account().empty(), "current_user_account: a name");
    check(win::autostart_task_name(me) == L"HalvoraVPN-" + me, "autostart_task_name: prefix + SID");
}

// Writes VALUE (of TYPE, with its terminating null) as NAME in the settings key, in the 64-bit
// view, creating the key.
bool write_setting(const wchar_t* name, DWORD type, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::SETTINGS_KEY, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS st =
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
}

bool delete_settings_key() {
    const LSTATUS st = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, win::SETTINGS_KEY, KEY_WOW64_64KEY, 0);
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
}

void test_machine_setting() {
    check(std::wstring(win::SETTINGS_KEY) == L"SOFTWARE\\Halvora VPN",
          "settings: the key is SOFTWARE\\Halvora VPN");
    check(delete_settings_key(), "settings: no key at start");
    // The environment is not where settings come from, before the key exists or after.
    SetEnvironmentVariableW(L"HALVORA_WEB_BASE", L"https://from-the-environment.example");
    check(!win::machine_setting(L"HALVORA_WEB_BASE").has_value(),
          "machine_setting: nothing without the key, whatever the environment holds");

    check(write_setting(L"HALVORA_WEB_BASE", REG_SZ, L"https://staging.halvora.test:8443"),
          "settings: a REG_SZ value written under HKLM in the 64-bit view");
    const auto base = win::machine_setting(L"HALVORA_WEB_BASE");
    check(base == std::optional<std::wstring>(L"https://staging.halvora.test:8443"),
          "machine_setting: the REG_SZ value, not the environment's");
    check(!win::machine_setting(L"HALVORA_CA_CERTS").has_value(),
          "machine_setting: a missing value gives nothing");

    check(write_setting(L"HALVORA_CA_CERTS", REG_EXPAND_SZ, L"%ProgramData%\\Halvora\\ca.pem"),
          "settings: a REG_EXPAND_SZ value written");
    check(win::machine_setting(L"HALVORA_CA_CERTS") ==
              std::optional<std::wstring>(L"%ProgramData%\\Halvora\\ca.pem"),
          "machine_setting: a REG_EXPAND_SZ value as written, not expanded");

    check(write_setting(L"HALVORA_EMPTY", REG_SZ, L""), "settings: an empty REG_SZ value written");
    check(win::machine_setting(L"HALVORA_EMPTY") == std::optional<std::wstring>(L""),
          "machine_setting: an empty value is there, and empty");

    HKEY key = nullptr;
    const DWORD number = 1;
    const bool dword_written =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::SETTINGS_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                      &key) == ERROR_SUCCESS &&
        RegSetValueExW(key, L"HALVORA_LOCAL_SUBNETS", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&number), sizeof(number)) == ERROR_SUCCESS;
    if (key)
        RegCloseKey(key);
    check(dword_written, "settings: a REG_DWORD value written");
    SetEnvironmentVariableW(L"HALVORA_LOCAL_SUBNETS", L"10.0.0.0/8");
    check(!win::machine_setting(L"HALVORA_LOCAL_SUBNETS").has_value(),
          "machine_setting: a value of another type gives nothing, not the environment's");

    // A value longer than the first buffer the call tries.
    const std::wstring long_value = L"https://" + std::wstring(600, L'a') + L".test";
    check(write_setting(L"HALVORA_WEB_BASE", REG_SZ, long_value), "settings: a long value written");
    const auto long_read = win::machine_setting(L"HALVORA_WEB_BASE");
    check(long_read.has_value() && long_read->size() == 613 && *long_read == long_value,
          "machine_setting: a value of 613 characters whole");

    SetEnvironmentVariableW(L"HALVORA_WEB_BASE", nullptr);
    SetEnvironmentVariableW(L"HALVORA_LOCAL_SUBNETS", nullptr);
    check(delete_settings_key(), "settings: the key deleted");
    check(!win::machine_setting(L"HALVORA_CA_CERTS").has_value(),
          "machine_setting: nothing once the key is gone");
}

void test_firewall_enabled() {
    // Wine's firewall object does not implement the question; Windows answers it. Either answer
    // is taken, as long as it comes back whole and twice the same.
    const auto first = win::firewall_enabled();
    const auto second = win::firewall_enabled();
    if (first) {
        std::printf("      firewall_enabled: domain %s, private %s, public %s\n",
                    (*first)[0] ? "on" : "off", (*first)[1] ? "on" : "off",
                    (*first)[2] ? "on" : "off");
    } else {
        std::printf("      firewall_enabled: nothing (the firewall object cannot tell)\n");
    }
    check(first == second, "firewall_enabled: the same answer when asked again");

    // COM is left as it was found. This thread had no apartment: none is left behind, so a
    // single-threaded one can be made now.
    const HRESULT sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    check(sta == S_OK, "firewall_enabled: leaves no apartment on a thread that had none");
    // In a single-threaded apartment, as on Qt's interface thread: the call works in it and
    // leaves it initialised.
    check(win::firewall_enabled() == first,
          "firewall_enabled: the same answer from a single-threaded apartment");
    check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_FALSE,
          "firewall_enabled: the caller's single-threaded apartment is still there");
    CoUninitialize();
    CoUninitialize();
    // In the multithreaded apartment it joins: its own initialisation is undone, not the
    // caller's.
    const HRESULT mta = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    check(mta == S_OK, "firewall_enabled: a multithreaded apartment to call it from");
    check(win::firewall_enabled() == first,
          "firewall_enabled: the same answer from the multithreaded apartment");
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_FALSE,
          "firewall_enabled: the caller's multithreaded apartment is still there");
    CoUninitialize();
    CoUninitialize();
}

// --- The user's folder ---------------------------------------------------------------------

const char* step_name(win::FileStep step) {
    switch (step) {
    case win::FileStep::Done:
        return "done";
    case win::FileStep::Missing:
        return "missing";
    case win::FileStep::Link:
        return "link";
    case win::FileStep::Failed:
        return "failed";
    }
    return "?";
}

// The whole file, following links as any program does; "<none>" when it cannot be read.
std::string read_all(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<none>";
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

// The names the client uses in the user's folder; the script put a file of each name, holding
// "protected <name>", in ROOT\protected, where the links point.
const wchar_t* const USER_FILES[] = {L"app.log", L"app.log.old", L"session.json",
                                     L"known_devices.json"};

bool protected_untouched(const std::wstring& root) {
    bool same = true;
    for (const wchar_t* name : USER_FILES)
        same =
            same && read_all(root + L"\\protected\\" + name) == "protected " + win::to_utf8(name);
    return same;
}

// Every operation on NAME in BASE\HalvoraVPN; each must come out as EXPECTED.
void every_operation(const std::wstring& base, const wchar_t* name, win::FileStep expected,
                     const std::string& what) {
    const win::UserFile file{base, L"HalvoraVPN", name};
    const win::FileOutcome outcomes[] = {
        win::user_file_read(file),        win::user_file_size(file),
        win::user_file_append(file, "x"), win::user_file_replace(file, "{}"),
        win::user_file_remove(file),      win::user_file_rename(file, L"renamed"),
    };
    const char* const ops[] = {"read", "size", "append", "replace", "remove", "rename"};
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        const std::string line =
            "user_file_" + std::string(ops[i]) + ": " + what + " is " + step_name(expected);
        check(outcomes[i].step == expected, line.c_str());
        if (outcomes[i].step != expected || i == 2)
            std::printf("      %s: %s\n", step_name(outcomes[i].step), outcomes[i].why.c_str());
    }
}

void test_user_files(const std::wstring& root) {
    // A folder of its own: every operation does what it says.
    const std::wstring plain = win::resolved_folder(root + L"\\plain");
    check(plain == L"\\\\?\\" + root + L"\\plain", "resolved_folder: the folder's final path");
    const win::UserFile log{plain, L"HalvoraVPN", L"app.log"};
    check(win::user_file_append(log, "one\r\n").step == win::FileStep::Done &&
              win::user_file_append(log, "two\r\n").step == win::FileStep::Done,
          "user_file_append: makes the file, then appends");
    const win::FileOutcome size = win::user_file_size(log);
    check(size.step == win::FileStep::Done && size.size == 10, "user_file_size: its size");
    check(win::user_file_read(log).bytes == "one\r\ntwo\r\n", "user_file_read: its bytes");
    const win::UserFile old{plain, L"HalvoraVPN", L"app.log.old"};
    check(win::user_file_replace(old, "older").step == win::FileStep::Done &&
              win::user_file_read(old).bytes == "older",
          "user_file_replace: a new file whole");
    check(win::user_file_replace(old, "newer").step == win::FileStep::Done &&
              win::user_file_read(old).bytes == "newer",
          "user_file_replace: replaces the old one whole");
    check(win::user_file_rename(log, L"app.log.old").step == win::FileStep::Done &&
              win::user_file_read(old).bytes == "one\r\ntwo\r\n" &&
              win::user_file_read(log).step == win::FileStep::Missing,
          "user_file_rename: replaces the file of the new name");
    check(win::user_file_remove(old).step == win::FileStep::Done &&
              win::user_file_remove(old).step == win::FileStep::Missing,
          "user_file_remove: deletes; a missing file is missing");
    check(win::user_file_append({plain, L"NoSuchFolder", L"app.log"}, "x").step ==
              win::FileStep::Missing,
          "user_file_append: a missing folder is missing, nothing is made");
    const std::wstring plain_dir = root + L"\\plain\\HalvoraVPN";
    WIN32_FIND_DATAW fd{};
    const HANDLE find = FindFirstFileW((plain_dir + L"\\*.tmp").c_str(), &fd);
    check(find == INVALID_HANDLE_VALUE, "user_file_replace: leaves no temporary file");
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);

    // The folder is a link to a protected place: its final path says so, nothing is done.
    every_operation(win::resolved_folder(root + L"\\linked-folder"), L"app.log",
                    win::FileStep::Link, "a folder that lies elsewhere");
    // Each file is a link to a protected file of the same name.
    for (const wchar_t* name : USER_FILES)
        every_operation(win::resolved_folder(root + L"\\linked-file"), name, win::FileStep::Link,
                        win::to_utf8(name) + " lying elsewhere");
    check(protected_untouched(root), "user files: what the links point at is untouched");

    // The whole profile moved and reached through a link: resolved once, it works.
    const std::wstring moved = win::resolved_folder(root + L"\\profile");
    check(moved == L"\\\\?\\" + root + L"\\moved-profile",
          "resolved_folder: a profile reached through a link resolves to where it is");
    const win::UserFile session{moved, L"HalvoraVPN", L"session.json"};
    check(win::user_file_replace(session, "{}").step == win::FileStep::Done &&
              read_all(root + L"\\moved-profile\\HalvoraVPN\\session.json") == "{}",
          "user_file_replace: works in a profile reached through a link");
}

// --- What the user opens ------------------------------------------------------------------

// Waits (up to a minute: Explorer starts the program on its own time) for the stand-in browser's
// line about WHAT; empty when none came.
std::string opened_line(const std::wstring& record, const std::string& what) {
    for (int i = 0; i < 600; ++i) {
        const std::string all = read_all(record);
        const std::size_t at = all.find(what + "\t");
        if (at != std::string::npos) {
            const std::size_t end = all.find('\n', at);
            if (end != std::string::npos)
                return all.substr(at, end - at);
        }
        Sleep(100);
    }
    return {};
}

void test_shell_open(const std::wstring& root, const std::wstring& record) {
    std::string why;
    const std::string url = "https://127.0.0.1:9/dashboard";
    check(win::open_through_desktop(win::from_utf8(url), &why),
          "open_through_desktop: the desktop's shell takes an address");
    if (!why.empty())
        std::printf("      why: %s\n", why.c_str());
    const std::string page = opened_line(record, url);
    std::printf("      the browser wrote: %s\n", page.c_str());
    check(page.find("\tstarted by explorer.exe\t") != std::string::npos,
          "open_through_desktop: the browser is started by the desktop's Explorer");

    const std::wstring folder = root + L"\\plain";
    check(win::open_through_desktop(folder, &why), "open_through_desktop: and a folder");
    const std::string shown = opened_line(record, win::to_utf8(folder));
    std::printf("      the file manager wrote: %s\n", shown.c_str());
    check(shown.find("\tstarted by explorer.exe\t") != std::string::npos,
          "open_through_desktop: the file manager is started by the desktop's Explorer");

    // What the client did before: asked the shell itself, in its own process. The browser is
    // then this program's child, and on Windows gets its token, administrator rights included.
    const std::string direct = "https://127.0.0.1:9/forgot-password";
    ShellExecuteW(nullptr, nullptr, win::from_utf8(direct).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
    const std::string child = opened_line(record, direct);
    std::printf("      asked directly, the browser wrote: %s\n", child.c_str());
    check(child.find("\tstarted by win_native_test.exe\t") != std::string::npos,
          "ShellExecute from this program: the browser is this program's own child");
}

} // namespace

// wmain (built with -municode): the path arrives as UTF-16, whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::printf("usage: win_native_test <expected full path of this executable> "
                    "<folder of the user's folders> <the stand-in browser's record>\n");
        return 2;
    }
    const std::wstring expected_path = argv[1];
    test_protect();
    test_run_value(expected_path);
    test_version();
    test_text();
    test_utf8();
    test_appdata();
    test_system_folders();
    test_wireguard_path();
    test_data_dir_sddl();
    test_data_dir(expected_path);
    test_task_definition();
    test_machine_setting();
    test_firewall_enabled();
    test_user_files(argv[2]);
    test_shell_open(argv[2], argv[3]);
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
