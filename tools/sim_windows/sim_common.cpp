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
    std::fwrite(text.data(), 1, text.size(), stdout);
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
    std::string all;
    if (!read_all(dir / "fail", &all))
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

    Args full{program};
    full.insert(full.end(), args.begin(), args.end());
    journal(*state_dir, full);
    if (forced_failure(*state_dir, full)) {
        err(program + " (simulated): failure requested by the test\n");
        return 1;
    }
    return std::nullopt;
}

} // namespace halvora::sim
