// The C++ view of the Python host: raising Python exceptions, cached host
// objects, and small conversions shared by every module of the core.
#pragma once

#include <nanobind/nanobind.h>
// Every unit that converts to std::string must see the same caster (a unit
// without it would instantiate the generic one and break the others at link).
#include <nanobind/stl/string.h>

#include "host/exception_marks.hpp"
#include "host/object_ref.hpp"
#include "host/object_ref_cast.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb = nanobind;

namespace kx::host {

// The nanobind object a light reference stands for (null stays null): a new
// reference, or the one an rvalue ObjectRef hands over.
inline nb::object to_object(ObjectHandle h) { return nb::borrow(nb::handle(h.ptr())); }
inline nb::object to_object(ObjectRef&& r) { return nb::steal(nb::handle(r.release())); }

// Raise a real Python exception of the given class, marked as the front end's
// own (see exception_marks.hpp); C++ callers unwind with nb::python_error,
// which nanobind turns back into the pending exception.
[[noreturn]] void raise(PyObject* exc_type, const std::string& message);
// An exception of the given class with `message`, made and not raised yet,
// for a refusal that is given its cause or notes before raise_own raises it.
nb::object own_exception(PyObject* exc_type, const std::string& message);
// Raise the exception object `exc` that the front end made, marked as its own,
// with the exception being handled, if any, as its context (as Python's
// `raise` sets it).
[[noreturn]] void raise_own(nb::handle exc);
[[noreturn]] inline void raise_value_error(const std::string& m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_type_error(const std::string& m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_assertion_error(const std::string& m) { raise(PyExc_AssertionError, m); }
[[noreturn]] void raise_key_error(nb::handle key);
// Add `note` to the exception object `exc` (its add_note).
void add_note(nb::handle exc, std::string_view note);
// The notes an exception object carries (its __notes__), in order.
std::vector<std::string> notes_of(nb::handle exc);
// Raise a ValueError with `message` that carries `notes`, in order; raised
// from `cause` (its __cause__ and __context__) when one is given.
[[noreturn]] void raise_value_error_with_notes(const std::string& message, const std::vector<std::string>& notes,
                                               const nb::python_error* cause = nullptr);

// Imported module, cached for the life of the process (modules are never unloaded
// from under a running compile, and the cache holds a strong reference). While
// the interpreter finalizes, a module not cached is the one sys.modules holds,
// or one of those kept at the exit (below), or one Python still imports then;
// failing those, a RuntimeError that says so.
nb::handle module(const char* name);
// Whether the interpreter finalizes (the exit has begun to tear it down).
bool interpreter_finalizes();
// Keeps, weakly, every module the process has loaded, as the exit begins and
// before the interpreter finalizes, for module() to find while it finalizes.
void keep_the_modules_for_the_end();
// Attribute of a cached module, cached as well: module("typing").attr("Union") once.
// Both caches remember names by their address: pass string literals only.
nb::handle module_attr(const char* module_name, const char* attr);

std::string py_repr(nb::handle obj);
// str(obj) as UTF-8; a text with a lone surrogate, which UTF-8 cannot hold, is
// the host's UnicodeEncodeError.
std::string py_str(nb::handle obj);
// str(obj) as a message shows it: py_str, with each lone surrogate written as
// its escape (\ud800), so that any text the host holds can be shown.
std::string message_text(nb::handle obj);
// message_text of a value the host may not give (null or None: nothing), such
// as a file name handed in with an error's facts.
std::optional<std::string> optional_message_text(nb::handle obj);
bool truthy(nb::handle obj);
// Null or None: a value the host did not give.
inline bool absent(nb::handle obj) { return !obj.is_valid() || obj.is_none(); }
// A class (any type object).
inline bool is_class(nb::handle obj) { return PyType_Check(obj.ptr()); }
// dataclasses.is_dataclass(obj).
bool is_dataclass(nb::handle obj);
// The __name__ of obj's type.
std::string type_name_of(nb::handle obj);
// A host str holding `text`.
inline nb::str str_of(std::string_view text) { return nb::str(text.data(), text.size()); }

// Exceptions that no step of the front end takes for an answer, whatever
// their class: what a signal's handler raised where the front end itself ran
// the handlers (PyErr_CheckSignals at a system call that a signal
// interrupted), and what a step that takes nothing of the host's code let out
// (the function reader's first walk of its sample). Such an exception is
// carried through the core as it is and leaves the request as itself. They are
// told by their mark (Mark::passed_through), which lives for the call into the
// core that made it (see exception_marks.hpp).
void pass_through(const nb::python_error& e);
bool is_passed_through(const nb::python_error& e);
bool is_passed_through(nb::handle exception);

// `exception` was raised by the front end itself (a refusal, or another error
// of its own), and is no exception that a signal's handler raised: a refusal
// that the model's code, called by a handler, let out of a request of another
// program is the handler's. Only such an exception is given the front end's
// notes (the place of the statement or of the definition, the documentation
// note), or made into another refusal; any other leaves as itself, whatever
// its class.
bool is_own(nb::handle exception);
// Runs the handlers of the signals that arrived (PyErr_CheckSignals); what a
// handler raises is passed through and thrown.
void run_signal_handlers();

// `e` holds an exception of one of `classes` itself, not of a class derived
// from one, and not one passed through. A fallback written for what a lookup
// raises when there is nothing to find compares so: an exception that only
// shares a base class with those (a time limit's TimeoutError is an OSError; a
// signal handler may raise an exception of any class at any line of Python
// code) is no answer of the lookup, and goes on to the caller.
bool is_exactly(const nb::python_error& e, std::initializer_list<PyObject*> classes);

// `e` holds an exception of `cls` or of a class derived from it (as an
// `except cls` of the host's own code takes it), and not one passed through.
bool is_instance_of(const nb::python_error& e, nb::handle cls);

// `e` is what the host's file functions (os.stat, open, os.path.getsize) raise
// for a file that is not there or cannot be read: an OSError of the operating
// system's own classes for that, compared as is_exactly does.
bool is_file_unreadable(const nb::python_error& e);

// `e` is one of the errors the host's own code raises for input it cannot
// take (a value, type, name or attribute it does not have, text it does not
// parse or decode, a file it cannot read, a recursion or memory limit),
// compared as is_exactly does: what a step that only adds to an answer may
// meet and leave out. Any other exception (an interrupt, an exception a signal
// handler raises, the model's own) is not.
bool is_host_input_error(const nb::python_error& e);

// What `make` gives, or an empty one when making it raises one of the host's
// errors for input it cannot take (is_host_input_error): for what only adds to
// a refusal (a note that says what to write instead), which stands without
// it. An interrupt, or any other exception, goes on.
template <class Make>
auto or_empty_on_error(Make&& make) -> decltype(make()) {
    try {
        return make();
    } catch (nb::python_error& e) {
        if (!is_host_input_error(e)) throw;
        return {};
    }
}

// `e` is a refusal that the front end raised itself (is_own), a ValueError:
// one that is given the front end's notes as it leaves, or raised again
// placed where it was met.
bool is_own_refusal(const nb::python_error& e);

// `e` is a refusal of the compiler's own: a ValueError itself, the class
// every refusal is raised as (raise_diag), raised by the front end (is_own),
// made from no exception but such refusals. A refusal whose causes hold
// another exception (an annotation whose evaluation raised, which may be a
// signal handler's exception) carries that exception to the caller.
bool is_refusal(const nb::python_error& e);

// What `make` gives, or an empty one when the compiler refuses a part of it
// (is_refusal): for what only adds to a refusal (a note that says what to write
// instead, made by compiling a part of the statement or a form of it), which
// stands without it. Any other exception goes on: making a note runs host code
// (ast.unparse, copy.copy) and may run the model's, where a signal handler may
// run and raise an exception of any class, which is no answer.
template <class Make>
auto or_empty_on_refusal(Make&& make) -> decltype(make()) {
    try {
        return make();
    } catch (nb::python_error& e) {
        if (!is_refusal(e)) throw;
        return {};
    }
}

// Python int -> int64 with a ValueError naming what was expected on overflow or wrong type.
std::int64_t to_int64(nb::handle obj, std::string_view what);

// The items of a host iterable, in order; none for a null handle or None.
std::vector<nb::object> objects_of(nb::handle iterable);

// Fetch mapping[key]; raises the host's KeyError when absent.
nb::object get_item(nb::handle mapping, const char* key);
// mapping.get(key) or a null object.
nb::object get_optional(nb::handle mapping, const char* key);

}  // namespace kx::host
