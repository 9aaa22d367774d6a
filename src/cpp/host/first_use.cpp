#include "host/first_use.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kx::host {

namespace {

// How many forks lie between the process that loaded the extension and this
// one. A child has only the thread that forked: a build recorded with an
// earlier count ran in a thread the child does not have.
std::atomic<std::uint64_t> g_first_use_forks{0};

#if !defined(_WIN32)
void count_first_use_fork() noexcept { g_first_use_forks.fetch_add(1, std::memory_order_relaxed); }
[[maybe_unused]] const int g_first_use_fork_handler = pthread_atfork(nullptr, nullptr, &count_first_use_fork);
#endif

std::uint64_t first_use_forks() { return g_first_use_forks.load(std::memory_order_relaxed); }

// The pauses of a thread that waits for another's build: short at first (a
// build takes milliseconds), never long enough to make an interrupt wait.
constexpr auto kFirstPause = std::chrono::microseconds(20);
constexpr auto kLongestPause = std::chrono::milliseconds(1);

// Waits a little without the interpreter lock, then takes an interrupt that
// arrived meanwhile. The lock is taken back in this function's own frame (no
// destructor of a scope object does it), so a thread that Python ends as it
// asks for the lock during finalization unwinds from here as from any call.
void pause_for_first_use(std::chrono::microseconds pause) {
    PyThreadState* saved = PyEval_SaveThread();
    std::this_thread::sleep_for(pause);
    PyEval_RestoreThread(saved);
    run_signal_handlers();
}

}  // namespace

void* FirstUse::get(void* (*build)(void*), void* context) {
    const unsigned long me = PyThread_get_thread_ident();
    std::chrono::microseconds pause = kFirstPause;
    for (;;) {
        if (void* p = built()) return p;
        if (!building_ || builder_forks_ != first_use_forks()) break;
        if (builder_ == me) raise_assertion_error(diag_text<Diag::used_while_built>(what_));
        pause_for_first_use(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
    }
    const std::uint64_t forks = first_use_forks();
    building_ = true;
    builder_ = me;
    builder_forks_ = forks;
    // Only the build this thread began is ended here: in a child forked during
    // the build, another thread may have begun one of its own since.
    auto end_build = [&] {
        if (building_ && builder_ == me && builder_forks_ == forks) building_ = false;
    };
    void* made = nullptr;
    try {
        made = build(context);
    } catch (...) {
        end_build();
        throw;
    }
    end_build();
    // Two builds end only across a fork (see above); the first one kept stays.
    if (void* p = built()) return p;
    built_.store(made, std::memory_order_release);
    return made;
}

}  // namespace kx::host
