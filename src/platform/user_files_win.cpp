// The user's folder on Windows: the Qt adapter over win/user_files.h.
#include "platform/user_files.h"

#include "platform/win/user_files.h"
#include "platform/win/win_native.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <optional>
#include <string>

namespace halvora::platform {

namespace {

// The user's folder as resolved the first time it was used, by the path it was given as.
// Guarded by bases_lock.
QMutex bases_lock;
QHash<QString, std::wstring> resolved_bases;

std::wstring resolved_base(const QString& base) {
    QMutexLocker guard(&bases_lock);
    if (const auto found = resolved_bases.constFind(base); found != resolved_bases.cend())
        return *found;
    const std::wstring resolved = win::resolved_folder(base.toStdWString());
    if (!resolved.empty()) // a folder that appears later is resolved then
        resolved_bases.insert(base, resolved);
    return resolved;
}

UserFileResult adapted(const win::FileOutcome& o) {
    UserFileResult r;
    switch (o.step) {
    case win::FileStep::Done:
        r.kind = UserFileResult::Done;
        break;
    case win::FileStep::Missing:
        r.kind = UserFileResult::Missing;
        break;
    case win::FileStep::Link:
        r.kind = UserFileResult::Link;
        break;
    case win::FileStep::Failed:
        r.kind = UserFileResult::Failed;
        break;
    }
    r.why = QString::fromStdString(o.why);
    r.bytes = QByteArray::fromStdString(o.bytes);
    r.size = o.size;
    return r;
}

// PATH as the folder of the user's folder and the file in it; nothing (with *problem) when PATH
// is not a file in a folder, or the user's folder cannot be found.
std::optional<win::UserFile> where(const QString& path, UserFileResult* problem) {
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    const QString base = QDir::toNativeSeparators(folder.absolutePath());
    if (file.fileName().isEmpty() || folder.fileName().isEmpty()) {
        problem->why = path + QStringLiteral(": not a file in a folder");
        return std::nullopt;
    }
    const std::wstring resolved = resolved_base(base);
    if (resolved.empty()) {
        problem->why = base + QStringLiteral(": the user's folder cannot be found");
        return std::nullopt;
    }
    return win::UserFile{resolved, folder.fileName().toStdWString(),
                         file.fileName().toStdWString()};
}

template <typename Op> UserFileResult run(const QString& path, Op op) {
    UserFileResult problem;
    const std::optional<win::UserFile> file = where(path, &problem);
    return file ? adapted(op(*file)) : problem;
}

} // namespace

UserFileResult user_file_read(const QString& path) {
    return run(path, [](const win::UserFile& f) { return win::user_file_read(f); });
}

UserFileResult user_file_size(const QString& path) {
    return run(path, [](const win::UserFile& f) { return win::user_file_size(f); });
}

UserFileResult user_file_append(const QString& path, const QByteArray& bytes) {
    return run(path, [&](const win::UserFile& f) {
        return win::user_file_append(f, bytes.toStdString());
    });
}

UserFileResult user_file_replace(const QString& path, const QByteArray& bytes) {
    return run(path, [&](const win::UserFile& f) {
        return win::user_file_replace(f, bytes.toStdString());
    });
}

UserFileResult user_file_remove(const QString& path) {
    return run(path, [](const win::UserFile& f) { return win::user_file_remove(f); });
}

UserFileResult user_file_rename(const QString& path, const QString& new_name) {
    return run(path, [&](const win::UserFile& f) {
        return win::user_file_rename(f, new_name.toStdWString());
    });
}

} // namespace halvora::platform
