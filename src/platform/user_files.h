// Files in the user's own folder (config_dir(): the log, session.json, known_devices.json), read
// and written by an elevated program. The folder and everything in it belong to the user, and any
// program of theirs can turn the folder, or a file in it, into a link to a place only
// administrators may change: an elevated delete, rename or write by path would then act there.
//
// So every operation here works on PATH, a file directly inside a folder FOLDER whose parent BASE
// is the user's folder (APPDATA): BASE is resolved through its links the first time it is used (at
// start, in the program; a profile moved elsewhere with a junction keeps working), FOLDER is
// opened without following a link and must lie at BASE's resolved place, and the file is opened
// without following a link relative to it. The operation then acts through what was opened
// (handles on Windows, openat/renameat here), never again through the path. A link, a reparse
// point or a file with a second name (a hard link) is never acted on: the operation is skipped and
// said in the result, for the caller to log.
#pragma once

#include <QByteArray>
#include <QString>

namespace halvora::platform {

struct UserFileResult {
    enum Kind {
        Done,    // the operation happened
        Missing, // there was no such file (or no folder); nothing happened
        Link,    // the folder or the file is a link, or lies elsewhere: skipped
        Failed,  // anything else: nothing happened
    };
    Kind kind = Failed;
    QString why;      // Link and Failed: what was found, naming the path, for the log
    QByteArray bytes; // user_file_read: the file's contents
    qint64 size = -1; // user_file_size: the file's size in bytes

    bool done() const { return kind == Done; }
};

// The contents of the file.
UserFileResult user_file_read(const QString& path);

// The file's size, without opening it for reading.
UserFileResult user_file_size(const QString& path);

// Appends BYTES, making the file (readable by others as the platform's default allows) when
// missing.
UserFileResult user_file_append(const QString& path, const QByteArray& bytes);

// Replaces the file with one holding BYTES, readable by its owner only, atomically: a temporary
// file beside it is written, flushed and renamed over it, so a crash leaves the old file or the
// new one whole.
UserFileResult user_file_replace(const QString& path, const QByteArray& bytes);

// Deletes the file (never a folder).
UserFileResult user_file_remove(const QString& path);

// Renames the file to NEW_NAME in the same folder, replacing a file of that name.
UserFileResult user_file_rename(const QString& path, const QString& new_name);

} // namespace halvora::platform
