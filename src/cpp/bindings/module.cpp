#include "bindings/entry_guard.hpp"
#include "bindings/registry.hpp"
#include "bindings/source_identity.hpp"
#include "host/host.hpp"
#include "host/native_thread.hpp"
#include "host/thread_start_hold.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/driver/process_end.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <utility>
#include <vector>

namespace kx::bind {

namespace {
std::vector<std::pair<std::string, BindFn>>& entries() {
    static std::vector<std::pair<std::string, BindFn>> list;
    return list;
}
}  // namespace

Registrar::Registrar(const char* name, BindFn fn) { entries().emplace_back(name, fn); }

void run_all(nb::module_& root) {
    auto list = entries();
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, fn] : list) fn(root);
}

nb::module_ submodule(nb::module_& root, const char* dotted) {
    nb::module_ current = root;
    std::string path(dotted);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (nb::hasattr(current, part.c_str())) {
            current = nb::borrow<nb::module_>(current.attr(part.c_str()));
        } else {
            current = current.def_submodule(part.c_str());
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

}  // namespace kx::bind

namespace {

// Sets the front end's own error of `type` with `text` as the raised exception.
void set_own_error(PyObject* type, const std::string& text) {
    try {
        kx::host::raise(type, text);
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
}

// C++ failures that would otherwise reach the user as C++ text: a host value of
// an unexpected type becomes a TypeError, a broken internal invariant an
// AssertionError, both the front end's own. Python exceptions raised by the
// core pass through unchanged.
void translate_core_exception(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const nb::cast_error&) {
        set_own_error(PyExc_TypeError, kx::diag_text<kx::Diag::unexpected_value_type>());
    } catch (const std::bad_optional_access&) {
        set_own_error(PyExc_AssertionError, kx::diag_text<kx::Diag::internal_value_missing>());
    } catch (const std::bad_variant_access&) {
        set_own_error(PyExc_AssertionError, kx::diag_text<kx::Diag::internal_value_wrong_form>());
    } catch (const std::out_of_range&) {
        set_own_error(PyExc_AssertionError, kx::diag_text<kx::Diag::internal_index_out_of_range>());
    } catch (const std::length_error&) {
        set_own_error(PyExc_AssertionError, kx::diag_text<kx::Diag::internal_size_out_of_range>());
    }
}

}  // namespace

NB_MODULE(_native, m) {
    m.doc() = "Compiler core of the Kestrix Morvel front end";
    nb::register_exception_translator(&translate_core_exception);
    // nanobind reports at exit every object of the extension still alive then
    // as a leak. A program held at exit (by a daemon thread, a module global
    // kept past the collector's last pass) is no leak, and a user's program
    // must not end with such a report; the test suite turns it on.
    nb::set_leak_warnings(false);
    m.def("_report_leaks_at_exit", [](bool report) { nb::set_leak_warnings(report); }, nb::arg("report"),
          "Whether nanobind reports, at exit, the objects of the extension still alive then (off by default).");
    m.def("_start_thread", [](nb::handle function) { kx::host::start_thread(function); }, nb::arg("function"),
          "Calls function() in a new thread whose stack is as large as the main thread's, whatever "
          "threading.stack_size() is, and returns once that thread has its thread state; RuntimeError where "
          "the system gives no thread or the interpreter finalizes.");
    m.def("_hold_next_thread_start", [](double seconds) { kx::host::hold_next_thread_start(seconds); },
          nb::arg("seconds"),
          "For tests of the process's end: the next thread that _start_thread starts waits, before it takes its "
          "thread state, until the interpreter has finalized or seconds have passed (0: no wait).");
    m.attr("_source_identity") = kx::bind::source_identity();
    kx::bind::run_all(m);
    kx::bind::guard_every_entry(m);
    kx::watch_the_process_end();
}
