#include "interpreter/driver/program_lock.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <mutex>
#include <new>
#include <unordered_set>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kx {

// A thread waiting for a lock, on its own stack: in its lock's line, and among
// the waiting threads of the process. The thread that hands it the lock
// releases `wake`, and so does the thread that makes it the first in line.
struct ProgramLock::Waiter {
    ProgramLock* lock;
    unsigned long thread;
    PyThread_type_lock wake;
    std::chrono::steady_clock::time_point since;
    Waiter* next = nullptr;          // behind it in its lock's line
    Waiter* next_waiting = nullptr;  // among the waiting threads of the process
    bool in_line = false;
    // Whether the thread looks every moment whether the lock is free (it is
    // the first in line); otherwise it sleeps until woken, or until it is time
    // to look for signals. Written by the thread itself as it goes to sleep.
    std::atomic<bool> looks{false};
};

namespace {

// How long the first thread in line waits before the lock is handed to it
// rather than left for any thread to take; how often it looks whether the
// lock is free; how often a waiting thread looks for signals.
constexpr auto kHandOverAfter = std::chrono::microseconds(1000);
constexpr auto kLookAgainAfter = std::chrono::microseconds(1000);
constexpr auto kLookForSignalsAfter = std::chrono::milliseconds(20);

// Every lock of the process, for the child of a fork. Changed with the
// interpreter lock held and under its mutex, which a fork holds from just
// before it to just after, so that the child finds the set whole even when
// code without the interpreter lock forks.
struct AllLocks {
    std::mutex mutex;
    std::unordered_set<ProgramLock*> locks;
};

AllLocks& all_locks() {
    static auto* all = new AllLocks();  // lives as long as the process
    return *all;
}

}  // namespace

// The waiting threads of the process, whatever lock each waits for, changed
// only with the interpreter lock held, as the lines are; and the handlers that
// settle every lock in the child of a fork.
struct EveryLock {
    static inline ProgramLock::Waiter* waiting = nullptr;

    static const ProgramLock::Waiter* waiter_of(unsigned long thread) noexcept {
        for (const ProgramLock::Waiter* at = waiting; at != nullptr; at = at->next_waiting)
            if (at->thread == thread) return at;
        return nullptr;
    }

#if !defined(_WIN32)
    static void before() noexcept { all_locks().mutex.lock(); }
    static void in_parent() noexcept { all_locks().mutex.unlock(); }
    static void in_child() noexcept {
        AllLocks& all = all_locks();
        const unsigned long forked_by = PyThread_get_thread_ident();
        waiting = nullptr;
        for (ProgramLock* lock : all.locks) lock->after_fork_in_child(forked_by);
        all.mutex.unlock();
    }
#endif
};

namespace {
#if !defined(_WIN32)
[[maybe_unused]] const int g_lock_fork_handler =
    pthread_atfork(&EveryLock::before, &EveryLock::in_parent, &EveryLock::in_child);
#endif
}  // namespace

ProgramLock::ProgramLock() {
    AllLocks& all = all_locks();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.locks.insert(this);
}

ProgramLock::~ProgramLock() {
    AllLocks& all = all_locks();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.locks.erase(this);
}

bool ProgramLock::held_by_this_thread() const { return !lost_ && holder_.load() == PyThread_get_thread_ident(); }

bool ProgramLock::acquire() {
    if (held_by_this_thread()) {
        ++holds_;
        return true;
    }
    const unsigned long me = PyThread_get_thread_ident();
    // A free lock is taken even while threads wait for it, until the first in
    // line has waited long enough to be handed it.
    if (holder_.load() == 0) {
        holder_.store(me);
    } else if (!wait_in_line(me)) {
        return false;
    }
    holds_ = 1;
    return true;
}

void ProgramLock::join_the_line(Waiter& waiter) {
    // The holder of this lock, the holder of the lock that one waits for, and
    // so on: a chain that comes back to this thread is a circle of threads
    // that would wait for each other for ever. The chain is at most as long as
    // the number of waiting threads, unless a circle without this thread is
    // met (which no wait ever closes): the count stops it.
    std::size_t waiting = 0;
    for (const Waiter* at = EveryLock::waiting; at != nullptr; at = at->next_waiting) ++waiting;
    unsigned long holder = holder_.load();
    for (std::size_t hops = 0; holder != 0 && hops <= waiting; ++hops) {
        if (holder == waiter.thread) host::raise(PyExc_RuntimeError, diag_text<Diag::program_wait_would_never_end>());
        const Waiter* held_up = EveryLock::waiter_of(holder);
        if (held_up == nullptr) break;
        holder = held_up->lock->holder_.load();
    }
    Waiter* before = nullptr;
    Waiter* after = first_.load();
    while (after != nullptr && after->since <= waiter.since) {
        before = after;
        after = after->next;
    }
    waiter.next = after;
    if (before != nullptr) {
        before->next = &waiter;
    } else {
        first_.store(&waiter);
    }
    waiter.next_waiting = EveryLock::waiting;
    EveryLock::waiting = &waiter;
    waiter.in_line = true;
}

void ProgramLock::leave_the_line(Waiter& waiter) noexcept {
    if (!waiter.in_line) return;
    waiter.in_line = false;
    for (Waiter** at = &EveryLock::waiting; *at != nullptr; at = &(*at)->next_waiting) {
        if (*at != &waiter) continue;
        *at = waiter.next_waiting;
        break;
    }
    Waiter* before = nullptr;
    for (Waiter* at = first_.load(); at != nullptr; before = at, at = at->next) {
        if (at != &waiter) continue;
        if (before != nullptr) {
            before->next = at->next;
        } else {
            first_.store(at->next);
            // The new first needs waking only if it may take the lock now;
            // while the lock is held, its release wakes the first in line.
            if (holder_.load() == 0) wake_the_first_in_line();
        }
        return;
    }
}

void ProgramLock::wake_the_first_in_line() noexcept {
    Waiter* first = first_.load();
    if (first != nullptr && !first->looks.load()) PyThread_release_lock(first->wake);
}

bool ProgramLock::wait_in_line(unsigned long me) {
    Waiter waiter{this, me, PyThread_allocate_lock(), std::chrono::steady_clock::now()};
    if (waiter.wake == nullptr) throw std::bad_alloc();
    (void)PyThread_acquire_lock(waiter.wake, WAIT_LOCK);  // free, so taken at once
    // However the wait ends (with the interpreter lock held), the thread is
    // out of the line, and no thread releases `wake` any more.
    struct OutOfTheLine {
        ProgramLock& lock;
        Waiter& waiter;
        ~OutOfTheLine() {
            lock.leave_the_line(waiter);
            PyThread_free_lock(waiter.wake);
        }
    } out_of_the_line{*this, waiter};
    join_the_line(waiter);
    for (;;) {
        // Without the interpreter lock, taken back in this frame, until the
        // lock is handed over, or is free after this thread waited long enough
        // to be handed it, or it is time to look for signals. Only the first in
        // line looks whether the lock is free; the others are woken as they
        // come first. A thread that looks at a lock taken and given up request
        // after request does not take the interpreter lock from the thread
        // that uses it.
        PyThreadState* saved = PyEval_SaveThread();
        const auto look_for_signals_at = std::chrono::steady_clock::now() + kLookForSignalsAfter;
        for (;;) {
            // Said before it looks at the line, so that a thread that makes this
            // one the first either sees that it does not look, and wakes it, or
            // is seen here.
            waiter.looks.store(false);
            const bool first = first_.load() == &waiter;
            waiter.looks.store(first);
            const auto sleep = first ? kLookAgainAfter : kLookForSignalsAfter;
            const PyLockStatus woke = PyThread_acquire_lock_timed(
                waiter.wake, std::chrono::duration_cast<std::chrono::microseconds>(sleep).count(), /*intr_flag=*/1);
            const unsigned long holder = holder_.load();
            const auto now = std::chrono::steady_clock::now();
            if (holder == me || (holder == 0 && now - waiter.since >= kHandOverAfter) || woke == PY_LOCK_INTR ||
                now >= look_for_signals_at)
                break;
        }
        PyEval_RestoreThread(saved);
        if (holder_.load() == me) {  // handed over, out of the line
            handed_ = false;
            return true;
        }
        if (holder_.load() == 0) {  // free, and no other thread took it first
            holder_.store(me);
            return true;
        }
        // Signal handlers run out of the line: see the header.
        leave_the_line(waiter);
        host::run_signal_handlers();
        if (lost_) return false;  // a handler forked, and this is the child
        if (holder_.load() == 0) {
            holder_.store(me);
            return true;
        }
        join_the_line(waiter);
    }
}

void ProgramLock::release() noexcept {
    if (--holds_ > 0) return;
    Waiter* first = first_.load();
    if (first == nullptr || std::chrono::steady_clock::now() - first->since < kHandOverAfter) {
        // The first in line, if any, looks again soon: woken if it sleeps.
        holder_.store(0);
        wake_the_first_in_line();
        return;
    }
    holder_.store(first->thread);
    handed_ = true;
    PyThread_release_lock(first->wake);
    leave_the_line(*first);  // the next, now first, is woken when the lock is given up
}

void ProgramLock::after_fork_in_child(unsigned long forked_by) noexcept {
    first_.store(nullptr);
    const unsigned long holder = holder_.load();
    if (holder == 0 || holder == forked_by) return;
    if (handed_) {
        holder_.store(0);
        holds_ = 0;
        handed_ = false;
        return;
    }
    lost_ = true;
}

}  // namespace kx
