// The system's calls as the host's own os functions make them: with the
// interpreter lock released while they may block, and made again when a
// signal interrupts them (EINTR) once the signal's handlers have run, so that
// what a handler raises ends the call as itself and a handler that returns
// lets it go on. What a handler raises there is passed through (pass_through):
// whatever its class, no step takes it for an answer about the file. Their
// errors are the host's OSError of the errno, each meaning what it is; none
// can be a handler's exception.
#pragma once

#include "host/host.hpp"

#include <cerrno>

namespace kx::host {

// `call()` (a system call that returns -1 and sets errno when it fails), as
// above; the result, with errno as the call left it.
template <class Call>
auto retried(Call&& call) -> decltype(call()) {
    for (;;) {
        decltype(call()) result;
        int error;
        Py_BEGIN_ALLOW_THREADS
        result = call();
        error = errno;
        Py_END_ALLOW_THREADS
        if (result != -1 || error != EINTR) {
            errno = error;
            return result;
        }
        run_signal_handlers();
    }
}

// The OSError the host raises for errno on the file `path` (the subclass of
// that errno, with the file's name).
inline nb::python_error os_error(nb::handle path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    return nb::python_error();
}

}  // namespace kx::host
