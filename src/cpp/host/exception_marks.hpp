// Who made an exception, told by identity. The front end marks the exceptions
// it raises itself (its refusals, and its few other errors) where it raises
// them, and the exceptions that a signal's handler raised where the front end
// itself ran the handlers (see pass_through in host.hpp). What it adds to a
// refusal (its notes, the place of a definition, the "compilation failed"
// line) and what it takes for a refusal it can do without are decided by
// these marks, never by an exception's class: an exception of the model's
// code or of a signal's handler may be of any class, a ValueError too.
//
// A mark holds its exception (a strong reference), for the thread that made
// it, and lives for the call into the core that made it: when that call ends
// its marks are dropped, but those of the exception it ends with (and of the
// exceptions that one holds as its cause or context), which stay for the call
// around it, if any. When a thread's outermost call ends, none is left. So
// a call ends holding nothing of what it did, and a call nested in another
// (a request of another program made by the model's code, a read, a callback
// into the core) leaves the marks of the one around it as they were.
#pragma once

#include <Python.h>

#include <cstddef>

namespace kx::host {

enum class Mark : unsigned char {
    // Raised by the front end itself.
    own = 1,
    // Raised by a signal's handler where the front end ran the handlers, or let
    // out by a step that takes nothing of the host's code (pass_through).
    passed_through = 2,
};

// Marks `exception` (an exception object) in the calling thread, holding it
// until the call that made the mark ends. Needs the interpreter lock.
void mark(PyObject* exception, Mark mark);
// Whether `exception` carries `mark` in the calling thread.
bool has_mark(PyObject* exception, Mark mark) noexcept;

// One call into the core, as far as marks go, from its beginning to its end:
// made when the call begins and destroyed when it ends, with the exception it
// ends with, if any, set as the raised exception (as a function of the C API
// leaves it). Made and destroyed with the interpreter lock held.
class MarkScope {
public:
    MarkScope() noexcept;
    ~MarkScope();
    MarkScope(const MarkScope&) = delete;
    MarkScope& operator=(const MarkScope&) = delete;

private:
    std::size_t begin_;        // the first mark of this call
    std::size_t outer_begin_;  // the first mark of the call around it
};

}  // namespace kx::host
