// What every simulated Windows tool shares: text helpers, whole files read and replaced at once,
// and the files in $HALVORA_SIM_DIR that every tool honours (the journal, no_admin, fail, hang,
// language). Plain C++ without POSIX calls, so that it builds with a MinGW cross compiler for
// Windows as well.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvora::sim {

using Args = std::vector<std::string>;

// The ASCII blanks (Go's strings.TrimSpace for the text a configuration holds).
inline constexpr const char* ASCII_BLANKS = " \t\r\n\f\v";

std::string lower(std::string s);
// S without the BLANKS at either end.
std::string trimmed(const std::string& s, const char* blanks = ASCII_BLANKS);
// TEXT (UTF-8) with spaces after it up to WIDTH characters, as a console's columns count them.
std::string padded(const std::string& text, std::size_t width);
// ARGS from index FROM on, one space between them.
std::string joined(const Args& args, std::size_t from = 0);

// TEXT (UTF-8) to standard output: as it is here, and in the console's OEM code page on Windows,
// as the system's own sc.exe, netsh.exe and schtasks.exe write it.
void out(const std::string& text);
void err(const std::string& text); // to standard error, as it is

// The whole file at PATH. False when it cannot be opened or read.
bool read_all(const std::filesystem::path& path, std::string* bytes);
// Writes a temporary file beside PATH and renames it over PATH: a reader sees the old file or the
// new one, whole. False (and no temporary file left) when that fails.
bool write_all(const std::filesystem::path& path, const std::string& bytes);

// Appends ARGV as one JSON array line to DIR/journal.jsonl, in one write, so that concurrent runs
// do not interleave.
void journal(const std::filesystem::path& dir, const Args& argv);
// Whether DIR/no_admin exists: changes then fail as without administrator rights.
bool no_admin(const std::filesystem::path& dir);
// Whether a line of DIR/fail ("program arg arg…") is ARGV or the beginning of it, whole words.
bool forced_failure(const std::filesystem::path& dir, const Args& argv);
// The same for DIR/hang: such a run never answers.
bool forced_hang(const std::filesystem::path& dir, const Args& argv);

// The language of the simulated Windows, as DIR/language names it: "de" or "fr", and "en" when
// the file is missing or names another one.
std::string read_language(const std::filesystem::path& dir);
// The language begin_run read for this run ("en" before it).
const std::string& language();
// Of the same text in English, German and French, the one in this run's language.
std::string in_language(const std::string& en, const std::string& de, const std::string& fr);

// What every simulated tool does first: takes its state directory from HALVORA_SIM_DIR (creating
// it), reads the system's language, journals the run (PROGRAM, then ARGS), then hangs it when the
// hang file names it and fails it when the fail file names it. A hung run sleeps until it is
// killed, but no longer than HANG_LIMIT_S, so that a run nobody kills is not left behind for
// ever. The exit status when the run ends there (2 without a usable directory, 1 for a forced
// failure or after the hang), nothing when the tool goes on with *STATE_DIR set.
std::optional<int> begin_run(const std::string& program, const Args& args,
                             std::filesystem::path* state_dir);
inline constexpr int HANG_LIMIT_S = 600;

} // namespace halvora::sim
