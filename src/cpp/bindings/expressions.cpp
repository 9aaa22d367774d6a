// Bindings of the expression core: the expression entry and the node
// compilers of literals, names, compile-time constants, field reads and
// subscripts, with the signatures under which the host calls them.
#include "bindings/compile_callback.hpp"
#include "bindings/registry.hpp"
#include "host/type_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/constant_resolution.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/subscript.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace kx::bind {

namespace {

using namespace nb::literals;

// Gives callers that unpack two values a pair even when nothing was found, so `a, b = ...` works
// on both outcomes. `_extract_qualified_name` and `try_resolve_constant` of
// expressions.constant_resolution answer a miss this way, while `_try_resolve_constant` answers it
// with a bare None; the host tells the forms apart, so they cannot be swapped.
nb::object none_pair() { return nb::make_tuple(nb::none(), nb::none()); }

}  // namespace

}  // namespace kx::bind

KX_BINDINGS("expression_compiler") {
    nb::module_ m = kx::bind::submodule(root, "expression_compiler");
    // `expr` is marked as accepting None, so None reaches compile_expression instead of being
    // refused by nanobind as a TypeError. `ctx` is taken by reference and has no such mark, so a
    // context is required. Leaving out num_expected_temps gives an empty optional, which is not
    // the same as an expected count of 0.
    m.def(
        "compile_expression",
        [](nb::handle expr, kx::ControlFlowContext& ctx, std::optional<std::size_t> num_expected_temps) {
            return kx::compile_expression(expr, ctx, num_expected_temps);
        },
        nb::arg("expr").none(), nb::arg("ctx"), nb::arg("num_expected_temps") = nb::none(),
        "Compile one expression into the current block of ctx; returns its result temps.");
}

KX_BINDINGS("expressions.constants") {
    nb::module_ m = kx::bind::submodule(root, "expressions.constants");
    m.def(
        "compile_constant",
        [](nb::handle node, kx::ControlFlowContext& ctx) {
            // compile_constant works through an ExpressionCompiler, not on the context directly.
            // This one is bound to the given node and context and lives on the stack for this call
            // alone, so nothing may keep a reference to it after the return.
            kx::ExpressionCompiler compiler(ctx, node);
            return kx::compile_constant(node, compiler);
        },
        nb::arg("node"), nb::arg("ctx"),
          "Compile a literal (None, bool, int or float) into one instruction; returns [temp].");
}

KX_BINDINGS("expressions.names") {
    nb::module_ m = kx::bind::submodule(root, "expressions.names");
    // Turns the host's loose arguments into two lookups and a record of facts for the error
    // message, then hands them to compile_name. Both lambdas capture the arguments by reference
    // and so are valid only while this call runs.
    m.def(
        "compile_name",
        [](nb::handle node, nb::handle param_name_to_temp, nb::handle scope_lookup, nb::handle func_name,
           nb::handle source_lines, nb::handle filename, kx::ControlFlowContext* ctx) {
            // Looks a name up in the host's parameter table. A missing table and a missing name
            // both give nullopt, so the search can go on to the next source; with a table {"x":
            // 0}, "x" gives temp 0 and "y" gives nullopt. Temp 0 is a real answer, which is why
            // the result is an optional and not a number tested for zero.
            auto parameter = [&](const std::string& name) -> std::optional<std::int64_t> {
                if (param_name_to_temp.is_none()) return std::nullopt;
                nb::str key(name.c_str(), name.size());
                // Membership is asked first because indexing a dict with a missing key would raise
                // KeyError, and an unknown parameter is an ordinary outcome here.
                const int has = PySequence_Contains(param_name_to_temp.ptr(), key.ptr());
                // A negative result means a Python error is already set. It must be thrown before
                // the next test, since -1 counts as true and would be taken for a found name.
                if (has < 0) throw nb::python_error();
                if (!has) return std::nullopt;
                return kx::host::to_int64(param_name_to_temp[key], "parameter temp");
            };
            kx::NameTempLookup variable;
            // Without a scope_lookup, `variable` keeps its default state and is passed on like
            // that; no lookup that answers nullopt is put in its place.
            if (!scope_lookup.is_none()) {
                variable = [&](const std::string& name) -> std::optional<std::int64_t> {
                    // The host's callable answers None for an unknown name, or else something that
                    // can be indexed, whose item 0 is the temp. Further items are not read here.
                    // An exception raised by the callable passes through to the Python caller.
                    nb::object found = scope_lookup(name);
                    if (found.is_none()) return std::nullopt;
                    return kx::host::to_int64(found[0], "variable temp");
                };
            }
            // Absent facts get neutral values, so that compile_name need not deal with None: no
            // function name becomes an empty string and no source lines an empty list. A given
            // source_lines object is borrowed, not copied.
            kx::NameErrorFacts facts{
                func_name.is_none() ? std::string() : kx::host::py_str(func_name),
                source_lines.is_none() ? nb::object(nb::list()) : nb::borrow(source_lines),
                kx::host::optional_message_text(filename)};
            // `ctx` is a pointer here, unlike in the other bindings of this file, because the host
            // may leave it out; compile_name then receives a null pointer.
            return kx::compile_name(node, parameter, variable, facts, ctx);
        },
        nb::arg("node"), nb::arg("param_name_to_temp").none(), nb::arg("scope_lookup").none(),
        nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("filename").none(),
        nb::arg("ctx").none() = nb::none(),
        "Compile a name read: parameter, variable, then module constant; returns [temp].");
    m.def(
        "check_name_exists_in_scope",
        [](const std::string& name, const kx::ControlFlowContext& ctx) {
            return kx::check_name_exists_in_scope(name, ctx);
        },
        nb::arg("name"), nb::arg("ctx"));
}

KX_BINDINGS("expressions.constants_resolver") {
    nb::module_ m = kx::bind::submodule(root, "expressions.constants_resolver");
    m.def(
        "_extract_qualified_name",
        [](nb::handle node) -> nb::object {
            // The order of the tuple is part of the interface: the full qualified name first, then
            // its base name.
            std::optional<kx::QualifiedName> q = kx::extract_qualified_name(node);
            if (!q) return kx::bind::none_pair();
            return nb::make_tuple(q->qualified_name, q->base_name);
        },
        nb::arg("node"));
    m.def(
        "_try_resolve_constant",
        [](const std::string& name, kx::ControlFlowContext& ctx) -> nb::object {
            std::optional<kx::ResolvedConstant> r = kx::try_resolve_module_constant(name, ctx);
            // Three outcomes reach the host: None when nothing was resolved, (value, None) for a
            // constant without an enum type, and (value, type) for one with it. A constant whose
            // value is itself None still comes back inside a tuple and so differs from a miss.
            if (!r) return nb::none();
            return nb::make_tuple(r->value, r->enum_type ? nb::object(kx::host::type_info_to_py(*r->enum_type))
                                                         : nb::none());
        },
        nb::arg("name"), nb::arg("ctx"));
    // The common signature of the call and built-in compilers; only the name,
    // the temp types (ctx's own) and ctx take part.
    m.def(
        "try_compile_constant",
        [](nb::handle node, const std::string& name_to_resolve, nb::handle, nb::handle, nb::handle, nb::handle,
           nb::handle, nb::handle, nb::handle, nb::handle, kx::ControlFlowContext& ctx) -> nb::object {
            std::optional<std::vector<std::int64_t>> temps = kx::try_compile_constant(node, name_to_resolve, ctx);
            // None tells the host that there is no result and that it may try another way. It has
            // to be kept apart from a list, which means that instructions for the constant were
            // compiled and holds their temps.
            if (!temps) return nb::none();
            return nb::cast(*temps);
        },
        nb::arg("node"), nb::arg("name_to_resolve"), nb::arg("compile_expr").none(), nb::arg("get_temp").none(),
        nb::arg("instructions").none(), nb::arg("temp_types").none(), nb::arg("apply_labels_callback").none(),
        nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("ctx"));
}

KX_BINDINGS("expressions.constant_resolution") {
    nb::module_ m = kx::bind::submodule(root, "expressions.constant_resolution");
    m.def(
        "try_resolve_constant",
        [](const std::string& name, const kx::ControlFlowContext& ctx) -> nb::object {
            // Near in name to `_try_resolve_constant` of the resolver module, but with another
            // contract: the context is taken as const, and a miss is a pair of Nones, not a single
            // None.
            auto r = kx::try_resolve_constant(name, ctx);
            if (!r) return kx::bind::none_pair();
            return nb::make_tuple(r->first, r->second);
        },
        nb::arg("name"), nb::arg("ctx"));
}

KX_BINDINGS("expressions.attributes") {
    nb::module_ m = kx::bind::submodule(root, "expressions.attributes");
    m.def(
        "compile_attribute",
        [](nb::handle node, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // The host's compile_expr is a Python callable, while compile_attribute expects a C++
            // one; compile_node_with_py joins the two. compile_subscript is bound the same way.
            return kx::bind::compile_node_with_py(kx::compile_attribute, node, compile_expr, ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    // For an object that has been compiled already: its temp is passed in, so no compile_expr is
    // needed and the object expression is not evaluated a second time.
    m.def(
        "compile_attribute_on_temp",
        [](nb::handle node, std::int64_t obj_temp, kx::ControlFlowContext& ctx) {
            return kx::compile_attribute_on_temp(node, obj_temp, ctx);
        },
        nb::arg("node"), nb::arg("obj_temp"), nb::arg("ctx"));
}

KX_BINDINGS("expressions.subscript") {
    nb::module_ m = kx::bind::submodule(root, "expressions.subscript");
    m.def(
        "compile_subscript",
        [](nb::handle node, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            return kx::bind::compile_node_with_py(kx::compile_subscript, node, compile_expr, ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def(
        "_compile_subscript_of",
        [](nb::handle node, std::int64_t list_temp, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // The container arrives as a temp, as in compile_attribute_on_temp, but this function
            // still takes compile_expr, wrapped so that C++ can call back into the host for
            // subexpressions of the node.
            return kx::compile_subscript_of(node, list_temp, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        nb::arg("node"), nb::arg("list_temp"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def(
        "_compile_ndarray_shape_get",
        [](nb::handle node, std::int64_t array_temp, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            return kx::compile_ndarray_shape_get(node, array_temp, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        nb::arg("node"), nb::arg("array_temp"), nb::arg("compile_expr"), nb::arg("ctx"));
}
