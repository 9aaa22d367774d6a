#include "interpreter/driver/request_gate.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/docs_urls.hpp"
#include "interpreter/driver/process_end.hpp"
#include "interpreter/intake/ast_extraction.hpp"

#include <chrono>
#include <mutex>
#include <new>
#include <unordered_set>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace kx {

namespace {

// Every gate of the process, so that a fork can tell which of them a thread
// that the child lacks was in. Changed with the interpreter lock held, and
// under its mutex, which a fork holds from just before it to just after, so
// that the child finds the set whole even when code without the interpreter
// lock forks.
struct AllGates {
    std::mutex mutex;
    std::unordered_set<RequestGate*> gates;
};

AllGates& all_gates() {
    static auto* all = new AllGates();  // lives as long as the process
    return *all;
}

#if !defined(_WIN32)
void gates_before_fork() noexcept { all_gates().mutex.lock(); }
void gates_after_fork_in_parent() noexcept { all_gates().mutex.unlock(); }
void gates_after_fork_in_child() noexcept {
    AllGates& all = all_gates();
    const unsigned long forked_by = PyThread_get_thread_ident();
    for (RequestGate* gate : all.gates) gate->after_fork_in_child(forked_by);
    all.mutex.unlock();
}
[[maybe_unused]] const int g_gates_fork_handler =
    pthread_atfork(&gates_before_fork, &gates_after_fork_in_parent, &gates_after_fork_in_child);
#endif

// How long the first thread in line waits before the lock is handed to it
// rather than left for any thread to take; how often a waiting thread looks
// whether the lock is free; how often it looks for an interrupt.
constexpr auto kHandOverAfter = std::chrono::microseconds(1000);
constexpr auto kLookAgainAfter = std::chrono::microseconds(1000);
constexpr auto kWaitBetweenSignalChecks = std::chrono::milliseconds(20);

}  // namespace

RequestSavepoint::RequestSavepoint(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work,
                                   bool nested)
    : functions_obj_(nb::borrow(functions)), classes_obj_(nb::borrow(classes)),
      constants_obj_(nb::borrow(constants)), work_obj_(nb::borrow(work)),
      functions_(nb::cast<FunctionRegistry&>(functions)), classes_(nb::cast<DataclassRegistry&>(classes)),
      constants_(nb::cast<ConstantRegistry&>(constants)), work_(nb::cast<WorkList&>(work)), nested_(nested),
      generated_mark_(mark_generated_modules(classes)), work_mark_(work_.mark()),
      constants_mark_(constants_.mark()), classes_mark_(classes_.mark()), functions_mark_(functions_.mark()) {}

void RequestSavepoint::undo() noexcept {
    if (!open_) return;
    open_ = false;
    work_.undo_to(work_mark_);
    undo_generated_modules(classes_obj_, generated_mark_);
    functions_.undo_to(functions_mark_);
    constants_.undo_to(constants_mark_);
    classes_.undo_to(classes_mark_);
    drop();
}

void RequestSavepoint::release() noexcept {
    if (!open_) return;
    open_ = false;
    // The running request may still be undone to a place in the queue.
    if (!nested_) work_.release();
    functions_.release(functions_mark_);
    classes_.release(classes_mark_);
    drop();
}

void RequestSavepoint::abandon() noexcept {
    open_ = false;
    drop();
}

void RequestSavepoint::drop() noexcept {
    functions_obj_.reset();
    classes_obj_.reset();
    constants_obj_.reset();
    work_obj_.reset();
}

namespace {

// Adds the documentation note to a refusal. An exception raised while the
// note is added that is no Exception (an interrupt that arrived as the request
// ended, taken when the note's code looked for signals) goes to the caller in
// place of the refusal, which it carries as its context; any other failure
// leaves the refusal without its note.
void note_refusal(const nb::python_error& refusal) {
    if (!refusal.matches(PyExc_ValueError)) return;
    try {
        add_docs_note(refusal.value());
    } catch (nb::python_error& failed) {
        if (failed.matches(PyExc_Exception)) return;
        PyException_SetContext(failed.value().ptr(), refusal.value().inc_ref().ptr());
        throw;
    } catch (...) {
    }
}

}  // namespace

RequestGate::RequestGate(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work)
    : functions_(nb::borrow(functions)), classes_(nb::borrow(classes)), constants_(nb::borrow(constants)),
      work_(nb::borrow(work)), sources_(nb::none()), data_model_(nb::none()), data_model_at_begin_(nb::none()) {
    // Refused here rather than at the first request.
    (void)nb::cast<FunctionRegistry&>(functions);
    (void)nb::cast<DataclassRegistry&>(classes);
    (void)nb::cast<ConstantRegistry&>(constants);
    (void)nb::cast<WorkList&>(work);
    AllGates& all = all_gates();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.gates.insert(this);
}

RequestGate::~RequestGate() {
    {
        AllGates& all = all_gates();
        std::lock_guard<std::mutex> guard(all.mutex);
        all.gates.erase(this);
    }
    let_go_of_lost_request();
}

// A thread waiting for the lock, on its own stack, in the gate's line. The
// thread that hands it the lock releases `wake`, and so does the thread that
// makes it the first in line.
struct RequestGate::Waiter {
    unsigned long thread;
    PyThread_type_lock wake;
    std::chrono::steady_clock::time_point since;
    Waiter* next = nullptr;
};

void RequestGate::after_fork_in_child(unsigned long forked_by) noexcept {
    first_waiter_.store(nullptr);
    last_waiter_ = nullptr;
    const unsigned long holder = holder_.load();
    if (holder == 0 || holder == forked_by) return;
    if (handed_over_) {
        holder_.store(0);
        holds_ = 0;
        handed_over_ = false;
        return;
    }
    lost_ = true;
}

void RequestGate::let_go_of_lost_request() noexcept {
    if (!lost_ || !savepoint_) return;
    savepoint_->abandon();
    savepoint_.reset();
}

void RequestGate::refuse_if_lost() {
    if (!lost_) return;
    let_go_of_lost_request();
    host::raise(PyExc_RuntimeError, diag_text<Diag::program_lost_in_fork>());
}

bool RequestGate::holds_lock() const { return !lost_ && holder_.load() == PyThread_get_thread_ident(); }

// Only the thread holding the lock writes depth_, so a thread that does not
// hold it never reads it.
bool RequestGate::runs_in_this_thread() const { return holds_lock() && depth_ > 0; }

void RequestGate::acquire() {
    if (holds_lock()) {
        ++holds_;
        return;
    }
    const unsigned long me = PyThread_get_thread_ident();
    // A free lock is taken even while threads wait for it, until the first in
    // line has waited long enough to be handed it: a thread that makes request
    // after request keeps the program for a while instead of passing it on at
    // every request, and no thread waits much longer than that.
    if (holder_.load() == 0) {
        holder_.store(me);
    } else {
        wait_in_line(me);
    }
    holds_ = 1;
}

void RequestGate::wait_in_line(unsigned long me) {
    Waiter waiter{me, PyThread_allocate_lock(), std::chrono::steady_clock::now()};
    if (waiter.wake == nullptr) throw std::bad_alloc();
    (void)PyThread_acquire_lock(waiter.wake, WAIT_LOCK);  // free, so taken at once
    if (last_waiter_ != nullptr) {
        last_waiter_->next = &waiter;
    } else {
        first_waiter_.store(&waiter);
    }
    last_waiter_ = &waiter;
    for (;;) {
        // Without the interpreter lock, taken back in this frame, and only once
        // the lock was handed over, or is free after this thread waited long
        // enough to be handed it, or to look for an interrupt now and then, so
        // that Ctrl-C ends the wait. A thread that looks at a lock taken and
        // given up request after request does not take the interpreter lock
        // from the thread that uses it.
        PyThreadState* saved = PyEval_SaveThread();
        const auto look_for_signals_at = std::chrono::steady_clock::now() + kWaitBetweenSignalChecks;
        for (;;) {
            // Only the first in line looks whether the lock is free; the others
            // are woken as they come first.
            const auto sleep = first_waiter_.load() == &waiter ? kLookAgainAfter : kWaitBetweenSignalChecks;
            const PyLockStatus woke = PyThread_acquire_lock_timed(
                waiter.wake, std::chrono::duration_cast<std::chrono::microseconds>(sleep).count(), /*intr_flag=*/1);
            const unsigned long holder = holder_.load();
            const auto now = std::chrono::steady_clock::now();
            if (holder == me || (holder == 0 && now - waiter.since >= kHandOverAfter) || woke == PY_LOCK_INTR ||
                now >= look_for_signals_at)
                break;
        }
        PyEval_RestoreThread(saved);
        if (holder_.load() == me) {  // handed over, out of the line
            handed_over_ = false;
            break;
        }
        if (holder_.load() == 0) {  // given up, and no other thread took it first
            holder_.store(me);
            leave_the_line(&waiter);
            break;
        }
        if (PyErr_CheckSignals() != 0) {
            leave_the_line(&waiter);
            PyThread_free_lock(waiter.wake);
            throw nb::python_error();
        }
    }
    // Out of the line: no thread releases `wake` any more.
    PyThread_free_lock(waiter.wake);
}

void RequestGate::leave_the_line(const Waiter* waiter) noexcept {
    Waiter* before = nullptr;
    for (Waiter* at = first_waiter_.load(); at != nullptr; before = at, at = at->next) {
        if (at != waiter) continue;
        if (before != nullptr) {
            before->next = at->next;
        } else {
            first_waiter_.store(at->next);
            wake_the_first_in_line();
        }
        if (last_waiter_ == at) last_waiter_ = before;
        return;
    }
}

void RequestGate::wake_the_first_in_line() noexcept {
    if (Waiter* first = first_waiter_.load()) PyThread_release_lock(first->wake);
}

void RequestGate::release() noexcept {
    if (--holds_ > 0) return;
    Waiter* first = first_waiter_.load();
    if (first == nullptr || std::chrono::steady_clock::now() - first->since < kHandOverAfter) {
        // The first in line, if any, looks again soon.
        holder_.store(0);
        return;
    }
    first_waiter_.store(first->next);
    if (first->next == nullptr) last_waiter_ = nullptr;
    holder_.store(first->thread);
    handed_over_ = true;
    PyThread_release_lock(first->wake);
    wake_the_first_in_line();
}

nb::object RequestGate::run(nb::handle body, const nb::tuple& args, bool hands_off) {
    refuse_if_lost();
    CallUnderWay under_way;
    if (runs_in_this_thread()) return run_nested(body, args, hands_off);
    acquire();
    try {
        savepoint_.emplace(functions_, classes_, constants_, work_);
        sources_ = nb::cast(new SourceSnapshot(), nb::rv_policy::take_ownership);
        data_model_at_begin_ = data_model_;
    } catch (...) {
        savepoint_.reset();
        sources_ = nb::none();
        release();
        throw;
    }
    const bool collector_was_enabled = PyGC_Disable() != 0;
    depth_ = 1;

    PyObject* result = PyObject_Call(body.ptr(), args.ptr(), nullptr);
    if (result == nullptr) {
        nb::python_error error;
        end(false, hands_off, collector_was_enabled);
        note_refusal(error);
        throw error;
    }
    end(true, hands_off, collector_was_enabled);
    return nb::steal(result);
}

nb::object RequestGate::run_nested(nb::handle body, const nb::tuple& args, bool hands_off) {
    RequestSavepoint savepoint(functions_, classes_, constants_, work_, /*nested=*/true);
    const bool compiled_before = nested_compiled_;
    ++depth_;
    PyObject* result = PyObject_Call(body.ptr(), args.ptr(), nullptr);
    --depth_;
    if (result == nullptr) {
        nb::python_error error;
        savepoint.undo();
        nested_compiled_ = compiled_before;
        note_refusal(error);
        throw error;
    }
    savepoint.release();
    if (hands_off) nested_compiled_ = true;
    return nb::steal(result);
}

nb::object RequestGate::read(nb::handle body, const nb::tuple& args, nb::handle kwargs) {
    refuse_if_lost();
    CallUnderWay under_way;
    acquire();
    PyObject* keywords = host::absent(kwargs) ? nullptr : kwargs.ptr();
    PyObject* result = PyObject_Call(body.ptr(), args.ptr(), keywords);
    release();
    if (result == nullptr) throw nb::python_error();
    return nb::steal(result);
}

void RequestGate::end(bool committed, bool hands_off, bool collector_was_enabled) noexcept {
    if (committed) {
        savepoint_->release();
        if (hands_off || nested_compiled_) {
            handed_off_ = true;
            data_model_ = nb::none();
        }
    } else {
        savepoint_->undo();
        // A data model read while the request ran described what it undid.
        data_model_ = data_model_at_begin_;
    }
    data_model_at_begin_ = nb::none();
    nested_compiled_ = false;
    savepoint_.reset();
    leave_module_table(classes_);
    sources_ = nb::none();
    depth_ = 0;
    release();
    // The collector takes up where the caller left it: what the request made
    // is young, counted as the caller's allocations are, and collected when
    // the collector's own thresholds say so, with the caller's objects in the
    // generations they were in. That collection may run finalizers of the
    // model's objects: the request is over by then.
    if (collector_was_enabled) PyGC_Enable();
}

int RequestGate::traverse(visitproc visit, void* arg) const {
    for (const nb::object* held :
         {&functions_, &classes_, &constants_, &work_, &sources_, &data_model_, &data_model_at_begin_})
        Py_VISIT(held->ptr());
    return 0;
}

void RequestGate::clear_references() {
    let_go_of_lost_request();
    // A running request holds its program, so an unreachable gate runs none.
    if (savepoint_) return;
    for (nb::object* held :
         {&functions_, &classes_, &constants_, &work_, &sources_, &data_model_, &data_model_at_begin_})
        *held = nb::none();
}

}  // namespace kx
