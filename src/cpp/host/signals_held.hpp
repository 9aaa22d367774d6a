// Calls into the host's own library code that takes an OSError (or another
// error) as the answer "no such file" or "no text": os.path.exists, the line
// cache's checks of its files, inspect's source lookup on top of them. A
// signal handler that raised while such code runs (a time limit's
// TimeoutError, an OSError of its own) would have its exception taken for
// that answer and dropped. Such a call runs with the handlers set from Python
// replaced by a stand-in that calls the handler at once, as Python would, and
// hands what it raises past that code in an exception none of it catches: the
// exception the handler raised reaches the caller.
#pragma once

#include "host/host.hpp"

#include <optional>

namespace kx::host {

// While an object of this class lives in the thread that runs Python's signal
// handlers (the main thread), each handler set from Python (but Python's own
// handler of SIGINT, whose KeyboardInterrupt is no answer any lookup takes) is
// replaced by a stand-in. A handler installed by other code is left as it is.
// Python calls the stand-in where it would call the handler (at the next line
// of Python code, or in a system call that the signal interrupted), and the
// stand-in calls the handler right there, once: a handler that returns lets
// the call go on (a read that the signal interrupted is made again by Python
// itself); what a handler raises while a held call runs (HeldCall) leaves
// that call as an exception that derives from BaseException only, and
// with_signals_held raises the handler's own exception in its place. Nothing
// is noted, delayed or delivered again (the wakeup fd gets its one byte from
// Python's own C handler). Holds nest: only the outermost one replaces
// handlers. In another thread, and while the interpreter finalizes, it does
// nothing. A child that a fork makes meanwhile, from any thread, gets the
// handlers back before any Python code of its own runs (an at-fork hook).
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld() noexcept { release(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // Ends the hold; the outermost hold puts the handlers back. Putting a
    // handler back runs the handlers of the signals that arrived meanwhile;
    // the exception one raises is kept, for throw_kept().
    void release() noexcept;
    // Throws the exception a handler raised while release() put the handlers
    // back (with `pending`, the error the held call ended with, as its
    // context); nothing when none raised.
    void throw_kept(const nb::python_error* pending);
    // Whether this object holds (it does in the thread that runs handlers).
    bool holds() const { return held_; }

private:
    // Keeps the error set, with what was kept before as its context.
    void keep_raised() noexcept;

    nb::object kept_;
    bool held_ = false;
};

// Marks the held call running now: a handler's exception that the stand-in
// meets while one runs is kept here and carried out of the call in a wrapper
// that no lookup catches; outside one (in code the handler itself runs, or
// while handlers are put back) it goes on as it is. The wrapper may still be
// lost where Python drops what a finalizer raises (a generator the lookup
// closes, "Exception ignored in"): the kept exception ends the call all the
// same.
class HeldCall {
public:
    explicit HeldCall(const SignalsHeld& hold);
    ~HeldCall() { end(); }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    // The call has returned or raised: later signals are no longer its own.
    void end() noexcept;
    // Keeps `exception`, a handler's, with what was kept before as its context.
    void keep(PyObject* exception) noexcept;
    // Whether a handler raised while the call ran.
    bool handler_raised() const { return raised_.is_valid(); }
    // The handler's exception as the error to throw (its own traceback).
    nb::python_error handler_exception();

private:
    nb::object raised_;
    HeldCall* outer_ = nullptr;
    bool counted_ = false;
};

// Registers, once, as the extension loads, the hook that puts held handlers
// back in the child of a fork, through the host's own registry of at-fork
// hooks (the function as the host defines it, not one a user put in its
// place).
void put_back_held_handlers_after_fork();

// `call()` with the handlers of the signals that arrive meanwhile held: the
// exception a handler raises reaches the caller in place of what the call gave
// or raised (which is its context where the handler ran after the call).
template <class Call>
auto with_signals_held(Call&& call) -> decltype(call()) {
    SignalsHeld held;
    HeldCall running(held);
    std::optional<decltype(call())> result;
    std::optional<nb::python_error> failed;
    try {
        result.emplace(call());
    } catch (nb::python_error& e) {
        failed.emplace(std::move(e));
    }
    running.end();
    // What the handler raised ends the call, whatever the call did with its
    // carrier (which is what it raised, or was dropped on the way).
    if (running.handler_raised()) failed.emplace(running.handler_exception());
    held.release();
    held.throw_kept(failed ? &*failed : nullptr);
    if (failed) throw std::move(*failed);
    return std::move(*result);
}

}  // namespace kx::host
