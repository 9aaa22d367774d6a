// A program's lock: one thread at a time reads or requests a program, and the
// threads that wait for it get it in turn.
//
// The state (the holder, how often it took the lock, the line of waiting
// threads) changes only with the interpreter lock held. A waiting thread
// sleeps without the interpreter lock and looks at the holder only.
//
// The line. A thread that finds the lock held joins the line, ordered by the
// time it began to wait. A free lock is taken by whichever thread asks, until
// the first in line has waited a moment (kHandOverAfter); from then on the
// thread that gives the lock up hands it to that first waiter: the waiter
// becomes the holder there and then, out of the line, and is woken. So a
// thread that makes request after request keeps the program for a run of
// them, and no thread waits much longer than a moment for it.
//
// Python code while a thread waits. The waiting thread looks for signals now
// and then, so that Ctrl-C ends a wait. A signal handler is Python code: it
// may read or request this very program (and so wait in line again), fork,
// sleep while other threads run, or raise. So the thread leaves the line
// before it looks for signals and joins it again afterwards, in its old
// place: while any Python code runs in a waiting thread, the thread is not in
// the line, and no thread can hand it the lock. A thread that was handed the
// lock takes it without running any Python code first. So the line is whole
// whenever Python code runs, and a thread handed the lock always uses it and
// passes it on.
//
// A wait that would never end. The threads waiting in every program's line
// are known, with the program each waits for; a thread about to wait follows
// the holder of the lock it wants to the lock that holder waits for, and so
// on. If the chain comes back to the thread itself, each thread of the circle
// would wait for the next for ever (two threads, each in a request of one
// program, whose model code reads the other program): that wait is refused
// with a RuntimeError, and the thread that would have closed the circle goes
// on without the lock.
//
// Forks. The child of a fork has only the thread that forked. As fork()
// returns in the child, before any other code runs there, every line is
// emptied; a lock held by another thread is lost with the program (that
// thread's request or read stays half done), unless that thread had been
// handed the lock and had not woken yet: then the lock is free.
#pragma once

#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace kx {

class ProgramLock {
public:
    ProgramLock();
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

    // Whether the calling thread holds the lock.
    bool held_by_this_thread() const;
    // Whether a thread that the process's fork left behind held the lock: it
    // will never be given up.
    bool lost() const { return lost_; }

    // Takes the lock for the calling thread, or takes it once more if the
    // thread holds it. A thread that waits may run signal handlers (see
    // above); an exception one raises (Ctrl-C's KeyboardInterrupt) ends the
    // wait and is thrown as nb::python_error, with the lock not taken, and so
    // is the RuntimeError of a wait that would never end. Returns false, with
    // the lock not taken, if the lock was lost to a fork while the thread
    // waited (a signal handler forked, and this is the child).
    bool acquire();
    // Gives the lock up once; the last release of the holder hands it over or
    // leaves it free (see above).
    void release() noexcept;

private:
    struct Waiter;
    friend struct EveryLock;

    bool wait_in_line(unsigned long me);
    // Puts `waiter` in the line at its place (by the time it began to wait),
    // or throws the RuntimeError of a wait that would never end.
    void join_the_line(Waiter& waiter);
    void leave_the_line(Waiter& waiter) noexcept;
    void wake_the_first_in_line() noexcept;
    void after_fork_in_child(unsigned long forked_by) noexcept;

    std::atomic<unsigned long> holder_{0};  // the thread holding the lock, 0 for none
    std::size_t holds_ = 0;                 // how often the holder has taken it
    bool handed_ = false;                   // the holder was handed the lock and has not woken yet
    bool lost_ = false;                     // held by a thread that a fork left behind
    std::atomic<Waiter*> first_{nullptr};   // the line, longest waiting first
};

}  // namespace kx
