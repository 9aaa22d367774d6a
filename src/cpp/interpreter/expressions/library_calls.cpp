#include "interpreter/expressions/library_calls.hpp"
#include "host/class_access.hpp"
#include "host/library_code.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/intake/symbol_resolver.hpp"

#include <optional>

namespace kx {

namespace {

// The library module a callee belongs to: the module its dotted prefix
// denotes ("np" of "np.argmax"), else the module of the library function it
// denotes. Null when there is none, or when it is the model's own.
nb::object library_module_of(const std::string& callee, const std::optional<nb::object>& obj,
                             const ControlFlowContext& ctx) {
    nb::object module;
    if (const std::size_t dot = callee.rfind('.'); dot != std::string::npos) {
        std::optional<nb::object> prefix = try_resolve_name_to_object(callee.substr(0, dot), ctx);
        if (prefix && PyModule_Check(prefix->ptr())) module = *prefix;
    }
    if (!module.is_valid() && obj && host::is_library_function(*obj)) {
        const std::string name = host::str_attr(*obj, "__module__");
        nb::object found = host::module_attr("sys", "modules").attr("get")(host::str_of(name), nb::none());
        if (PyModule_Check(found.ptr())) module = found;
    }
    if (!module.is_valid() || !host::is_library_module(host::str_attr(module, "__name__"))) return nb::object();
    return module;
}

// "Of the module 'math', these names compile: ceil, cos, ..." when the
// module offers built-ins.
void add_module_builtins_note(const nb::object& module, std::vector<std::string>& notes) {
    if (!module.is_valid()) return;
    const std::vector<std::string> names = builtin_names_of_module(module);
    if (names.empty()) return;
    std::string listed;
    for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + n;
    notes.push_back(diag_text<Diag::note_module_builtins>(host::str_attr(module, "__name__"), listed));
}

// The top-level package of a module name ("numpy" of "numpy.random").
std::string top_package(const std::string& module_name) { return module_name.substr(0, module_name.find('.')); }

// A library function of another package than the calling function's: a model
// installed as a package calls its own functions, wherever they lie.
bool is_foreign_library_function(nb::handle obj, const ControlFlowContext& ctx) {
    if (!host::is_library_function(obj)) return false;
    const std::string callee_package = top_package(host::str_attr(obj, "__module__"));
    if (callee_package.empty() || !ctx.func_obj.is_valid() || ctx.func_obj.is_none()) return true;
    return callee_package != top_package(host::str_attr(ctx.func_obj, "__module__"));
}

// A library function the compiler does not compile: one of the standard
// library, one implemented in C, or a Python function of an installed package
// that is not annotated as a model function must be (no annotation at all, or
// a parameter without one). A Python function of an installed package with
// every parameter annotated is model code that was installed (a modeller's
// shared helpers): it is compiled as the model's own. A method bound to an
// object of the library is not: its receiver, `self`, carries no annotation
// (the bound method's own signature leaves it out). A function whose
// signature the host cannot read is refused, with that error in `unreadable`
// as the refusal's cause.
bool is_refused_library_function(nb::handle obj, const ControlFlowContext& ctx,
                                 std::optional<nb::python_error>& unreadable) {
    if (!is_foreign_library_function(obj, ctx)) return false;
    if (host::library_kind_of_function(obj) == host::LibraryKind::standard) return true;
    return !is_function_object(obj) || PyMethod_Check(obj.ptr()) || !annotates_every_parameter(obj, unreadable);
}

}  // namespace

void refuse_library_function_call(nb::handle node, const std::string& callee, const ControlFlowContext& ctx,
                                  const CallSite& site) {
    const std::optional<nb::object> obj = try_resolve_name_to_object(callee, ctx);
    std::optional<nb::python_error> unreadable;
    if (!obj || !is_function_object(*obj) || !is_refused_library_function(*obj, ctx, unreadable)) return;
    std::string name = host::str_attr(*obj, "__qualname__");
    if (name.empty()) name = host::str_attr(*obj, "__name__");
    const std::string text =
        diag_text<Diag::library_function_call>(callee, name, host::str_attr(*obj, "__module__"));
    std::vector<std::string> notes;
    add_module_builtins_note(library_module_of(callee, obj, ctx), notes);
    host::raise_value_error_with_notes(site.format(node, text), notes, unreadable ? &*unreadable : nullptr);
}

std::vector<std::string> unresolved_call_notes(const std::string& callee, const ControlFlowContext& ctx,
                                               std::optional<nb::python_error>& unreadable) {
    const std::optional<nb::object> obj = try_resolve_name_to_object(callee, ctx);
    std::vector<std::string> notes;
    const nb::object module = library_module_of(callee, obj, ctx);
    if (obj && is_refused_library_function(*obj, ctx, unreadable)) {
        // Named through the module the user wrote ("numpy.argmax" for
        // "np.argmax", "heapq.heapreplace" rather than the C module that
        // defines it), else as the function names itself.
        const std::size_t dot = callee.rfind('.');
        const std::string full = dot != std::string::npos && module.is_valid()
                                     ? host::str_attr(module, "__name__") + callee.substr(dot)
                                     : host::library_function_name(*obj);
        notes.push_back(full == callee || full.empty()
                            ? diag_text<Diag::note_library_function>(callee)
                            : diag_text<Diag::note_library_function_named>(callee, full));
    }
    add_module_builtins_note(module, notes);
    return notes;
}

}  // namespace kx
