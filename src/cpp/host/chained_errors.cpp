#include "host/chained_errors.hpp"

namespace kx::host {

namespace {

// Marks `exc` (a new reference) as the front end's own; the reference is
// dropped when it cannot be marked. Apart from the raise below, so that the
// raise's frame holds nothing to release as the refusal is unwound.
void mark_own(PyObject* exc) {
    try {
        mark(exc, Mark::own);
    } catch (...) {
        Py_DECREF(exc);
        throw;
    }
}

[[noreturn]] void raise_chained(PyObject* exc_type, const std::string& message, const nb::python_error& caught,
                                bool as_cause) {
    // The message is built with its length (a NUL character is kept) and
    // invalid UTF-8 is replaced, as for every other raised message.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) throw nb::python_error();
    PyObject* exc = PyObject_CallOneArg(exc_type, text);
    Py_DECREF(text);
    if (!exc) throw nb::python_error();
    PyObject* previous = caught.value().ptr();
    PyException_SetContext(exc, Py_NewRef(previous));
    if (as_cause) PyException_SetCause(exc, Py_NewRef(previous));
    mark_own(exc);
    // Restore rather than SetObject: no further implicit chaining may replace the context.
    PyErr_Restore(Py_NewRef(exc_type), exc, nullptr);
    throw nb::python_error();
}

}  // namespace

void raise_with_context(PyObject* exc_type, const std::string& message, const nb::python_error& caught) {
    raise_chained(exc_type, message, caught, false);
}

void raise_from(PyObject* exc_type, const std::string& message, const nb::python_error& caught) {
    raise_chained(exc_type, message, caught, true);
}

}  // namespace kx::host
