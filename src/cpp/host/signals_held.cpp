#include "host/signals_held.hpp"

#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace kx::host {

namespace {

// A handler replaced by the stand-in.
struct Held {
    int signum;
    nb::object handler;
#if !defined(_WIN32)
    struct sigaction action;  // as the operating system had it, flags and all
#endif
};

// State of the thread that runs signal handlers (there is one such thread),
// changed only there, with the interpreter lock held:
// - the handlers the outermost hold replaced, until they are put back (a
//   child of a fork keeps them until its at-fork hook puts them back);
// - the holds in force, one inside another;
// - the innermost held call running now, as the stand-in sees it: none
//   while the handler it calls runs.
// The table lives as long as the process, as the stand-in does: it holds
// host objects, and a child forked by code other than os.fork may end with
// entries in it that no hook took out.
std::vector<Held>& g_held = *new std::vector<Held>();
int g_holds = 0;
HeldCall* g_running = nullptr;
#if !defined(_WIN32)
pthread_t g_holding_thread;

// A child forked by another thread than the one whose stack holds the holds
// has none of those frames: no hold and no held call is in force there. One
// forked by that thread goes on in them, and ends them as the parent would.
// Runs as fork() returns in the child, before any Python code: the stand-in
// then calls the handlers as they are, and the at-fork hook puts them back.
void forget_other_threads_holds() noexcept {
    if (g_holds > 0 && pthread_equal(pthread_self(), g_holding_thread) == 0) {
        g_holds = 0;
        g_running = nullptr;
    }
}

[[maybe_unused]] const int g_signals_held_fork_handler = pthread_atfork(nullptr, nullptr, &forget_other_threads_holds);
#endif

// The class of the exception that carries a handler's exception out of a held
// call: a BaseException and no Exception, so that no lookup takes it for an
// answer. Made once and kept for the life of the process.
PyObject* handler_raised_class() {
    static PyObject* made = [] {
        PyObject* c = PyErr_NewExceptionWithDoc(
            "kestrix.interpreter._native.SignalHandlerRaised",
            "Carries the exception a signal handler raised out of a call that would take it for an answer.",
            PyExc_BaseException, nullptr);
        if (c == nullptr) throw nb::python_error();
        return c;
    }();
    return made;
}

PyObject* held_handler(long signum) {
    for (const Held& held : g_held)
        if (held.signum == signum) return held.handler.ptr();
    return nullptr;
}

// The stand-in, called by Python as the handler it replaces would be, with
// (signum, frame).
PyObject* call_held_handler(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1) Py_RETURN_NONE;
    const long signum = PyLong_AsLong(args[0]);
    if (signum == -1 && PyErr_Occurred()) return nullptr;
    PyObject* handler = held_handler(signum);
    // No handler held for that signal (the stand-in was set again by code that
    // read it with signal.getsignal): there is none to give it to.
    if (handler == nullptr) Py_RETURN_NONE;
    Py_INCREF(handler);  // the handler may end the hold, and the table with it
    HeldCall* running = g_running;
    g_running = nullptr;
    PyObject* result = PyObject_Vectorcall(handler, args, static_cast<size_t>(nargs), nullptr);
    g_running = running;
    Py_DECREF(handler);
    if (result != nullptr || running == nullptr) return result;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace != nullptr) PyException_SetTraceback(value, trace);
    running->keep(value);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    // The carrier names the handler's exception, for a report of it where
    // Python drops it ("Exception ignored in").
    PyObject* carrier = PyObject_CallOneArg(handler_raised_class(), value);
    Py_DECREF(value);
    if (carrier == nullptr) return nullptr;  // no memory: that error ends the call, and the kept one replaces it
    PyErr_SetObject(handler_raised_class(), carrier);
    Py_DECREF(carrier);
    return nullptr;
}

PyMethodDef g_stand_in_def{"held_signal",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_held_handler)),
                           METH_FASTCALL, "Calls the signal handler it stands in for while a host lookup runs."};

// The stand-in, made once and kept for the life of the process.
nb::handle stand_in() {
    static PyObject* made = [] {
        PyObject* f = PyCFunction_New(&g_stand_in_def, nullptr);
        if (f == nullptr) throw nb::python_error();
        return f;
    }();
    return made;
}

// The signals a handler may be set for, read once: each number, and the int
// object that signal.getsignal is given for it (kept for the life of the
// process, as the stand-in is).
struct ValidSignal {
    int signum;
    PyObject* number;
};

const std::vector<ValidSignal>& valid_signals() {
    static const std::vector<ValidSignal> numbers = [] {
        std::vector<ValidSignal> out;
        for (nb::handle s : module_attr("_signal", "valid_signals")())
            out.push_back({nb::cast<int>(s), nb::int_(s).release().ptr()});
        return out;
    }();
    return numbers;
}

#if PY_VERSION_HEX >= 0x030D0000
// Exported still, but declared from 3.13 on only among the interpreter's
// internal headers.
extern "C" int _PyOS_IsMainThread(void);
#endif

// The thread runs Python's signal handlers: the main thread of the main
// interpreter. While the interpreter finalizes, nothing is held: the modules
// that set handlers may be gone.
bool runs_signal_handlers() { return _PyOS_IsMainThread() != 0 && !interpreter_finalizes(); }

// Puts back each held handler that the stand-in still replaces (a handler that
// code run meanwhile set stays), then forgets them all. signal.signal first
// runs the handlers of the signals that arrived: a handler may raise, and then
// nothing is changed, so it is asked again, with the exception given to
// `keep` (which fetches it). Each time a signal has come, so a failure that
// comes back each time (no memory) ends the tries.
template <class Keep>
void put_back(Keep&& keep) noexcept {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    nb::handle set = module_attr("_signal", "signal");
    nb::handle get = module_attr("_signal", "getsignal");
    // Handlers run meanwhile, and one may fork: the child's at-fork hook
    // empties the table, so each entry is read from a copy.
    for (std::size_t i = 0; i < g_held.size(); ++i) {
        const Held held = g_held[i];
        const int signum = held.signum;
        for (int tries = 0; tries < 16; ++tries) {
            PyObject* now = PyObject_CallFunction(get.ptr(), "i", signum);
            if (now == nullptr) {
                keep();
                break;
            }
            const bool ours = now == stand_in().ptr();
            Py_DECREF(now);
            if (!ours) break;
            PyObject* old = PyObject_CallFunction(set.ptr(), "iO", signum, held.handler.ptr());
            if (old != nullptr) {
#if !defined(_WIN32)
                // Python's own flags were set with it: those the process had
                // (signal.siginterrupt's) are put back after it.
                sigaction(signum, &held.action, nullptr);
#endif
                Py_DECREF(old);
                break;
            }
            keep();
        }
    }
    g_held.clear();
    PyErr_Restore(type, value, trace);
}

#if !defined(_WIN32)
// The after-fork hook of a child: the held handlers back, before the child's
// own code runs. An error it meets is the host's to report (as it reports any
// at-fork hook's); the first one is given, the later ones are its context.
PyObject* put_back_in_child(PyObject*, PyObject*) {
    if (g_held.empty()) Py_RETURN_NONE;
    nb::object kept;
    put_back([&] {
        nb::python_error raised;
        if (kept.is_valid()) PyException_SetContext(raised.value().ptr(), kept.release().ptr());
        kept = nb::borrow(raised.value());
    });
    if (!kept.is_valid()) Py_RETURN_NONE;
    PyObject* raised = kept.release().ptr();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(raised))), raised, PyException_GetTraceback(raised));
    return nullptr;
}

PyMethodDef g_put_back_def{"put_back_held_signal_handlers", &put_back_in_child, METH_NOARGS,
                           "Puts back, in the child of a fork, the signal handlers a host lookup held."};
#endif

}  // namespace

SignalsHeld::SignalsHeld() {
    if (!runs_signal_handlers()) return;
    held_ = true;
    if (g_holds++ > 0) return;
#if !defined(_WIN32)
    g_holding_thread = pthread_self();
#endif
    (void)handler_raised_class();
    nb::handle get = module_attr("_signal", "getsignal");
    nb::handle set = module_attr("_signal", "signal");
    nb::handle note = stand_in();
    // Python's own handler of SIGINT raises KeyboardInterrupt, which no
    // lookup takes for an answer: it stays, and stops the call as it stops
    // any Python code.
    nb::handle interrupts = module_attr("_signal", "default_int_handler");
    try {
        // Handlers a parent's hold replaced, in a child whose at-fork hook
        // has not run yet (an earlier hook of the child's made a request).
        if (!g_held.empty()) put_back([&] { keep_raised(); });
        throw_kept(nullptr);
        for (const ValidSignal& valid : valid_signals()) {
            const int signum = valid.signum;
            PyObject* number = valid.number;
            nb::object handler = nb::steal(PyObject_Vectorcall(get.ptr(), &number, 1, nullptr));
            if (!handler.is_valid()) throw nb::python_error();
            // SIG_DFL and SIG_IGN are no callables; None is a handler that
            // Python did not set.
            if (!PyCallable_Check(handler.ptr()) || handler.is(note) || handler.is(interrupts)) continue;
            Held held{};
            held.signum = signum;
            held.handler = handler;
#if !defined(_WIN32)
            if (sigaction(signum, nullptr, &held.action) != 0) continue;
#endif
#if !defined(_WIN32)
            const struct sigaction action = held.action;
#endif
            g_held.push_back(std::move(held));
            // signal.signal first runs the handlers of the signals that have
            // arrived, as they are set now (before this hold began, or the
            // stand-in).
            set(signum, note);
#if !defined(_WIN32)
            // The operating system's handler is Python's own either way: the
            // flags stay as the process had them.
            sigaction(signum, &action, nullptr);
#endif
        }
    } catch (...) {
        release();
        throw;
    }
}

void SignalsHeld::release() noexcept {
    if (!held_) return;
    held_ = false;
    // A hold that a handler began while the outer one puts handlers back does
    // not replace them again.
    if (g_holds == 1) put_back([&] { keep_raised(); });
    --g_holds;
}

void SignalsHeld::keep_raised() noexcept {
    nb::python_error raised;  // takes the error set
    if (kept_.is_valid()) PyException_SetContext(raised.value().ptr(), kept_.release().ptr());
    kept_ = nb::borrow(raised.value());
}

void SignalsHeld::throw_kept(const nb::python_error* pending) {
    if (!kept_.is_valid()) return;
    nb::object raised = std::move(kept_);
    // The deepest context of what was kept gets the held call's error.
    if (pending != nullptr) {
        PyObject* last = raised.ptr();
        while (PyObject* context = PyException_GetContext(last)) {
            Py_DECREF(context);  // held by `last`
            last = context;
        }
        if (last != pending->value().ptr()) PyException_SetContext(last, pending->value().inc_ref().ptr());
    }
    PyObject* value = raised.release().ptr();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
    throw nb::python_error();
}

HeldCall::HeldCall(const SignalsHeld& hold) {
    if (!hold.holds()) return;
    counted_ = true;
    outer_ = g_running;
    g_running = this;
}

void HeldCall::end() noexcept {
    if (!counted_) return;
    counted_ = false;
    g_running = outer_;
}

void HeldCall::keep(PyObject* exception) noexcept {
    // A handler that raised before (whose carrier a finalizer dropped) is the
    // context of this one.
    if (raised_.is_valid() && raised_.ptr() != exception)
        PyException_SetContext(exception, raised_.release().ptr());
    raised_ = nb::borrow(exception);
}

nb::python_error HeldCall::handler_exception() {
    PyObject* value = raised_.release().ptr();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value, PyException_GetTraceback(value));
    return nb::python_error();
}

void put_back_held_handlers_after_fork() {
#if !defined(_WIN32)
    static PyObject* hook = [] {
        PyObject* f = PyCFunction_New(&g_put_back_def, nullptr);
        if (f == nullptr) throw nb::python_error();
        return f;
    }();
    nb::handle register_at_fork = module_attr("posix", "register_at_fork");
    register_at_fork(nb::arg("after_in_child") = nb::handle(hook));
#endif
}

}  // namespace kx::host
