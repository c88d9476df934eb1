// The Windows platform in plain Win32 and standard C++, with no Qt, so that it can be built and
// tested with a MinGW cross compiler alone. platform_win.cpp is the thin Qt adapter on top.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace halvora::win {

inline const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline const wchar_t* const RUN_VALUE = L"HalvoraVPN";
// Every user's start-with-Windows task is named this, then the user's SID.
inline const wchar_t* const AUTOSTART_TASK_PREFIX = L"HalvoraVPN-";
// The machine's settings for the client (under HKEY_LOCAL_MACHINE): only administrators can
// write there, unlike the environment or HKEY_CURRENT_USER, which any program of the user can.
inline const wchar_t* const SETTINGS_KEY = L"SOFTWARE\\Halvora VPN";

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

// --- The machine's settings and its firewall -------------------------------------------------

// The string value NAME of SETTINGS_KEY under HKEY_LOCAL_MACHINE, in the registry's 64-bit view
// (the same key whatever the bitness of the program that wrote it). A REG_EXPAND_SZ value is
// given as written and never expanded: expanding would take %VARIABLES% from the environment,
// which the user's programs control. The text ends at its first null. Nothing when the key or
// the value is missing, or the value is of another type.
std::optional<std::wstring> machine_setting(const std::wstring& name);

// Whether the Windows Firewall filters on each profile, in the order domain, private, public, as
// INetFwPolicy2 answers (no words of the system's language involved). Nothing when any call
// fails: no firewall object, or one that does not implement the question (Wine's).
std::optional<std::array<bool, 3>> firewall_enabled();

// --- The protected data folder ---------------------------------------------------------------

// Owner and group SYSTEM; SYSTEM and Administrators may do anything, in the folder and in
// everything made in it; nothing is inherited from above (the same access list WireGuard gives
// its own data folder).
inline const wchar_t* const DATA_DIR_SDDL = L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Makes DIR (a full path whose parent exists) the protected data folder: creates it with
// DATA_DIR_SDDL when missing, opens it without following links, refuses a file, a link or a
// folder whose final path is not DIR, and sets the owner, group and protected access list again,
// passing the list on to the files and folders already inside.
// Setting SYSTEM as the owner needs the restore privilege, which is enabled for the process on
// the way. False with the reason in *why on failure.
bool secure_data_dir(const std::wstring& dir, std::string* why);

// Deletes everything in DIR whose name is not in KEEP (compared ignoring case): files, links
// (never followed) and folders with all they hold. True when nothing else is left.
bool remove_other_entries(const std::wstring& dir, const std::vector<std::wstring>& keep);

// Owner, group and access list of a file or folder as SDDL; empty when it cannot be read.
std::wstring security_sddl(const std::wstring& path);

// Where an open file or folder really is, every link resolved ("\\?\C:\…", as
// GetFinalPathNameByHandle gives it); empty when the system cannot say.
std::wstring final_path_of(void* handle);

// A long, full form of PATH (no 8.3 short names, no "." or ".."), or PATH itself when the
// system cannot say.
std::wstring long_full_path(const std::wstring& path);

// --- Start with Windows: a scheduled task ------------------------------------------------------

// The running user's SID ("S-1-5-21-…") and account name ("DOMAIN\user"); empty when they
// cannot be read.
std::wstring current_user_sid();
std::wstring current_user_account();

// The task's name: task names are machine-wide, so it holds the user's SID.
std::wstring autostart_task_name(const std::wstring& sid);

// The task's definition for schtasks /create /xml: at this user's log-on, with their interactive
// token and the highest run level, it starts EXE (quoted); on battery too, without a time limit,
// never a second instance, at normal priority.
std::wstring autostart_task_xml(const std::wstring& sid, const std::wstring& exe);

// The UserId of the first Principal in a task's XML (as schtasks /query /xml prints it), with
// XML's character references resolved; empty when there is none.
std::wstring task_principal_user(const std::wstring& xml);

// TEXT as a file of UTF-16 little-endian with its byte order mark, the form schtasks reads.
std::string utf16le_file(const std::wstring& text);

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
