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

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kx {

namespace {

// Where the exit stands: running (no exit yet, or exit handlers still
// running), closing (every exit handler has run; the exit waits for the calls
// under way), closed (the wait is over; the interpreter finalizes).
enum class Exit : int { running, closing, closed };

// The threads with a read or request under way, and where the exit stands.
// Both change only with the interpreter lock held (or in the child of a fork,
// before any other thread runs), so the exit's wait and a thread that begins
// a call never miss each other.
std::atomic<long> g_threads_in_calls{0};
std::atomic<Exit> g_exit{Exit::running};
std::atomic<unsigned long> g_exiting_thread{0};
// Under the interpreter lock: whether the watch of the exit is registered and
// not yet dropped.
bool g_watching = false;
thread_local long t_calls = 0;  // the calling thread's reads and requests, one inside the other

// Registers the watch of the exit (below); registered again when exit
// handlers are run by hand.
void watch_the_exit();

// The child of a fork has only the thread that forked: it counts that thread's
// calls alone, and an exit that had begun in the parent is not its own. Runs
// in the child as it returns from fork(), before any other code of the
// child, Python's own after-fork hooks included, so it touches no host object.
void forget_the_parents_calls() noexcept {
    g_threads_in_calls.store(t_calls > 0 ? 1 : 0);
    g_exit.store(Exit::running);
    g_exiting_thread.store(0);
}

#if !defined(_WIN32)
[[maybe_unused]] const int g_process_end_fork_handler = pthread_atfork(nullptr, nullptr, &forget_the_parents_calls);
#endif

[[noreturn]] void wait_for_the_process_to_end() {
    (void)PyEval_SaveThread();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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

// Whether the interpreter is exiting: its main thread has ended and Python has
// joined its threads (threading's shutdown ran). A watch dropped otherwise was
// dropped by hand (atexit._run_exitfuncs(), atexit._clear()).
bool interpreter_is_exiting() noexcept {
    try {
        return host::truthy(host::module("threading").attr("_SHUTTING_DOWN"));
    } catch (...) {
        // Without the flag there is no telling: waiting is what keeps the
        // process whole if it is the exit.
        return true;
    }
}

// Registers the watch again after exit handlers were run by hand: a pending
// call, made by the main thread once the code that ran them goes on, since
// the handlers' list cannot take a new handler while it is being cleared.
int watch_the_exit_again(void*) noexcept {
    if (g_watching || g_exit.load() != Exit::running) return 0;
    try {
        watch_the_exit();
    } catch (nb::python_error& failed) {
        // The next read or request registers it.
        failed.discard_as_unraisable("while the Morvel compiler registered its watch of the exit");
    } catch (...) {
    }
    return 0;
}

// Every exit handler has run, and the interpreter is about to finalize: waits
// for the reads and requests that other threads have under way, refusing any
// that another thread begins meanwhile. Called as the watch is dropped, with
// the interpreter lock, where no exception may leave.
void the_exit_handlers_have_run() noexcept {
    g_watching = false;
    if (g_exit.load() != Exit::running) return;
    if (!interpreter_is_exiting()) {
        (void)Py_AddPendingCall(&watch_the_exit_again, nullptr);
        return;
    }
    g_exiting_thread.store(PyThread_get_thread_ident());
    g_exit.store(Exit::closing);
    const long own = t_calls > 0 ? 1 : 0;
    while (g_threads_in_calls.load() > own) {
        // Without the interpreter lock, so that the other threads can end their
        // calls; taken back in this frame, as the exit has not finalized yet.
        PyThreadState* saved = PyEval_SaveThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PyEval_RestoreThread(saved);
        if (PyErr_CheckSignals() != 0) {
            const long left = g_threads_in_calls.load() - own;
            if (left > 0) end_the_process_now(left);
            // The calls ended as the interrupt arrived: the exit goes on, and
            // the interrupt is reported as one raised by an exit handler is.
            PyErr_WriteUnraisable(nullptr);
        }
    }
    g_exit.store(Exit::closed);
}

// Registers the watch of the exit: a capsule held only as the argument of an
// exit handler that does nothing, so that CPython drops it once every exit
// handler has run, however they were registered.
void watch_the_exit() {
    nb::capsule watch(&g_watching, [](void*) noexcept { the_exit_handlers_have_run(); });
    nb::object ignore = nb::cpp_function([](nb::handle) {}, nb::name("_watch_of_the_exit"));
    host::module("atexit").attr("register")(ignore, watch);
    g_watching = true;
}

}  // namespace

CallUnderWay::CallUnderWay() {
    if (t_calls == 0) {
        const Exit exit = g_exit.load();
        if (exit != Exit::running && PyThread_get_thread_ident() != g_exiting_thread.load()) {
            if (exit == Exit::closed) wait_for_the_process_to_end();
            host::raise(PyExc_SystemExit, diag_text<Diag::call_after_exit_handlers>());
        }
        if (!g_watching && exit == Exit::running) watch_the_exit();
        g_threads_in_calls.fetch_add(1);
    }
    ++t_calls;
}

CallUnderWay::~CallUnderWay() {
    if (--t_calls == 0) g_threads_in_calls.fetch_sub(1);
}

}  // namespace kx
