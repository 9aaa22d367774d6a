#include "interpreter/driver/process_end.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace kx {

namespace {

// The threads with a read or request under way. The exit sets the flag, then
// reads the count; a thread that begins its outermost call adds itself to the
// count, then reads the flag: either the exit waits for the call, or the call
// sees the exit.
std::atomic<long> g_threads_in_calls{0};
std::atomic<bool> g_exiting{false};
std::atomic<unsigned long> g_exiting_thread{0};
// The threading.Thread objects that ran when the exit began (a set), kept
// until the process ends; set before the flag, read only after it.
PyObject* g_threads_at_exit = nullptr;
thread_local long t_calls = 0;  // the calling thread's reads and requests, one inside the other

[[noreturn]] void wait_for_the_process_to_end() {
    (void)PyEval_SaveThread();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

enum class LateCall { begin, park, refuse };

// What becomes of the outermost read or request that a thread other than the
// exiting one begins once the exit has begun. A thread started since the exit
// began runs it: whoever started that thread, an exit handler or the model's
// code in a call the exit waits for, may be waiting for it. A thread that ran
// before is one that Python no longer waits for: a daemon thread is abandoned
// (it could loop on requests and keep the exit waiting for ever), another is
// refused. Without the set of threads (it could not be made), every thread
// counts as one that ran before.
LateCall late_call() {
    nb::object current = nb::module_::import_("threading").attr("current_thread")();
    if (g_threads_at_exit != nullptr) {
        nb::object threads = nb::borrow(g_threads_at_exit);
        const int ran_before = PySet_Contains(threads.ptr(), current.ptr());
        if (ran_before < 0) throw nb::python_error();
        if (ran_before == 0) return LateCall::begin;
    }
    const int daemon = PyObject_IsTrue(current.attr("daemon").ptr());
    if (daemon < 0) throw nb::python_error();
    return daemon != 0 ? LateCall::park : LateCall::refuse;
}

// The threads that run now, as a set of threading.Thread objects, or null.
PyObject* threads_running_now() noexcept {
    try {
        nb::object threads = nb::module_::import_("threading").attr("enumerate")();
        PyObject* set = PySet_New(threads.ptr());
        if (set == nullptr) throw nb::python_error();
        return set;
    } catch (nb::python_error& failed) {
        failed.discard_as_unraisable("while the Morvel compiler noted the threads running at exit");
        return nullptr;
    }
}

// The text of an exception as Python's last line of a traceback gives it.
std::string exception_line(const nb::python_error& error) {
    std::string line = host::py_str(error.type().attr("__name__"));
    nb::object text = nb::steal(PyObject_Str(error.value().ptr()));
    if (!text.is_valid()) {
        PyErr_Clear();
        return line;
    }
    const std::string said = host::py_str(text);
    return said.empty() ? line : line + ": " + said;
}

// The status the process ends with for `error`: SystemExit's own, as Python
// reckons it (None is 0, an int itself, anything else 1), 1 for the rest.
int exit_status_of(const nb::python_error& error) {
    if (!error.matches(PyExc_SystemExit)) return 1;
    nb::object code = nb::steal(PyObject_GetAttrString(error.value().ptr(), "code"));
    if (!code.is_valid()) {
        PyErr_Clear();
        return 1;
    }
    if (code.is_none()) return 0;
    if (!PyLong_Check(code.ptr())) return 1;
    const long status = PyLong_AsLong(code.ptr());
    if (status == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return 1;
    }
    return static_cast<int>(status);
}

void flush_standard_streams() noexcept {
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed
        if (stream == nullptr || stream == Py_None) continue;
        PyObject* done = PyObject_CallMethod(stream, "flush", nullptr);
        if (done == nullptr) PyErr_Clear();
        Py_XDECREF(done);
    }
    std::fflush(nullptr);
}

// Ends the process at once: an exception (an interrupt) ended the exit's wait
// while `threads` other threads are still in a read or request, and the
// interpreter cannot finalize under them. Says so, flushes standard output and
// standard error, and ends as the exception would end the program: an
// interrupt as Python ends on one (by SIGINT), SystemExit with its status.
[[noreturn]] void end_the_process_now(long threads) {
    nb::python_error error;
    const bool interrupted = error.matches(PyExc_KeyboardInterrupt);
    const int status = interrupted ? 128 + SIGINT : exit_status_of(error);
    const std::string message = diag_text<Diag::exit_wait_interrupted>(
        exception_line(error), std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
        threads == 1 ? "it" : "them");
    flush_standard_streams();
    PyObject* stderr_stream = PySys_GetObject("stderr");
    if (stderr_stream != nullptr && stderr_stream != Py_None &&
        PyFile_WriteString((message + "\n").c_str(), stderr_stream) == 0) {
        flush_standard_streams();
    } else {
        PyErr_Clear();
        std::fputs((message + "\n").c_str(), stderr);
        std::fflush(stderr);
    }
    if (interrupted) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    std::_Exit(status);
}

}  // namespace

CallUnderWay::CallUnderWay() {
    if (t_calls == 0) {
        g_threads_in_calls.fetch_add(1);
        if (g_exiting.load() && PyThread_get_thread_ident() != g_exiting_thread.load()) {
            LateCall what;
            try {
                what = late_call();
            } catch (...) {
                g_threads_in_calls.fetch_sub(1);
                throw;
            }
            if (what != LateCall::begin) {
                g_threads_in_calls.fetch_sub(1);
                if (what == LateCall::park) wait_for_the_process_to_end();
                host::raise(PyExc_RuntimeError, diag_text<Diag::call_after_exit_began>());
            }
        }
    }
    ++t_calls;
}

CallUnderWay::~CallUnderWay() {
    if (--t_calls == 0) g_threads_in_calls.fetch_sub(1);
}

void wait_for_requests_at_exit() {
    PyObject* threads = threads_running_now();
    PyObject* earlier = g_threads_at_exit;
    g_threads_at_exit = threads;
    Py_XDECREF(earlier);
    g_exiting_thread.store(PyThread_get_thread_ident());
    g_exiting.store(true);
    const long own = t_calls > 0 ? 1 : 0;
    // Without the interpreter lock, so that the other threads can end their calls.
    while (g_threads_in_calls.load() > own) {
        {
            nb::gil_scoped_release unlocked;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (PyErr_CheckSignals() != 0) {
            const long left = g_threads_in_calls.load() - own;
            if (left > 0) end_the_process_now(left);
            throw nb::python_error();
        }
    }
}

void forget_the_parents_calls() {
    g_threads_in_calls.store(t_calls > 0 ? 1 : 0);
    g_exiting.store(false);
    g_exiting_thread.store(0);
    Py_CLEAR(g_threads_at_exit);
}

}  // namespace kx
