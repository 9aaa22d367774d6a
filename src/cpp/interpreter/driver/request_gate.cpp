#include "interpreter/driver/request_gate.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/docs_urls.hpp"
#include "interpreter/intake/ast_extraction.hpp"

#include <chrono>

namespace kx {

RequestSavepoint::RequestSavepoint(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work)
    : functions_obj_(nb::borrow(functions)), classes_obj_(nb::borrow(classes)),
      constants_obj_(nb::borrow(constants)), work_obj_(nb::borrow(work)),
      functions_(nb::cast<FunctionRegistry&>(functions)), classes_(nb::cast<DataclassRegistry&>(classes)),
      constants_(nb::cast<ConstantRegistry&>(constants)), work_(nb::cast<WorkList&>(work)),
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
    work_.release();
    functions_.release(functions_mark_);
    classes_.release(classes_mark_);
    drop();
}

void RequestSavepoint::drop() noexcept {
    functions_obj_.reset();
    classes_obj_.reset();
    constants_obj_.reset();
    work_obj_.reset();
}

namespace {

// Moves what a request made into the oldest generation. Everything a compile
// made lives as long as its program, so examining it once per younger
// generation frees nothing. When no objects are frozen, freezing and
// unfreezing at once moves every tracked object to the oldest generation
// without a walk and leaves nothing frozen; otherwise the young generations
// are collected, in the request's own time. A failure here costs only speed.
void settle_young_objects() noexcept {
    try {
        nb::object frozen = host::module_attr("gc", "get_freeze_count")();
        if (PyLong_Check(frozen.ptr()) && PyLong_AsLong(frozen.ptr()) == 0) {
            host::module_attr("gc", "freeze")();
            host::module_attr("gc", "unfreeze")();
        } else {
            host::module_attr("gc", "collect")(1);
        }
    } catch (...) {
    }
    PyErr_Clear();
}

}  // namespace

RequestGate::RequestGate(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work)
    : functions_(nb::borrow(functions)), classes_(nb::borrow(classes)), constants_(nb::borrow(constants)),
      work_(nb::borrow(work)), sources_(nb::none()), data_model_(nb::none()) {
    // Refused here rather than at the first request.
    (void)nb::cast<FunctionRegistry&>(functions);
    (void)nb::cast<DataclassRegistry&>(classes);
    (void)nb::cast<ConstantRegistry&>(constants);
    (void)nb::cast<WorkList&>(work);
}

bool RequestGate::runs_in_this_thread() const {
    return owner_.load() == PyThread_get_thread_ident();
}

void RequestGate::acquire() {
    if (lock_.try_lock()) return;
    // Another thread's request runs: wait for it without the interpreter lock,
    // looking for signals now and then, so that Ctrl-C ends the wait.
    for (;;) {
        bool taken;
        {
            nb::gil_scoped_release unlocked;
            taken = lock_.try_lock_for(std::chrono::milliseconds(20));
        }
        if (taken) return;
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
}

nb::object RequestGate::run(nb::handle body, const nb::tuple& args, bool hands_off) {
    if (runs_in_this_thread()) {  // a request made while one runs belongs to it
        PyObject* result = PyObject_Call(body.ptr(), args.ptr(), nullptr);
        if (result == nullptr) throw nb::python_error();
        return nb::steal(result);
    }
    acquire();
    try {
        savepoint_.emplace(functions_, classes_, constants_, work_);
        sources_ = nb::cast(new SourceSnapshot(), nb::rv_policy::take_ownership);
    } catch (...) {
        savepoint_.reset();
        sources_ = nb::none();
        lock_.unlock();
        throw;
    }
    const bool collector_was_enabled = PyGC_Disable() != 0;
    owner_.store(PyThread_get_thread_ident());

    PyObject* result = PyObject_Call(body.ptr(), args.ptr(), nullptr);
    if (result == nullptr) {
        nb::python_error error;
        end(false, hands_off, collector_was_enabled);
        if (error.matches(PyExc_ValueError)) {
            try {
                add_docs_note(error.value());
            } catch (...) {
                PyErr_Clear();  // the refusal itself matters more than its note
            }
        }
        throw error;
    }
    end(true, hands_off, collector_was_enabled);
    return nb::steal(result);
}

void RequestGate::end(bool committed, bool hands_off, bool collector_was_enabled) noexcept {
    if (committed) {
        savepoint_->release();
        if (hands_off) {
            handed_off_ = true;
            data_model_ = nb::none();
        }
    } else {
        savepoint_->undo();
    }
    savepoint_.reset();
    leave_module_table(classes_);
    sources_ = nb::none();
    owner_.store(0);
    lock_.unlock();
    // Settling may run finalizers of the model's objects: the request is over by then.
    if (collector_was_enabled) {
        settle_young_objects();
        PyGC_Enable();
    }
}

int RequestGate::traverse(visitproc visit, void* arg) const {
    for (const nb::object* held : {&functions_, &classes_, &constants_, &work_, &sources_, &data_model_})
        Py_VISIT(held->ptr());
    return 0;
}

void RequestGate::clear_references() {
    // A running request holds its program, so an unreachable gate runs none.
    if (savepoint_) return;
    for (nb::object* held : {&functions_, &classes_, &constants_, &work_, &sources_, &data_model_})
        *held = nb::none();
}

}  // namespace kx
