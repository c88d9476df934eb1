// The user's folder on Windows in plain Win32, with no Qt (platform/user_files.h says the rule;
// platform_win.cpp adapts it). Every file is opened with FILE_FLAG_OPEN_REPARSE_POINT, checked
// (no reparse point, one name, its final path where it should be) and then acted on through that
// handle: read, written, renamed or deleted with SetFileInformationByHandle.
#pragma once

#include <string>

namespace halvora::win {

enum class FileStep { Done, Missing, Link, Failed };

struct FileOutcome {
    FileStep step = FileStep::Failed;
    std::string why;   // UTF-8; Link and Failed: what was found, naming the path
    std::string bytes; // user_file_read: the contents
    long long size = -1;
};

// DIR's final path with every link followed, as GetFinalPathNameByHandle gives it
// ("\\?\D:\Users\…"); empty when DIR cannot be opened.
std::wstring resolved_folder(const std::wstring& dir);

// Where a file is: the folder FOLDER_NAME inside BASE, the final path that resolved_folder gave
// for the user's folder, and the file NAME in it. FOLDER_NAME is opened without following a link,
// must be a folder and not a reparse point, and its final path must be BASE\FOLDER_NAME; while an
// operation runs it is held open without FILE_SHARE_DELETE, so it cannot be renamed or deleted
// under it.
struct UserFile {
    std::wstring base;
    std::wstring folder_name;
    std::wstring name;
};

FileOutcome user_file_read(const UserFile& file);
FileOutcome user_file_size(const UserFile& file);
FileOutcome user_file_append(const UserFile& file, const std::string& bytes);
FileOutcome user_file_replace(const UserFile& file, const std::string& bytes);
FileOutcome user_file_remove(const UserFile& file);
FileOutcome user_file_rename(const UserFile& file, const std::wstring& new_name);

} // namespace halvora::win
