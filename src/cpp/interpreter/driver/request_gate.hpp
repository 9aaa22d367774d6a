// The edges of a program's requests. A request (compile, add_function) is
// whole or nothing: it begins in one call and ends in one call, with no host
// code of the model or of the program run between the steps of either, so an
// interrupt is taken before a request began or after it ended, never between.
#pragma once

#include "interpreter/driver/program_lock.hpp"
#include "interpreter/driver/work_list.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/function_registry.hpp"

#include <optional>

namespace kx {

// The savepoint of one request of a program: every holder of the program's
// state marks what it holds when the request begins. A refused request is
// undone in one call, each holder undoing its own part, the driver's work
// first and the registries below it after; nothing is built again and no host
// code of the model runs, so an interrupt cannot leave it half done. A
// savepoint dropped while still open undoes its request.
//
// Savepoints nest: a request made while another runs takes one of its own,
// inside the running one's. Undoing it puts back what it did alone; releasing
// it leaves what it did to the running request, to be kept or undone with it.
class RequestSavepoint {
public:
    RequestSavepoint(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work,
                     bool nested = false);
    ~RequestSavepoint() { undo(); }
    RequestSavepoint(const RequestSavepoint&) = delete;
    RequestSavepoint& operator=(const RequestSavepoint&) = delete;

    void undo() noexcept;
    void release() noexcept;
    // Lets go of the request without undoing or keeping anything: the thread
    // that ran it does not run in this process (a fork left it behind), and
    // what it left half done is not touched.
    void abandon() noexcept;

private:
    // The registries are no longer needed: a refusal kept by its caller holds no program through it.
    void drop() noexcept;

    nb::object functions_obj_, classes_obj_, constants_obj_, work_obj_;
    FunctionRegistry& functions_;
    DataclassRegistry& classes_;
    ConstantRegistry& constants_;
    WorkList& work_;
    bool nested_;
    GeneratedModulesSavepoint generated_mark_;
    WorkList::Savepoint work_mark_;
    ConstantRegistry::Savepoint constants_mark_;
    DataclassRegistry::Savepoint classes_mark_;
    FunctionRegistry::Savepoint functions_mark_;
    bool open_ = true;
};

// Where a program's requests begin and end, and what the program hands the
// backend after a compile. Requests of one program run one at a time: a
// request from another thread waits (without holding the interpreter lock,
// and an interrupt ends the wait before anything began); a request made while
// one runs in the same thread is nested in the running one. Reads of the
// program wait for another thread's request in the same way.
//
// In the child of a fork only the thread that forked runs on: a program that
// another thread was in (a request or a read) when the process forked is
// left as that thread had it, and its requests and reads are refused with a
// RuntimeError that says why.
class RequestGate {
public:
    RequestGate(nb::handle functions, nb::handle classes, nb::handle constants, nb::handle work);
    ~RequestGate();
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    // Runs body(*args) as one request. When it begins: the program's lock, a
    // savepoint of every holder, the source snapshot, the mark of the running
    // thread, the cyclic collector paused. When it ends: the commit (with the
    // hand-off when `hands_off`), or the undo with the documentation note on a
    // refusal; the generated modules out of the module table; the lock
    // released; the collector as the caller had it. A request nested in the
    // running one takes a savepoint of its own and nothing else: refused, it
    // is undone alone, whatever its caller then does with the refusal.
    nb::object run(nb::handle body, const nb::tuple& args, bool hands_off);

    // Runs body(*args, **kwargs) as a read of the program: it waits for a
    // request of another thread as a request does, and runs at once in the
    // thread that runs a request (the model's own code, called by it).
    nb::object read(nb::handle body, const nb::tuple& args, nb::handle kwargs);

    // Whether the calling thread runs a request of this program now.
    bool runs_in_this_thread() const;
    // How many requests of this program the calling thread runs one inside
    // the other: 0 outside a request, 1 in one that no other holds.
    std::size_t depth() const { return holds_lock() ? depth_ : 0; }

    // The source text read by the running request (None outside one).
    const nb::object& sources() const { return sources_; }
    // Whether a compile request has succeeded, and the data model made for
    // the backend since the last one (None until it is first read).
    bool handed_off() const { return handed_off_; }
    const nb::object& data_model() const { return data_model_; }
    void set_data_model(nb::handle model) { data_model_ = nb::borrow(model); }

    // Garbage-collector support: visit / drop every held host object.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    // The program's lock (see ProgramLock): taken by the outermost read or
    // request of a thread, and again by those nested in it.
    bool holds_lock() const { return lock_.held_by_this_thread(); }
    void acquire();
    // Refuses a request or read of a program lost to this process in a fork.
    void refuse_if_lost();
    // The request that a thread a fork left behind was running is let go of,
    // neither kept nor undone: that thread has no stack here.
    void let_go_of_lost_request() noexcept;

    nb::object run_nested(nb::handle body, const nb::tuple& args, bool hands_off);
    void end(bool committed, bool hands_off, bool collector_was_enabled) noexcept;

    nb::object functions_, classes_, constants_, work_;
    nb::object sources_;
    nb::object data_model_;
    nb::object data_model_at_begin_;  // what a refused request puts back
    bool handed_off_ = false;
    std::optional<RequestSavepoint> savepoint_;
    ProgramLock lock_;
    std::size_t depth_ = 0;              // requests the holder runs, one inside the other
    bool nested_compiled_ = false;       // a nested compile request succeeded in the running one
};

}  // namespace kx
