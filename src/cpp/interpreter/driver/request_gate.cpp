#include "interpreter/driver/request_gate.hpp"

#include "host/host.hpp"
#include "host/source_file.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/docs_urls.hpp"
#include "interpreter/driver/process_end.hpp"
#include "interpreter/intake/ast_extraction.hpp"

namespace kx {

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

// Adds the documentation note to a refusal, a ValueError the front end
// raised itself (host::is_own_refusal); any other exception, a ValueError
// that the model's code or a signal's handler raised too, leaves as it is. An
// exception raised while the note is added (an interrupt that arrived as the
// request ended, taken when the note's code looked for signals) goes to the
// caller in place of the refusal, which it carries as its context.
void note_refusal(const nb::python_error& refusal) {
    if (!host::is_own_refusal(refusal)) return;
    try {
        add_docs_note(refusal.value());
    } catch (nb::python_error& failed) {
        PyException_SetContext(failed.value().ptr(), refusal.value().inc_ref().ptr());
        throw;
    } catch (...) {
    }
}


// The request's body called with the files it reads kept for it (a new
// reference, or null with the body's exception set). Nothing is thrown
// through here, so the request's own frame unwinds as before.
PyObject* call_with_its_reads(nb::handle body, const nb::tuple& args) noexcept {
    host::RequestFileReads reads;
    return PyObject_Call(body.ptr(), args.ptr(), nullptr);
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
}

RequestGate::~RequestGate() { let_go_of_lost_request(); }

void RequestGate::let_go_of_lost_request() noexcept {
    if (!lock_.lost() || !savepoint_) return;
    savepoint_->abandon();
    savepoint_.reset();
}

void RequestGate::refuse_if_lost() {
    if (!lock_.lost()) return;
    let_go_of_lost_request();
    host::raise(PyExc_RuntimeError, diag_text<Diag::program_lost_in_fork>());
}

// Only the thread holding the lock writes depth_, so a thread that does not
// hold it never reads it.
bool RequestGate::runs_in_this_thread() const { return holds_lock() && depth_ > 0; }

void RequestGate::acquire() {
    // The lock is lost when a signal handler of the thread forked while the
    // thread waited for it, and this is the child.
    if (!lock_.acquire()) refuse_if_lost();
}

nb::object RequestGate::run(nb::handle body, const nb::tuple& args, bool hands_off) {
    refuse_if_lost();
    CallUnderWay under_way;
    if (runs_in_this_thread()) return run_nested(body, args, hands_off);
    acquire();
    try {
        savepoint_.emplace(functions_, classes_, constants_, work_);
        sources_ = nb::cast(new SourceSnapshot(classes_), nb::rv_policy::take_ownership);
        data_model_at_begin_ = data_model_;
    } catch (...) {
        savepoint_.reset();
        sources_ = nb::none();
        lock_.release();
        throw;
    }
    const bool collector_was_enabled = PyGC_Disable() != 0;
    depth_ = 1;

    PyObject* result = call_with_its_reads(body, args);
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
    lock_.release();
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
    lock_.release();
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
