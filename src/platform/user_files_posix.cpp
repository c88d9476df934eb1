// The user's folder here: lstat and O_NOFOLLOW, every call relative to a folder descriptor that
// was checked (openat, renameat, unlinkat), and the folder's real place read back from /proc.
#include "platform/user_files.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvora::platform {

namespace {

class Fd final {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (_fd >= 0)
                ::close(_fd);
            _fd = other._fd;
            other._fd = -1;
        }
        return *this;
    }
    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd;
};

UserFileResult result(UserFileResult::Kind kind, const QString& why = {}) {
    UserFileResult r;
    r.kind = kind;
    r.why = why;
    return r;
}

UserFileResult failed(const QString& path, const char* what, int err) {
    return result(UserFileResult::Failed,
                  QStringLiteral("%1: %2 (%3)")
                      .arg(path, QLatin1String(what), QString::fromLocal8Bit(std::strerror(err))));
}

UserFileResult link(const QString& path, const QString& what) {
    return result(UserFileResult::Link, path + QStringLiteral(" ") + what);
}

// The user's folder as resolved the first time it was used, by the path it was given as.
// Guarded by bases_lock.
QMutex bases_lock;
QHash<QString, QByteArray> resolved_bases;

QByteArray resolved_base(const QString& base) {
    QMutexLocker guard(&bases_lock);
    if (const auto found = resolved_bases.constFind(base); found != resolved_bases.cend())
        return *found;
    char* real = ::realpath(QFile::encodeName(base).constData(), nullptr);
    if (!real)
        return {}; // not kept: a folder that appears later is resolved then
    const QByteArray resolved(real);
    std::free(real);
    resolved_bases.insert(base, resolved);
    return resolved;
}

// Where a descriptor really is.
QByteArray real_place(int fd) {
    char buf[PATH_MAX + 1];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), buf, PATH_MAX);
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

// The folder of PATH, checked: *name is the file's name in it.
struct Opened {
    UserFileResult problem; // Done when dir is usable
    Fd dir;
    QByteArray name;
};

Opened open_checked_folder(const QString& path) {
    Opened o;
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    o.name = QFile::encodeName(file.fileName());
    const QByteArray folder_name = QFile::encodeName(folder.fileName());
    if (o.name.isEmpty() || folder_name.isEmpty()) {
        o.problem =
            result(UserFileResult::Failed, path + QStringLiteral(": not a file in a folder"));
        return o;
    }
    const QByteArray base = resolved_base(folder.absolutePath());
    if (base.isEmpty()) {
        o.problem = failed(folder.absolutePath(), "the user's folder cannot be found", errno);
        return o;
    }
    const Fd base_fd(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd.valid()) {
        o.problem = failed(folder.absolutePath(), "the user's folder cannot be opened", errno);
        return o;
    }
    struct stat st {};
    if (::fstatat(base_fd.get(), folder_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        o.problem = errno == ENOENT ? result(UserFileResult::Missing)
                                    : failed(folder.filePath(), "cannot be examined", errno);
        return o;
    }
    if (S_ISLNK(st.st_mode)) {
        o.problem = link(folder.filePath(), QStringLiteral("is a link"));
        return o;
    }
    if (!S_ISDIR(st.st_mode)) {
        o.problem =
            result(UserFileResult::Failed, folder.filePath() + QStringLiteral(" is not a folder"));
        return o;
    }
    o.dir = Fd(::openat(base_fd.get(), folder_name.constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!o.dir.valid()) {
        o.problem = errno == ELOOP ? link(folder.filePath(), QStringLiteral("is a link"))
                                   : failed(folder.filePath(), "cannot be opened", errno);
        return o;
    }
    // The user's folder itself may have become a link since it was resolved: what was opened
    // must still be there.
    const QByteArray place = real_place(o.dir.get());
    if (place != base + '/' + folder_name) {
        o.problem =
            link(folder.filePath(), QStringLiteral("is really at ") + QFile::decodeName(place));
        o.dir = Fd();
        return o;
    }
    o.problem = result(UserFileResult::Done);
    return o;
}

// What is at NAME, not following a link.
UserFileResult examine(const Opened& o, const QString& path, const QByteArray& name,
                       struct stat* st) {
    if (::fstatat(o.dir.get(), name.constData(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? result(UserFileResult::Missing)
                               : failed(path, "cannot be examined", errno);
    return result(UserFileResult::Done);
}

UserFileResult plain_file(const QString& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return link(path, QStringLiteral("is a link"));
    if (!S_ISREG(st.st_mode))
        return result(UserFileResult::Failed, path + QStringLiteral(" is not a plain file"));
    if (st.st_nlink > 1)
        return link(path, QStringLiteral("has another name (a hard link)"));
    return result(UserFileResult::Done);
}

// Whether NAME may be replaced: nothing there, or a plain file with one name (Done).
UserFileResult replaceable(const Opened& o, const QString& path, const QByteArray& name) {
    struct stat st {};
    const UserFileResult there = examine(o, path, name, &st);
    if (there.kind == UserFileResult::Missing)
        return result(UserFileResult::Done);
    return there.done() ? plain_file(path, st) : there;
}

// Opens NAME in the checked folder without following a link, and checks what was opened.
UserFileResult open_file(const Opened& o, const QString& path, int flags, Fd* fd) {
    // O_NONBLOCK: a FIFO put in the file's place must not hold the caller; it is refused below.
    *fd = Fd(::openat(o.dir.get(), o.name.constData(),
                      flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd->valid()) {
        if (errno == ENOENT)
            return result(UserFileResult::Missing);
        if (errno == ELOOP)
            return link(path, QStringLiteral("is a link"));
        return failed(path, "cannot be opened", errno);
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return failed(path, "cannot be examined", errno);
    return plain_file(path, st);
}

bool write_all(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

UserFileResult user_file_read(const QString& path) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    Fd fd;
    if (UserFileResult r = open_file(o, path, O_RDONLY, &fd); !r.done())
        return r;
    UserFileResult r = result(UserFileResult::Done);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(path, "cannot be read", errno);
        if (n == 0)
            return r;
        r.bytes.append(buf, qsizetype(n));
    }
}

UserFileResult user_file_size(const QString& path) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    struct stat st {};
    if (UserFileResult r = examine(o, path, o.name, &st); !r.done())
        return r;
    UserFileResult r = plain_file(path, st);
    if (r.done())
        r.size = qint64(st.st_size);
    return r;
}

UserFileResult user_file_append(const QString& path, const QByteArray& bytes) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    Fd fd;
    if (UserFileResult r = open_file(o, path, O_WRONLY | O_APPEND | O_CREAT, &fd); !r.done())
        return r;
    if (!write_all(fd.get(), bytes))
        return failed(path, "cannot be written", errno);
    return result(UserFileResult::Done);
}

UserFileResult user_file_replace(const QString& path, const QByteArray& bytes) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    if (UserFileResult there = replaceable(o, path, o.name); !there.done())
        return there;
    // A new name that nothing else has: O_EXCL with O_NOFOLLOW never opens what is already there,
    // a link included.
    QByteArray temp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temp = o.name + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        fd = Fd(::openat(o.dir.get(), temp.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return failed(path, "cannot be written (no temporary file)", errno);
    }
    if (!fd.valid())
        return failed(path, "cannot be written (no temporary file)", EEXIST);
    // Owner-only whatever the umask, before anything is written.
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && write_all(fd.get(), bytes) &&
                         ::fsync(fd.get()) == 0;
    const int write_errno = errno;
    // renameat replaces the name itself: a link put there meanwhile is replaced, never followed.
    if (written && ::renameat(o.dir.get(), temp.constData(), o.dir.get(), o.name.constData()) == 0)
        return result(UserFileResult::Done);
    const int err = written ? errno : write_errno;
    ::unlinkat(o.dir.get(), temp.constData(), 0);
    return failed(path, "cannot be written", err);
}

UserFileResult user_file_remove(const QString& path) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    struct stat st {};
    if (UserFileResult r = examine(o, path, o.name, &st); !r.done())
        return r;
    if (UserFileResult r = plain_file(path, st); !r.done())
        return r;
    // unlinkat removes the name itself: a link put there meanwhile goes, not what it points at.
    if (::unlinkat(o.dir.get(), o.name.constData(), 0) != 0)
        return errno == ENOENT ? result(UserFileResult::Missing)
                               : failed(path, "cannot be deleted", errno);
    return result(UserFileResult::Done);
}

UserFileResult user_file_rename(const QString& path, const QString& new_name) {
    const Opened o = open_checked_folder(path);
    if (!o.problem.done())
        return o.problem;
    const QByteArray to = QFile::encodeName(new_name);
    if (to.isEmpty() || to.contains('/') || to == "." || to == "..")
        return result(UserFileResult::Failed, new_name + QStringLiteral(": not a file name"));
    struct stat st {};
    if (UserFileResult r = examine(o, path, o.name, &st); !r.done())
        return r;
    if (UserFileResult r = plain_file(path, st); !r.done())
        return r;
    const QString target = QFileInfo(path).absolutePath() + QLatin1Char('/') + new_name;
    if (UserFileResult there = replaceable(o, target, to); !there.done())
        return there;
    if (::renameat(o.dir.get(), o.name.constData(), o.dir.get(), to.constData()) != 0)
        return errno == ENOENT ? result(UserFileResult::Missing)
                               : failed(path, "cannot be renamed", errno);
    return result(UserFileResult::Done);
}

} // namespace halvora::platform
