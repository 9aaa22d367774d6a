// Calls into the host's own library code that takes an OSError (or another
// error) as the answer "no such file" or "no text": os.path.exists, the line
// cache's checks of its files, inspect's source lookup on top of them. A
// signal handler that raised while such code runs (a time limit's
// TimeoutError, an OSError of its own) would have its exception taken for
// that answer and dropped. Such a call runs with the handlers of the signals
// that arrive meanwhile held back; they run as soon as the call ends, so that
// the exception a handler raises reaches the caller.
#pragma once

#include "host/host.hpp"

#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace kx::host {

// While an object of this class lives in the thread that runs Python's signal
// handlers (the main thread), a signal that arrives is noted, not handled: its
// handler is put back when the object is released, and runs at the next line
// of Python code or run_held_handlers(). In another thread it does nothing
// (no handler runs there), and so it does while the interpreter finalizes.
// Only the handlers set from Python are held, and not Python's own handler of
// SIGINT (its KeyboardInterrupt is no answer any lookup takes); a handler
// installed by other code is left as it is. Holding them first runs the
// handlers of the signals that arrived before (as signal.signal does), so
// none of those runs inside the held call either.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld() noexcept { release(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // Puts the handlers back. Putting a handler back runs those of signals
    // that arrived after theirs was put back; the exception one raises is
    // kept, for throw_kept().
    void release() noexcept;
    // Throws the exception a handler raised while release() put the handlers
    // back (with `pending`, the error the held call ended with, as its
    // context); nothing when none raised.
    void throw_kept(const nb::python_error* pending);
    // The handler stand-in notes that `signum` arrived.
    void arrived(int signum) { arrived_.push_back(signum); }

private:
    // Keeps the error set, with what was kept before as its context.
    void keep_raised() noexcept;

    struct Held {
        int signum;
        nb::object handler;
#if !defined(_WIN32)
        struct sigaction action;  // as the operating system had it, flags and all
#endif
    };
    std::vector<Held> handlers_;  // the handlers held back
    std::vector<int> arrived_;
    nb::object kept_;
    SignalsHeld* outer_ = nullptr;
    bool held_ = false;
};

// Runs the handlers of the signals that arrived while they were held; the
// exception one raises is thrown (with `pending`, the error the held call
// ended with, as its context), else `pending` goes on unchanged.
void run_held_handlers(const nb::python_error* pending);

// `call()` with the handlers of the signals that arrive meanwhile held back,
// then run: the exception a handler raises reaches the caller in place of
// what the call gave or raised (which is its context).
template <class Call>
auto with_signals_held(Call&& call) -> decltype(call()) {
    SignalsHeld held;
    try {
        auto result = call();
        held.release();
        held.throw_kept(nullptr);
        run_held_handlers(nullptr);
        return result;
    } catch (nb::python_error& e) {
        held.release();
        held.throw_kept(&e);
        run_held_handlers(&e);
        throw;
    }
}

}  // namespace kx::host
