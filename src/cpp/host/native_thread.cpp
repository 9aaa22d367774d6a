#include "host/native_thread.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <cstddef>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kx::host {

namespace {

// The stack of a thread started here where the main thread's is unlimited:
// the limit that most systems set for it.
constexpr std::size_t kStackWithoutLimit = std::size_t{8} << 20;

// The main thread's stack limit as the process has it now, in whole pages,
// no smaller than the least a thread may have.
std::size_t main_thread_stack_size() {
    std::size_t size = kStackWithoutLimit;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        size = static_cast<std::size_t>(limit.rlim_cur);
    size = std::max<std::size_t>(size, PTHREAD_STACK_MIN);
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const auto page_size = static_cast<std::size_t>(page);
        size = (size + page_size - 1) / page_size * page_size;
    }
    return size;
}

// The body of a thread started here. It holds no C++ object with a
// destructor and catches nothing: Python before 3.14 ends a thread that asks
// for the interpreter lock once the interpreter finalizes by unwinding its
// stack, through this frame too.
void* run_function(void* argument) {
    PyObject* function = static_cast<PyObject*>(argument);
    const PyGILState_STATE state = PyGILState_Ensure();
    PyObject* result = PyObject_CallNoArgs(function);
    if (result == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_SystemExit))
            PyErr_Clear();
        else
            PyErr_WriteUnraisable(function);
    }
    Py_XDECREF(result);
    Py_DECREF(function);
    PyGILState_Release(state);
    return nullptr;
}

}  // namespace

void start_thread(nb::handle function) {
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed == 0) {
        failed = pthread_attr_setstacksize(&attributes, main_thread_stack_size());
        if (failed == 0) failed = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (failed == 0) {
            // The thread's own reference, which it drops as it ends.
            Py_INCREF(function.ptr());
            pthread_t thread;
            failed = pthread_create(&thread, &attributes, &run_function, function.ptr());
            if (failed != 0) Py_DECREF(function.ptr());
        }
        pthread_attr_destroy(&attributes);
    }
    if (failed != 0) raise(PyExc_RuntimeError, diag_text<Diag::thread_not_started>());
}

}  // namespace kx::host
