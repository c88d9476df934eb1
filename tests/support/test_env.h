// Per-test surroundings: a fresh temporary directory as APPDATA and the XDG directories, the
// project's simulators first on PATH, and small file helpers. Every test function makes its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace halvora::test {

class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    QString root() const { return _dir.path(); }
    QString appdata() const;    // $APPDATA
    QString config_dir() const; // $APPDATA/HalvoraVPN
    QString path(const QString& relative) const { return _dir.filePath(relative); }

    // The environment for a child process of the test (the app itself, a simulator).
    QProcessEnvironment process_environment() const;

private:
    void guard_network();

    struct SavedVariable {
        const char* name;
        QByteArray value;
        bool was_set;
    };
    QTemporaryDir _dir;
    QByteArray _saved_path;
    QList<SavedVariable> _saved_guards;
};

QByteArray read_file(const QString& path);
bool write_file(const QString& path, const QByteArray& bytes);

// Where the build put the app and the simulators.
QString app_executable();
QString tools_bin_dir();
QString source_dir();

} // namespace halvora::test
