// Preloaded into the ThreadSanitizer test runs only (LD_PRELOAD); never part of the product.
//
// Qt starts every child process with clone(CLONE_VM | CLONE_VFORK): until it execs, the child
// runs Qt's set-up code (signal, dup2, close, chdir) inside the parent's memory, on the parent
// thread's thread-local state, while the parent's other threads go on. ThreadSanitizer turns
// vfork() into fork() for exactly this reason, but it cannot see a raw clone(), and its
// interceptors running in the child then disturb its own bookkeeping in the parent. The sweep,
// which starts many pings from many threads at once, met the runtime's internal CHECK on its
// thread-registry lock in most runs.
//
// This clone() gives such a child its own copy of the memory instead, as fork() would. The
// child still runs the same function on the same stack and still hands back a pidfd, so Qt
// sees no difference; only the parent no longer waits for the exec, which Qt does not rely on
// (it learns of a failed exec through its own pipe).
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    va_list rest;
    va_start(rest, arg);
    auto* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* child_tid = va_arg(rest, pid_t*);
    va_end(rest);

    using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto real_clone = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));

    constexpr int shared_memory = CLONE_VM | CLONE_VFORK;
    if ((flags & shared_memory) == shared_memory) {
        flags &= ~shared_memory;
    }
    return real_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
