#include "sim_common.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace halvora::sim {

namespace fs = std::filesystem;

namespace {

// A name no other run of a simulator picks at the same time.
std::string unique_suffix() {
    static std::mt19937_64 rng(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::to_string(rng());
}

// Whether a line of FILE ("program arg arg…") is ARGV or the beginning of it, whole words.
bool listed(const fs::path& file, const Args& argv) {
    std::string all;
    if (!read_all(file, &all))
        return false;
    const std::string command = joined(argv);
    std::istringstream lines(all);
    for (std::string raw; std::getline(lines, raw);) {
        const std::string line = trimmed(raw);
        if (!line.empty() && (command == line || command.starts_with(line + ' ')))
            return true;
    }
    return false;
}

std::string run_language = "en";

#ifdef _WIN32
// TEXT, UTF-8, in the console's OEM code page (437, 850, …), whose characters a console shows
// and a reader of the output must decode: what Windows' own command line tools write.
std::string oem_text(const std::string& text) {
    if (text.empty())
        return text;
    const int size = static_cast<int>(text.size());
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (wide_size <= 0)
        return text;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
    const int oem_size =
        WideCharToMultiByte(CP_OEMCP, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
    if (oem_size <= 0)
        return text;
    std::string oem(static_cast<std::size_t>(oem_size), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, wide.data(), wide_size, oem.data(), oem_size, nullptr,
                        nullptr);
    return oem;
}
#endif

} // namespace

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s, const char* blanks) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string padded(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) // not a continuation byte
            ++characters;
    return characters < width ? text + std::string(width - characters, ' ') : text;
}

std::string joined(const Args& args, std::size_t from) {
    std::string all;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (i > from)
            all += ' ';
        all += args[i];
    }
    return all;
}

void out(const std::string& text) {
#ifdef _WIN32
    const std::string bytes = oem_text(text);
#else
    const std::string& bytes = text;
#endif
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void err(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool read_all(const fs::path& path, std::string* bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

bool write_all(const fs::path& path, const std::string& bytes) {
    const fs::path tmp = path.string() + ".tmp" + unique_suffix();
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
            !f.flush()) {
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        // Where renaming does not replace an existing file, remove it first.
        fs::remove(path, ec);
        fs::rename(tmp, path, ec);
    }
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

void journal(const fs::path& dir, const Args& argv) {
    using Json = nlohmann::json;
    const std::string line = Json(argv).dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    std::ofstream f(dir / "journal.jsonl", std::ios::binary | std::ios::app);
    f.write(line.data(), static_cast<std::streamsize>(line.size()));
}

bool no_admin(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "no_admin", ec);
}

bool forced_failure(const fs::path& dir, const Args& argv) {
    return listed(dir / "fail", argv);
}

bool forced_hang(const fs::path& dir, const Args& argv) {
    return listed(dir / "hang", argv);
}

std::string read_language(const fs::path& dir) {
    std::string text;
    if (!read_all(dir / "language", &text))
        return "en";
    const std::string code = lower(trimmed(text));
    return code == "de" || code == "fr" ? code : "en";
}

const std::string& language() {
    return run_language;
}

std::string in_language(const std::string& en, const std::string& de, const std::string& fr) {
    return run_language == "de" ? de : run_language == "fr" ? fr : en;
}

std::optional<int> begin_run(const std::string& program, const Args& args, fs::path* state_dir) {
    const char* dir = std::getenv("HALVORA_SIM_DIR");
    if (dir == nullptr || *dir == '\0') {
        err(program + " (simulated): HALVORA_SIM_DIR is not set; it must name the directory "
                      "that holds the simulated system's state.\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        err(program + " (simulated): cannot create " + dir + "\n");
        return 2;
    }
    *state_dir = dir;
    run_language = read_language(*state_dir);

    Args full{program};
    full.insert(full.end(), args.begin(), args.end());
    journal(*state_dir, full);
    if (forced_hang(*state_dir, full)) {
        // Until the test (or the client under test) kills it; one that nobody kills goes by
        // itself at the limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_LIMIT_S);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        err(program + " (simulated): hung as requested by the test, and nobody ended it\n");
        return 1;
    }
    if (forced_failure(*state_dir, full)) {
        err(program + " (simulated): failure requested by the test\n");
        return 1;
    }
    return std::nullopt;
}

} // namespace halvora::sim
