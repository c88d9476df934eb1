// The user's folder on Windows; see user_files.h.
#include "platform/win/user_files.h"

#include "platform/win/win_native.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace halvora::win {

namespace {

class Handle final {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : _h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : _h(other._h) { other._h = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            _h = other._h;
            other._h = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    HANDLE get() const { return _h; }
    bool valid() const { return _h != INVALID_HANDLE_VALUE && _h != nullptr; }
    void reset() {
        if (valid())
            CloseHandle(_h);
        _h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE _h;
};

FileOutcome outcome(FileStep step, const std::string& why = {}) {
    FileOutcome o;
    o.step = step;
    o.why = why;
    return o;
}

FileOutcome failed(const std::wstring& path, const char* what, DWORD code) {
    return outcome(FileStep::Failed,
                   to_utf8(path) + ": " + what + " (error " + std::to_string(code) + ")");
}

FileOutcome link(const std::wstring& path, const std::string& what) {
    return outcome(FileStep::Link, to_utf8(path) + " " + what);
}

bool missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool same_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The checked folder: held open until the operation is over.
struct Folder {
    FileOutcome problem; // Done when dir is usable
    Handle dir;
    std::wstring place; // its final path
};

Folder open_checked_folder(const UserFile& file) {
    Folder f;
    const std::wstring path = file.base + L"\\" + file.folder_name;
    // Without FILE_SHARE_DELETE: nobody renames or deletes it (nor, NTFS being what it is, a
    // folder above it) while the handle is held. Sharing counts only for a handle with data
    // access, hence FILE_LIST_DIRECTORY. Writing inside it stays possible, our own renames
    // included.
    f.dir =
        Handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f.dir.valid()) {
        const DWORD code = GetLastError();
        f.problem = missing(code) ? outcome(FileStep::Missing)
                                  : failed(path, "the folder cannot be opened", code);
        return f;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(f.dir.get(), &info)) {
        f.problem = failed(path, "the folder cannot be examined", GetLastError());
        return f;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        f.problem = link(path, "is a link (a reparse point)");
        return f;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        f.problem = outcome(FileStep::Failed, to_utf8(path) + " is not a folder");
        return f;
    }
    // A link above it (the user's folder made a junction since it was resolved) moves it.
    f.place = final_path_of(f.dir.get());
    if (!same_ignoring_case(f.place, path)) {
        f.problem = link(path, "is really at " + to_utf8(f.place));
        return f;
    }
    f.problem = outcome(FileStep::Done);
    return f;
}

// What an open handle is: Done for a plain file with one name at PATH itself.
FileOutcome check_file(HANDLE h, const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    if (!GetFileInformationByHandle(h, info))
        return failed(path, "cannot be examined", GetLastError());
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return link(path, "is a link (a reparse point)");
    if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return outcome(FileStep::Failed, to_utf8(path) + " is a folder");
    if (info->nNumberOfLinks > 1)
        return link(path, "has another name (a hard link)");
    const std::wstring place = final_path_of(h);
    if (!same_ignoring_case(place, path))
        return link(path, "is really at " + to_utf8(place));
    return outcome(FileStep::Done);
}

// Opens NAME in the checked folder without following a link and checks it.
FileOutcome open_file(const Folder& f, const std::wstring& name, DWORD access, DWORD disposition,
                      Handle* h, BY_HANDLE_FILE_INFORMATION* info) {
    const std::wstring path = f.place + L"\\" + name;
    *h = Handle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!h->valid()) {
        const DWORD code = GetLastError();
        return missing(code) ? outcome(FileStep::Missing) : failed(path, "cannot be opened", code);
    }
    return check_file(h->get(), path, info);
}

// Whether NAME may be replaced: nothing there, or a plain file with one name that lies where
// its path says (Done); a link (Link); a folder or anything that cannot be examined (Failed).
FileOutcome replaceable(const Folder& f, const std::wstring& name) {
    const std::wstring path = f.place + L"\\" + name;
    const Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        const DWORD code = GetLastError();
        return missing(code) ? outcome(FileStep::Done) : failed(path, "cannot be opened", code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return check_file(h.get(), path, &info);
}

// Renames what H is to TARGET (a full path in the checked folder), replacing a file there. The
// rename replaces the name itself: a link put there meanwhile goes, never what it points at.
bool rename_handle(HANDLE h, const std::wstring& target) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.c_str(), name_bytes); // the buffer's zeros end it
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != 0;
}

bool delete_handle(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info)) != 0;
}

bool write_all(HANDLE h, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// A name for a temporary file that nothing else uses; CREATE_NEW refuses one that exists.
std::wstring temp_name(const std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    const unsigned long long stamp =
        GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    return name + L"." + std::to_wstring(stamp) + L"-" + std::to_wstring(counter.fetch_add(1)) +
           L".tmp";
}

} // namespace

std::wstring resolved_folder(const std::wstring& dir) {
    const Handle h(CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() ? final_path_of(h.get()) : std::wstring();
}

FileOutcome user_file_read(const UserFile& file) {
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info{};
    FileOutcome o = open_file(f, file.name, GENERIC_READ, OPEN_EXISTING, &h, &info);
    if (o.step != FileStep::Done)
        return o;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr))
            return failed(f.place + L"\\" + file.name, "cannot be read", GetLastError());
        if (got == 0)
            return o;
        o.bytes.append(buf, got);
    }
}

FileOutcome user_file_size(const UserFile& file) {
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info{};
    FileOutcome o = open_file(f, file.name, 0, OPEN_EXISTING, &h, &info);
    if (o.step == FileStep::Done)
        o.size = static_cast<long long>(
            (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return o;
}

FileOutcome user_file_append(const UserFile& file, const std::string& bytes) {
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    FileOutcome o = open_file(f, file.name, FILE_APPEND_DATA, OPEN_ALWAYS, &h, &info);
    if (o.step != FileStep::Done)
        return o;
    if (!write_all(h.get(), bytes))
        return failed(f.place + L"\\" + file.name, "cannot be written", GetLastError());
    return o;
}

FileOutcome user_file_replace(const UserFile& file, const std::string& bytes) {
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    if (const FileOutcome there = replaceable(f, file.name); there.step != FileStep::Done)
        return there;
    const std::wstring target = f.place + L"\\" + file.name;
    // A new name that nothing else has: CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT never opens
    // what is already there, a link included.
    Handle h;
    std::wstring temp;
    for (int attempt = 0; attempt < 16 && !h.valid(); ++attempt) {
        temp = f.place + L"\\" + temp_name(file.name);
        h = Handle(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD code = GetLastError();
        if (!h.valid() && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return failed(target, "cannot be written (no temporary file)", code);
    }
    if (!h.valid())
        return failed(target, "cannot be written (no temporary file)", ERROR_FILE_EXISTS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (const FileOutcome o = check_file(h.get(), temp, &info); o.step != FileStep::Done) {
        delete_handle(h.get());
        return o;
    }
    if (!write_all(h.get(), bytes) || !FlushFileBuffers(h.get()) ||
        !rename_handle(h.get(), target)) {
        const DWORD code = GetLastError();
        delete_handle(h.get());
        return failed(target, "cannot be written", code);
    }
    return outcome(FileStep::Done);
}

FileOutcome user_file_remove(const UserFile& file) {
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info{};
    const FileOutcome o = open_file(f, file.name, DELETE, OPEN_EXISTING, &h, &info);
    if (o.step != FileStep::Done)
        return o;
    if (!delete_handle(h.get()))
        return failed(f.place + L"\\" + file.name, "cannot be deleted", GetLastError());
    return o;
}

FileOutcome user_file_rename(const UserFile& file, const std::wstring& new_name) {
    if (new_name.empty() || new_name.find_first_of(L"\\/:") != std::wstring::npos ||
        new_name == L"." || new_name == L"..")
        return outcome(FileStep::Failed, to_utf8(new_name) + ": not a file name");
    const Folder f = open_checked_folder(file);
    if (f.problem.step != FileStep::Done)
        return f.problem;
    Handle h;
    BY_HANDLE_FILE_INFORMATION info{};
    const FileOutcome o = open_file(f, file.name, DELETE, OPEN_EXISTING, &h, &info);
    if (o.step != FileStep::Done)
        return o;
    if (const FileOutcome there = replaceable(f, new_name); there.step != FileStep::Done)
        return there;
    if (!rename_handle(h.get(), f.place + L"\\" + new_name))
        return failed(f.place + L"\\" + file.name, "cannot be renamed", GetLastError());
    return o;
}

} // namespace halvora::win
