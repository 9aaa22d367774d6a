// A C++ function that recurses over a structure handed in from Python (an
// annotation, a syntax tree) counts its depth in the host's recursion limit, so
// that an absurdly deep structure raises the host's RecursionError instead of
// exhausting the machine stack.
#pragma once

#include "host/host.hpp"

namespace kx::host {

class RecursionGuard {
public:
    // `where` completes the host's message "maximum recursion depth exceeded<where>".
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw nb::python_error();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace kx::host
