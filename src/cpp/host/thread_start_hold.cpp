#include "host/thread_start_hold.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kx::host {

namespace {

// The hold and the threads in it. It is used after the interpreter has
// finalized, so it is never freed.
struct HeldStarts {
    // Whether the next thread started waits before it takes its state.
    std::atomic<bool> armed{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::duration<double> longest{0.0};
    bool interpreter_ended = false;
    bool watching_the_end = false;
    // Threads between the hold's start and their thread state (or the unwind
    // that ends them instead).
    int entering = 0;
};

HeldStarts& held_starts() {
    static auto* held = new HeldStarts();
    return *held;
}

// Runs as the interpreter has finalized (Py_AtExit): lets each held thread go
// on, and gives those that do a moment to take their state before the
// process ends.
void release_held_starts() {
    HeldStarts& held = held_starts();
    std::unique_lock<std::mutex> lock(held.mutex);
    held.interpreter_ended = true;
    held.changed.notify_all();
    held.changed.wait_for(lock, std::chrono::seconds(2), [&] { return held.entering == 0; });
}

// A held thread from the start of its wait until it has taken its state: the
// destructor counts it out however it leaves, through an unwind too.
class Entering {
public:
    // Counts the thread in and waits until the interpreter has ended or the
    // hold's time has passed.
    Entering() {
        HeldStarts& held = held_starts();
        std::unique_lock<std::mutex> lock(held.mutex);
        ++held.entering;
        held.changed.wait_for(lock, held.longest, [&] { return held.interpreter_ended; });
    }
    ~Entering() {
        HeldStarts& held = held_starts();
        const std::lock_guard<std::mutex> lock(held.mutex);
        --held.entering;
        held.changed.notify_all();
    }
    Entering(const Entering&) = delete;
    Entering& operator=(const Entering&) = delete;
};

}  // namespace

bool claim_thread_start_hold() {
    return held_starts().armed.exchange(false);
}

PyGILState_STATE take_thread_state(bool held) {
    if (!held) return PyGILState_Ensure();
    const Entering entering;
    return PyGILState_Ensure();
}

void hold_next_thread_start(double seconds) {
    HeldStarts& held = held_starts();
    {
        const std::lock_guard<std::mutex> lock(held.mutex);
        held.longest = std::chrono::duration<double>(std::max(seconds, 0.0));
        if (!held.watching_the_end && seconds > 0) {
            if (Py_AtExit(&release_held_starts) != 0)
                raise(PyExc_RuntimeError, diag_text<Diag::thread_starts_not_held>());
            held.watching_the_end = true;
        }
    }
    held.armed.store(seconds > 0);
}

}  // namespace kx::host
