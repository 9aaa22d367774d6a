#include "interpreter/driver/process_end.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kx {

// Python 3.14 stops a thread that asks for the interpreter lock once the
// interpreter finalizes, as this file does: nothing of it is needed there.
#if PY_VERSION_HEX < 0x030E0000

namespace {

// Where the exit stands (see the header):
// - running: no exit yet, or exit handlers still running;
// - waiting: every exit handler has run; the exit waits for the calls under way
//   then, and for those that other threads begin meanwhile, a bounded number
//   of them in each thread;
// - refusing: the calls under way when the wait began have ended; a call that
//   another thread begins ends that thread; the exit waits for the rest;
// - closed: no other thread is in a call; the interpreter finalizes.
enum class Exit : int { running, waiting, refusing, closed };

// The threads in a call: those whose outermost call began before the exit's
// wait did, and those whose call began while it waits. They change only with
// the interpreter lock held (or in the child of a fork, before any other
// thread runs), and so does where the exit stands, so that the exit's wait
// and a thread that begins a call never miss each other.
std::atomic<long> g_calls_before_the_wait{0};
std::atomic<long> g_calls_during_the_wait{0};
std::atomic<Exit> g_exit{Exit::running};
// Threads that pause without the interpreter lock before a call they begin
// while the exit waits (see Pause).
std::atomic<long> g_threads_pausing{0};
std::atomic<unsigned long> g_exiting_thread{0};
// Under the interpreter lock: whether the watch of the exit is registered and
// not yet dropped, and where in the exit handlers' list it was registered.
bool g_watching = false;
long g_watch_position = 0;
thread_local long t_calls = 0;  // the calling thread's calls, one inside the other
thread_local bool t_counted_during_the_wait = false;
// The calls the calling thread has begun while the exit waits.
thread_local long t_calls_begun_during_the_wait = 0;

// How long a thread pauses, without the interpreter lock, before each call it
// begins while the exit waits: threads that loop on calls leave the
// interpreter lock to the calls the exit waits for, and one that catches the
// SystemExit of a refusal and calls again does not spin.
constexpr auto kPauseBeforeACallDuringTheWait = std::chrono::milliseconds(1);
// How many calls a thread may begin while the exit waits for the calls under
// way when it began (work that those calls hand to the thread); later ones end
// the thread. So threads that loop on calls cannot keep the exit waiting.
constexpr long kCallsEachThreadMayBeginDuringTheWait = 1000;

void watch_the_exit();

// The child of a fork has only the thread that forked: it counts that thread's
// calls alone, and an exit that had begun in the parent is not its own. Runs
// in the child as it returns from fork(), before any other code of the
// child, Python's own after-fork hooks included, so it touches no host object.
void forget_the_parents_calls() noexcept {
    g_calls_before_the_wait.store(t_calls > 0 ? 1 : 0);
    g_calls_during_the_wait.store(0);
    g_threads_pausing.store(0);
    t_counted_during_the_wait = false;
    t_calls_begun_during_the_wait = 0;
    g_exit.store(Exit::running);
    g_exiting_thread.store(0);
}

#if !defined(_WIN32)
[[maybe_unused]] const int g_process_end_fork_handler = pthread_atfork(nullptr, nullptr, &forget_the_parents_calls);
#endif

long other_threads_in_calls() {
    const long own = t_calls > 0 ? 1 : 0;
    return g_calls_before_the_wait.load() + g_calls_during_the_wait.load() - own;
}

[[noreturn]] void wait_for_the_process_to_end() {
    (void)PyEval_SaveThread();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// ---- the atexit module's own registry ------------------------------------------------------------

// The functions `register` and `_ncallbacks` of the atexit module, made from
// its own definition: a user or a test may have replaced the module's
// attributes (`mock.patch("atexit.register")`), and a library may collect
// handlers of its own, but these reach the list that CPython runs at exit.
struct ExitHandlerList {
    PyObject* register_handler = nullptr;
    PyObject* count_handlers = nullptr;
};

const PyModuleDef* atexit_definition() {
    for (const _inittab* entry = PyImport_Inittab; entry->name != nullptr; ++entry) {
        if (std::strcmp(entry->name, "atexit") != 0) continue;
        PyObject* made = entry->initfunc();  // the definition itself, kept by the host
        if (made != nullptr && PyObject_TypeCheck(made, &PyModuleDef_Type))
            return reinterpret_cast<PyModuleDef*>(made);
        PyErr_Clear();
        break;
    }
    // A host without atexit built in: the module it imports.
    PyObject* module = PyImport_ImportModule("atexit");
    if (module == nullptr) throw nb::python_error();
    const PyModuleDef* definition = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    Py_DECREF(module);
    return definition;
}

// Made as the extension loads, when the first watch is registered, before any
// other thread can ask for it.
const ExitHandlerList& exit_handler_list() {
    static ExitHandlerList list;
    if (list.register_handler != nullptr) return list;
    const PyModuleDef* definition = atexit_definition();
    if (definition == nullptr || definition->m_methods == nullptr)
        host::raise_assertion_error(diag_text<Diag::exit_handlers_unreachable>("the atexit module has no functions"));
    // The module the functions belong to, where the import system's atexit is
    // the one made from that definition (its functions do not read it).
    PyObject* module = PyImport_GetModule(nb::str("atexit").ptr());
    if (module == nullptr) PyErr_Clear();
    if (module != nullptr && (!PyModule_Check(module) || PyModule_GetDef(module) != definition)) Py_CLEAR(module);
    ExitHandlerList found;
    for (PyMethodDef* method = definition->m_methods; method->ml_name != nullptr; ++method) {
        PyObject** slot = std::strcmp(method->ml_name, "register") == 0      ? &found.register_handler
                          : std::strcmp(method->ml_name, "_ncallbacks") == 0 ? &found.count_handlers
                                                                             : nullptr;
        if (slot != nullptr && *slot == nullptr) *slot = PyCFunction_NewEx(method, module, nullptr);
    }
    Py_XDECREF(module);
    if (found.register_handler == nullptr || found.count_handlers == nullptr) {
        Py_XDECREF(found.register_handler);
        Py_XDECREF(found.count_handlers);
        if (PyErr_Occurred()) throw nb::python_error();
        host::raise_assertion_error(
            diag_text<Diag::exit_handlers_unreachable>("the atexit module has no 'register' or '_ncallbacks'"));
    }
    list = found;  // kept for the life of the process
    return list;
}

// How many entries the exit handlers' list has: while Python drops the
// handlers' arguments, the entries already dropped count too.
long exit_handler_entries() {
    nb::object count = nb::steal(PyObject_CallNoArgs(exit_handler_list().count_handlers));
    if (!count.is_valid()) throw nb::python_error();
    return PyLong_AsLong(count.ptr());
}

// ---- the exit's wait -------------------------------------------------------------------------------

// str(object), with what UTF-8 cannot hold (a lone surrogate) escaped with
// backslashes, as Python's standard error writes it; empty where the text
// cannot be had (its __str__ raises). Throws nothing.
std::string text_of(PyObject* object) noexcept {
    std::string text;
    try {
        PyObject* str = PyObject_Str(object);
        PyObject* bytes = str != nullptr ? PyUnicode_AsEncodedString(str, "utf-8", "backslashreplace") : nullptr;
        if (bytes != nullptr)
            text.assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
        Py_XDECREF(bytes);
        Py_XDECREF(str);
    } catch (...) {
        text.clear();
    }
    PyErr_Clear();
    return text;
}

// The text of an exception as Python's last line of a traceback gives it, or,
// where the exception cannot be turned into text, its name alone. Throws
// nothing.
std::string exception_line(PyObject* type, PyObject* value) noexcept {
    std::string line = "an exception";
    try {
        if (type != nullptr && PyType_Check(type)) line = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        if (const char* dot = std::strrchr(line.c_str(), '.')) line = std::string(dot + 1);
        if (value == nullptr) return line;
        const std::string text = text_of(value);
        if (!text.empty()) line += ": " + text;
    } catch (...) {
    }
    return line;
}

// How Python's own exit ends on an exception: by SIGINT where `by_sigint` is
// set, or else with `status`; after writing `printed` to standard error, and
// the exception's traceback where `traceback` is set.
struct Ending {
    int status = 1;
    std::string printed;
    bool traceback = false;
    bool by_sigint = false;
};

// How Python's own exit ends on the exception `value` of type `type`.
// KeyboardInterrupt itself (not a subclass of it) ends by SIGINT. A
// SystemExit, or a class derived from it (and from KeyboardInterrupt too),
// ends by its `code` as Python code reads it (a subclass may give it
// otherwise, and SystemExit() holds none in its C field, which Python code
// reads as None): None is status 0; an int is itself, cut to an int as Python
// cuts it (one that a C long cannot hold is -1); anything else, or the
// exception itself where `code` cannot be read, is printed on a line of its
// own, with status 1. Any other exception, a subclass of KeyboardInterrupt
// among them, is status 1 after its traceback. Throws nothing.
Ending python_ending_of(PyObject* type, PyObject* value) noexcept {
    if (type == PyExc_KeyboardInterrupt) return Ending{128 + SIGINT, {}, false, true};
    Ending ending;
    if (value == nullptr || !PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(PyExc_SystemExit))) {
        ending.traceback = value != nullptr;
        return ending;
    }
    PyObject* code = PyObject_GetAttrString(value, "code");
    if (code == nullptr) {
        PyErr_Clear();
        code = Py_NewRef(value);
    }
    if (code == Py_None) {
        ending.status = 0;
    } else if (PyLong_Check(code)) {
        ending.status = static_cast<int>(PyLong_AsLong(code));
        PyErr_Clear();
    } else {
        try {
            ending.printed = text_of(code) + "\n";
        } catch (...) {
        }
    }
    Py_DECREF(code);
    return ending;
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

// Writes `text` (UTF-8) to sys.stderr, or, where there is none or it cannot
// be written, to the process's standard error, and flushes the standard
// streams.
void write_to_standard_error(const std::string& text) noexcept {
    PyObject* stderr_stream = PySys_GetObject("stderr");  // borrowed
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    const bool written = stderr_stream != nullptr && stderr_stream != Py_None && str != nullptr &&
                         PyFile_WriteObject(str, stderr_stream, Py_PRINT_RAW) == 0;
    Py_XDECREF(str);
    if (written) {
        flush_standard_streams();
        return;
    }
    PyErr_Clear();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Ends the process at once: an exception (an interrupt) ended the exit's wait
// while `threads` other threads are still in a call, and the interpreter
// cannot finalize under them. Flushes standard output and standard error, says
// so, and ends as Python's own exit would end on the exception (see
// python_ending_of): by SIGINT, or with the status Python gives it, after
// what Python prints of it (a traceback through sys.excepthook, as Python's
// exit prints one). Nothing here throws: what cannot be had is said with a
// fixed text.
[[noreturn]] void end_the_process_now(long threads) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyErr_Clear();
    const Ending ending = python_ending_of(type, value);
    std::string message = "an exception ended the wait of the exit for threads still in a request or read of a program: "
                          "the process ends now";
    try {
        message = diag_text<Diag::exit_wait_interrupted>(
            exception_line(type, value), std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
            threads == 1 ? "it" : "them");
    } catch (...) {
    }
    flush_standard_streams();
    try {
        message += "\n" + ending.printed;
    } catch (...) {
    }
    write_to_standard_error(message);
    if (ending.traceback) {
        // Not a SystemExit, so the print does not end the process itself.
        PyErr_Restore(type, value, traceback);
        type = value = traceback = nullptr;
        PyErr_PrintEx(0);
        PyErr_Clear();
        flush_standard_streams();
    }
    if (ending.by_sigint) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    std::_Exit(ending.status);
}

// Waits, without the interpreter lock, until `other_calls()` is 0. An
// interrupt meanwhile ends the process, unless the calls ended as it arrived:
// then it is reported as one raised by an exit handler is, and the exit goes
// on.
template <class Count>
void wait_until_no(Count other_calls) noexcept {
    while (other_calls() > 0) {
        PyThreadState* saved = PyEval_SaveThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PyEval_RestoreThread(saved);
        if (PyErr_CheckSignals() != 0) {
            const long left = other_threads_in_calls();
            if (left > 0) end_the_process_now(left);
            PyErr_WriteUnraisable(nullptr);
        }
    }
}

// Every exit handler has run and every argument of theirs is dropped: waits
// for the calls of the other threads (see the header).
void wait_for_the_calls_under_way() noexcept {
    g_exiting_thread.store(PyThread_get_thread_ident());
    g_exit.store(Exit::waiting);
    const long own = t_calls > 0 ? 1 : 0;
    wait_until_no([own] { return g_calls_before_the_wait.load() - own; });
    g_exit.store(Exit::refusing);
    wait_until_no(other_threads_in_calls);
    g_exit.store(Exit::closed);
    // A thread that pauses takes the interpreter lock again before the
    // interpreter finalizes, and stops there.
    wait_until_no([] { return g_threads_pausing.load(); });
}

// Registers the watch again after exit handlers were run or cleared by hand:
// a pending call, made by the main thread once the code that ran them goes on,
// since a handler registered while the list is being cleared is dropped with
// it.
int watch_the_exit_again(void*) noexcept {
    if (g_watching || g_exit.load() != Exit::running) return 0;
    try {
        watch_the_exit();
    } catch (nb::python_error& failed) {
        // The next call registers it.
        failed.discard_as_unraisable("while the Morvel compiler registered its watch of the exit");
    } catch (...) {
    }
    return 0;
}

// Whether Python code runs in the calling thread: exit handlers run or
// cleared by hand, not the exit, which drops the handlers' arguments once the
// program's code has ended.
bool python_code_runs() noexcept {
    PyFrameObject* frame = PyThreadState_GetFrame(PyThreadState_Get());
    Py_XDECREF(frame);
    return frame != nullptr;
}

// The watch is dropped: with the interpreter lock, where no exception may leave.
void the_watch_is_dropped() noexcept {
    g_watching = false;
    if (g_exit.load() != Exit::running) return;
    if (python_code_runs()) {
        (void)Py_AddPendingCall(&watch_the_exit_again, nullptr);
        return;
    }
    try {
        // Arguments registered after the watch are dropped after it, and their
        // finalizers run Python code: the watch goes behind them.
        if (g_watch_position + 1 < exit_handler_entries()) {
            watch_the_exit();
            return;
        }
    } catch (nb::python_error& failed) {
        failed.discard_as_unraisable("while the Morvel compiler moved its watch of the exit");
    } catch (...) {
    }
    // A request made while the interpreter finalizes (by a finalizer) finds
    // the modules it needs here, late in the finalization, when Python no
    // longer imports.
    host::keep_the_modules_for_the_end();
    wait_for_the_calls_under_way();
}

// Registers the watch of the exit: a capsule held only as the argument of an
// exit handler that does nothing, so that CPython drops it once every exit
// handler has run, however they were registered.
void watch_the_exit() {
    const ExitHandlerList& list = exit_handler_list();
    const long position = exit_handler_entries();
    nb::capsule watch(&g_watching, [](void*) noexcept { the_watch_is_dropped(); });
    nb::object ignore = nb::cpp_function([](nb::handle) {}, nb::name("_watch_of_the_exit"));
    nb::object done = nb::steal(PyObject_CallFunctionObjArgs(list.register_handler, ignore.ptr(), watch.ptr(), nullptr));
    if (!done.is_valid()) throw nb::python_error();
    if (exit_handler_entries() != position + 1) {
        // Never seen: the entry went elsewhere, or was dropped at once.
        host::raise_assertion_error(
            diag_text<Diag::exit_handlers_unreachable>("the watch of the exit was not added to their list"));
    }
    g_watch_position = position;
    g_watching = true;
}

// A pause, without the interpreter lock, before a call that another thread
// begins while the exit waits. The exit does not wait for pausing threads, but
// does not finalize under one: if the wait ended meanwhile, the thread stops
// as the pause ends. The thread counts as pausing until the pause is dropped,
// so that what it does with the interpreter lock after the pause (making the
// SystemExit of a refusal runs Python code) is done before the interpreter
// finalizes.
class Pause {
public:
    Pause() {
        g_threads_pausing.fetch_add(1);
        PyThreadState* saved = PyEval_SaveThread();
        std::this_thread::sleep_for(kPauseBeforeACallDuringTheWait);
        PyEval_RestoreThread(saved);
        if (g_exit.load() == Exit::closed) {
            g_threads_pausing.fetch_sub(1);
            wait_for_the_process_to_end();
        }
    }
    ~Pause() { g_threads_pausing.fetch_sub(1); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// Refuses a call that another thread begins while the exit waits, once the
// calls under way when the wait began have ended or the thread has begun as
// many calls during the wait as it may: the thread ends with SystemExit.
// Made during the pause, while the thread still counts as pausing.
[[noreturn]] void refuse_the_call(const Pause&) {
    PyErr_SetString(PyExc_SystemExit, diag_text<Diag::call_after_exit_handlers>().c_str());
    throw nb::python_error();
}

// A call that another thread begins while the exit waits, after its pause:
// counted as one the exit waits for, or refused.
void begin_a_call_during_the_wait() {
    const Pause pause;
    if (g_exit.load() != Exit::waiting || t_calls_begun_during_the_wait >= kCallsEachThreadMayBeginDuringTheWait)
        refuse_the_call(pause);
    ++t_calls_begun_during_the_wait;
    g_calls_during_the_wait.fetch_add(1);
    t_counted_during_the_wait = true;
}

}  // namespace

void watch_the_process_end() {
    // Loaded as the interpreter finalizes (a finalizer imports the project):
    // the exit handlers are gone, as in CallUnderWay below.
    if (!g_watching && !host::interpreter_finalizes()) watch_the_exit();
}

CallUnderWay::CallUnderWay(bool refusable) {
    if (t_calls == 0) {
        const Exit exit = g_exit.load();
        const bool exiting_thread = PyThread_get_thread_ident() == g_exiting_thread.load();
        if (exit == Exit::running || exiting_thread) {
            g_calls_before_the_wait.fetch_add(1);
            t_counted_during_the_wait = false;
        } else if (!refusable && exit != Exit::closed) {
            // An object freed: it cannot fail, so it is waited for.
            g_calls_during_the_wait.fetch_add(1);
            t_counted_during_the_wait = true;
        } else if (exit != Exit::closed) {
            begin_a_call_during_the_wait();
        } else {
            wait_for_the_process_to_end();
        }
        // Once the interpreter finalizes, the exit handlers are gone: a watch
        // registered then would be dropped as the interpreter is torn down.
        if (!g_watching && exit == Exit::running && refusable && !host::interpreter_finalizes()) {
            // Counted first: a call that registering runs (a finalizer) is nested.
            t_calls = 1;
            try {
                watch_the_exit();
            } catch (...) {
                t_calls = 0;
                (t_counted_during_the_wait ? g_calls_during_the_wait : g_calls_before_the_wait).fetch_sub(1);
                throw;
            }
            return;
        }
    }
    ++t_calls;
}

CallUnderWay::~CallUnderWay() {
    if (--t_calls == 0) (t_counted_during_the_wait ? g_calls_during_the_wait : g_calls_before_the_wait).fetch_sub(1);
}

#else

void watch_the_process_end() {}
CallUnderWay::CallUnderWay(bool) {}
CallUnderWay::~CallUnderWay() = default;

#endif

}  // namespace kx
