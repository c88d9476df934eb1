// The Windows platform in plain Win32 and standard C++, with no Qt, so that it can be built and
// tested with a MinGW cross compiler alone. platform_win.cpp is the thin Qt adapter on top.
#pragma once

#include <optional>
#include <string>

namespace halvora::win {

inline const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const wchar_t* const RUN_VALUE = L"HalvoraVPN";

// %APPDATA%, or empty when unset or empty.
std::wstring appdata_dir();

// The Windows folder (%SystemRoot%) and the system folder (%SystemRoot%\System32) as Windows
// reports them. Only when it cannot: the SystemRoot variable, else C:\Windows.
std::wstring windows_dir();
std::wstring system_dir();

// The 64-bit Program Files folder as Windows reports it (FOLDERID_ProgramFiles; this program is
// 64-bit, so it is never the x86 one). Only when it cannot: C:\Program Files.
std::wstring program_files_dir();
// Where WireGuard for Windows installs wireguard.exe: WireGuard under program_files_dir().
std::wstring wireguard_exe();

// Full path of the running executable.
std::wstring module_path();

// DPAPI for the current user. std::nullopt when the call fails or the blob is not ours.
std::optional<std::string> protect(const std::string& plain);
std::optional<std::string> unprotect(const std::string& blob);

// The Run key value: present, write (REG_SZ, replacing), delete (a missing value is no error).
bool run_value_present(const wchar_t* value_name = RUN_VALUE);
bool write_run_value(const std::wstring& data, const wchar_t* value_name = RUN_VALUE);
bool delete_run_value(const wchar_t* value_name = RUN_VALUE);

// "major.minor.build" of the running Windows, read from the kernel's own version record.
std::string windows_version();

// Text for a file: every LF becomes CR LF (CRs already there stay), then UTF-16 to the ANSI
// code page.
std::string to_crlf_ansi(const std::wstring& text);

// Ends the running process with the code, without running any DLL's detach routine.
[[noreturn]] void terminate_self(unsigned code);

// UTF-8 <-> UTF-16, and the OEM code page used by console tools.
std::wstring from_utf8(const std::string& s);
std::string to_utf8(const std::wstring& s);
std::wstring from_oem(const std::string& s);

} // namespace halvora::win
