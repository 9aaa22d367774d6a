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
//
// Implemented in host.cpp, beside the raising of the front end's exceptions.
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
// The marks `exception` carries in the calling thread (Mark bits, 0 for none).
unsigned marks_of(PyObject* exception) noexcept;
inline bool has_mark(PyObject* exception, Mark mark) noexcept {
    return (marks_of(exception) & static_cast<unsigned>(mark)) != 0;
}

namespace marks_detail {

struct Entry {
    PyObject* exception;  // a strong reference
    unsigned char marks;
};

// The marks of a thread, oldest first: those of the outermost call first,
// those of the innermost one last; the first few in the thread's own storage.
// Plain data, so that the thread's copy needs no making, and one object, so
// that a call finds it once.
inline constexpr std::size_t kInline = 8;
struct ThreadMarks {
    Entry* entries;  // storage of `capacity` entries from the heap, or null while `own` holds them
    std::size_t count;
    std::size_t capacity;
    // The calls under way in the thread.
    std::size_t depth;
    // How many marks the thread may hold before those that nobody else holds
    // any more are given up.
    std::size_t prune_at;
    Entry own[kInline];
};
extern thread_local constinit ThreadMarks t_marks;

// The end of a call that made marks (see MarkScope).
void end_call(ThreadMarks& t, std::size_t from, bool outermost) noexcept;

}  // namespace marks_detail

// One call into the core, as far as marks go, from its beginning to its end:
// made when the call begins and destroyed when it ends, with the exception it
// ends with, if any, set as the raised exception (as a function of the C API
// leaves it). Made and destroyed with the interpreter lock held.
class MarkScope {
public:
    MarkScope() noexcept : t_(marks_detail::t_marks), begin_(t_.count) { ++t_.depth; }
    ~MarkScope() {
        const bool outermost = --t_.depth == 0;
        const std::size_t from = outermost ? 0 : begin_;
        if (t_.count > from) marks_detail::end_call(t_, from, outermost);
    }
    MarkScope(const MarkScope&) = delete;
    MarkScope& operator=(const MarkScope&) = delete;

private:
    marks_detail::ThreadMarks& t_;
    // The first mark of this call. Marks before it are the calls' around it
    // (giving up marks that nobody holds moves marks only towards the front).
    std::size_t begin_;
};

}  // namespace kx::host
