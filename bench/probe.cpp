// Times a program from outside, as a user would see it.
//
//   bench_probe startup -- PROGRAM [ARGS...]
//       Milliseconds from fork to the first expose event of a window. The child runs with the
//       xcb platform's event logging on (QT_LOGGING_RULES=qt.qpa.events.debug=true), so Qt
//       itself prints "XCB_EXPOSE" on stderr when the X server first asks the window to paint;
//       nothing in the measured program knows it is measured. Then the child gets SIGTERM.
//   bench_probe quit SECONDS -- PROGRAM [ARGS...]
//       Starts the program, lets it settle for SECONDS, sends SIGTERM and prints the
//       milliseconds until the process has ended (reaped).
//
// Prints one number on stdout; 1 and a message on stderr when the program misbehaves.
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t spawn(char** argv, int stderr_fd) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(stderr_fd >= 0 ? stderr_fd : null_fd, STDERR_FILENO);
        ::execvp(argv[0], argv);
        std::_Exit(127);
    }
    return pid;
}

// Waits for the child at most timeout_ms; true when it has ended.
bool reap(pid_t pid, int timeout_ms) {
    const auto start = Clock::now();
    while (ms_since(start) < timeout_ms) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void end_child(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!reap(pid, 5000)) {
        ::kill(pid, SIGKILL);
        reap(pid, 5000);
    }
}

int startup(char** argv) {
    ::setenv("QT_LOGGING_RULES", "qt.qpa.events.debug=true", 1);
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    std::string seen;
    double found = -1;
    char buf[65536];
    while (ms_since(start) < 30000) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find("XCB_EXPOSE") != std::string::npos) {
            found = ms_since(start);
            break;
        }
        if (seen.size() > 4096)
            seen.erase(0, seen.size() - 64);
    }
    // Keep the pipe drained while the child ends, so its logging never blocks it.
    std::thread drain([fd = fds[0]] {
        char sink[65536];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
    });
    end_child(pid);
    drain.join();
    ::close(fds[0]);
    if (found < 0) {
        std::fprintf(stderr, "bench_probe: no window was exposed within 30 s\n");
        return 1;
    }
    std::printf("%.1f\n", found);
    return 0;
}

int quit(double settle_s, char** argv) {
    const pid_t pid = spawn(argv, -1);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "bench_probe: the program ended before it was asked to\n");
        return 1;
    }
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    if (!reap(pid, 30000)) {
        ::kill(pid, SIGKILL);
        reap(pid, 5000);
        std::fprintf(stderr, "bench_probe: the program did not end within 30 s of SIGTERM\n");
        return 1;
    }
    std::printf("%.1f\n", ms_since(start));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int sep = 1;
    while (sep < argc && std::strcmp(argv[sep], "--") != 0)
        ++sep;
    if (argc < 3 || sep + 1 >= argc) {
        std::fprintf(stderr, "usage: bench_probe startup|quit SECONDS -- PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "startup")
        return startup(argv + sep + 1);
    if (mode == "quit" && sep == 3)
        return quit(std::atof(argv[2]), argv + sep + 1);
    std::fprintf(stderr, "bench_probe: unknown mode %s\n", argv[1]);
    return 2;
}
