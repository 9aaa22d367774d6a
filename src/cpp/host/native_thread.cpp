#include "host/native_thread.hpp"

#include "host/host.hpp"
#include "host/thread_start_hold.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>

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

// What a starter and the thread it starts share until the thread has its
// thread state. It lives in the starter's frame, which waits for `settled`:
// once the thread has set it (under the mutex, notifying before it lets the
// mutex go) the thread touches it no more.
struct Start {
    PyObject* function = nullptr;  // the thread's own reference
    bool held = false;             // whether a test holds the thread as it takes its state
    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;
    bool has_state = false;

    void settle(bool with_state) {
        const std::lock_guard<std::mutex> lock(mutex);
        settled = true;
        has_state = with_state;
        changed.notify_one();
    }
};

// Settles a start as failed where the thread leaves its first steps without
// a thread state: Python ends a thread that asks for the interpreter lock
// once the interpreter finalizes by unwinding its stack, which runs this
// destructor on the way (the starter checks that the interpreter does not
// finalize before it starts a thread, and the process's end waits for the
// starter's call, so this is the last guard against a starter waiting for
// ever).
class SettlesOnUnwind {
public:
    explicit SettlesOnUnwind(Start& start) : start_(&start) {}
    ~SettlesOnUnwind() {
        if (start_ != nullptr) start_->settle(false);
    }
    SettlesOnUnwind(const SettlesOnUnwind&) = delete;
    SettlesOnUnwind& operator=(const SettlesOnUnwind&) = delete;

    // The thread has its state: the starter may go on, and `start` goes with it.
    void settle_with_state() {
        Start* start = start_;
        start_ = nullptr;
        start->settle(true);
    }

private:
    Start* start_;
};

// The body of a thread started here. It catches nothing: Python before 3.14
// ends a thread that asks for the interpreter lock once the interpreter
// finalizes by unwinding its stack, through this frame too. It settles its
// start only once `take_thread_state` has returned (a test's hold of the
// thread is inside that call).
void* run_function(void* argument) {
    Start& start = *static_cast<Start*>(argument);
    PyObject* function = start.function;
    const bool held = start.held;
    SettlesOnUnwind settles(start);
    const PyGILState_STATE state = take_thread_state(held);
    settles.settle_with_state();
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

// Starts the detached thread; false where the system gives none.
bool create_thread(Start& start) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    int failed = pthread_attr_setstacksize(&attributes, main_thread_stack_size());
    if (failed == 0) failed = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (failed == 0) {
        pthread_t thread;
        failed = pthread_create(&thread, &attributes, &run_function, &start);
    }
    pthread_attr_destroy(&attributes);
    return failed == 0;
}

// Waits, without the interpreter lock, until the thread has its state or has
// ended without one; whether it has one.
bool wait_for_thread_state(Start& start) {
    PyThreadState* saved = PyEval_SaveThread();
    bool has_state = false;
    {
        std::unique_lock<std::mutex> lock(start.mutex);
        start.changed.wait(lock, [&] { return start.settled; });
        has_state = start.has_state;
    }
    PyEval_RestoreThread(saved);
    return has_state;
}

}  // namespace

void start_thread(nb::handle function) {
    // A thread started as the interpreter finalizes would never get a state.
    if (interpreter_finalizes()) raise(PyExc_RuntimeError, diag_text<Diag::thread_not_started>());
    Start start;
    start.function = function.ptr();
    Py_INCREF(start.function);
    start.held = claim_thread_start_hold();
    if (!create_thread(start) || !wait_for_thread_state(start)) {
        Py_DECREF(start.function);
        raise(PyExc_RuntimeError, diag_text<Diag::thread_not_started>());
    }
}

}  // namespace kx::host
