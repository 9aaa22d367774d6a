#include "host/signals_held.hpp"

namespace kx::host {

namespace {

// The hold in force in the thread that runs signal handlers (there is one
// such thread, and holds nest).
SignalsHeld* g_hold = nullptr;

// The handler that stands in for a held one: it notes the signal.
PyObject* note_signal(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1) Py_RETURN_NONE;
    const long signum = PyLong_AsLong(args[0]);
    if (signum == -1 && PyErr_Occurred()) return nullptr;
    if (g_hold != nullptr) {
        try {
            g_hold->arrived(static_cast<int>(signum));
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
    }
    // Outside a hold (one that could not put a handler back) the signal is
    // dropped: there is no handler to give it to.
    Py_RETURN_NONE;
}

PyMethodDef g_note_signal_def{"held_signal", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&note_signal)),
                              METH_FASTCALL, "Notes a signal whose handler is held back until a call ends."};

// The stand-in, made once and kept for the life of the process.
nb::handle stand_in() {
    static PyObject* made = [] {
        PyObject* f = PyCFunction_New(&g_note_signal_def, nullptr);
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

// The thread runs Python's signal handlers: the main thread of the main
// interpreter. While the interpreter finalizes, nothing is held: the modules
// that set handlers may be gone.
bool runs_signal_handlers() { return _PyOS_IsMainThread() != 0 && !interpreter_finalizes(); }

}  // namespace

SignalsHeld::SignalsHeld() {
    if (!runs_signal_handlers()) return;
    nb::handle get = module_attr("_signal", "getsignal");
    nb::handle set = module_attr("_signal", "signal");
    nb::handle note = stand_in();
    // Python's own handler of SIGINT raises KeyboardInterrupt, which no
    // lookup takes for an answer: it stays, and stops the call as it stops
    // any Python code.
    nb::handle interrupts = module_attr("_signal", "default_int_handler");
    outer_ = g_hold;
    g_hold = this;
    held_ = true;
    try {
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
            // Putting the handler back sets Python's own flags: those the
            // process had (signal.siginterrupt's) are put back after it.
            if (sigaction(signum, nullptr, &held.action) != 0) continue;
#endif
            handlers_.push_back(std::move(held));
            set(signum, note);
        }
    } catch (...) {
        release();
        throw;
    }
}

void SignalsHeld::release() noexcept {
    if (!held_) return;
    held_ = false;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    nb::handle set = module_attr("_signal", "signal");
    nb::handle get = module_attr("_signal", "getsignal");
    for (Held& held : handlers_) {
        // signal.signal first runs the handlers of the signals that arrived:
        // a stand-in notes its signal in this hold still; a handler put back
        // before may raise, and then nothing is changed, so it is asked
        // again, with the exception kept. Each time a signal has come, so a
        // failure that comes back each time (no memory) ends the tries.
        for (int tries = 0; tries < 16; ++tries) {
            PyObject* now = PyObject_CallFunction(get.ptr(), "i", held.signum);
            if (now == nullptr) {
                keep_raised();
                break;
            }
            const bool ours = now == stand_in().ptr();
            Py_DECREF(now);
            // A handler that code run meanwhile set stays.
            if (!ours) break;
            PyObject* old = PyObject_CallFunction(set.ptr(), "iO", held.signum, held.handler.ptr());
            if (old != nullptr) {
#if !defined(_WIN32)
                sigaction(held.signum, &held.action, nullptr);
#endif
                Py_DECREF(old);
                break;
            }
            keep_raised();
        }
    }
    handlers_.clear();
    g_hold = outer_;
    // The signals that arrived are handled as if they arrived now.
    for (int signum : arrived_) {
        if (outer_ == nullptr) {
            PyErr_SetInterruptEx(signum);
            continue;
        }
        try {
            outer_->arrived_.push_back(signum);
        } catch (const std::bad_alloc&) {
            PyErr_SetInterruptEx(signum);  // the handler then runs at once, inside the outer hold's call
        }
    }
    arrived_.clear();
    PyErr_Restore(type, value, trace);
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

void run_held_handlers(const nb::python_error* pending) {
    // Handlers run with no error set: the held call's error, if any, is held
    // by `pending` meanwhile.
    if (PyErr_CheckSignals() == 0) return;
    nb::python_error raised;
    if (pending != nullptr && raised.value().ptr() != pending->value().ptr())
        PyException_SetContext(raised.value().ptr(), pending->value().inc_ref().ptr());
    throw raised;
}

}  // namespace kx::host
