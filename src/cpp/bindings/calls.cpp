// Bindings of call dispatch: the built-in function table, call
// classification and built-in routing, cast calls and enum constructors,
// with the signatures under which the host calls them.
#include "bindings/compile_callback.hpp"
#include "bindings/registry.hpp"
#include "host/ast_view.hpp"
#include "host/compile_convert.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_builtin_methods.hpp"
#include "interpreter/expressions/call_cast_helper.hpp"
#include "interpreter/expressions/call_enum_constructors.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace kx::bind {

namespace {

// An empty result becomes a plain None, not a pair of Nones, so the host can test it directly.
// _extract_qualified_name below answers with the pair (None, None) instead, and callers must not
// mix up the two conventions.
nb::object builtin_pair(const std::optional<kx::BuiltinInfo>& info) {
    if (!info) return nb::none();
    return nb::make_tuple(info->qualified_name, kx::builtin_type_to_py(info->type));
}

// The facts of a call handed over one by one: where errors are laid out, and
// the host's optional hook, which sees (and may change) the record as a dict.
kx::CallSite call_site_from_py(nb::handle func_name, nb::handle source_lines, nb::handle filename,
                               nb::handle apply_labels_callback) {
    // A None function name becomes an empty string, while source_lines is kept as the host object
    // it is, None included. The last field, the label hook, starts empty and stays empty when the
    // host passes no callback.
    kx::CallSite site{func_name.is_none() ? std::string() : kx::host::py_str(func_name), nb::borrow(source_lines),
                      kx::host::optional_message_text(filename), {}};
    if (apply_labels_callback.is_valid() && !apply_labels_callback.is_none()) {
        // The lambda captures an owning reference, so the host callable lives as long as the hook
        // stored in the CallSite does, not just for this conversion.
        nb::object hook = nb::borrow(apply_labels_callback);
        // The hook is given the host form of the record, so its changes land there first. The
        // record is then read again from the host; without that second step a label set by the
        // hook would not reach the C++ side.
        site.apply_labels = [hook](kx::Instruction& record) {
            hook(kx::host::instruction_to_py(record));
            kx::host::reread_from_host(record);
        };
    }
    return site;
}

// The call compilers read the fields of an ast.Call; any other object is the
// caller's mistake, reported as such.
void require_call_expr(nb::handle node, const char* function) {
    // Raises TypeError and shows the repr of the object, whereas require_call raises ValueError
    // and shows only the name of the type. Host code that catches one of them will not catch the
    // other.
    if (kx::ast::kind(node) != kx::ast::Kind::Call)
        kx::host::raise_type_error(diag_text<Diag::expects_ast_node>(function, "Call", kx::host::py_repr(node)));
}

// None and an empty list are different answers: None says that the name is no built-in, so the
// host may try something else, while a list, even an empty one, means that the call has been
// compiled.
nb::object temps_or_none(const std::optional<std::vector<std::int64_t>>& temps) {
    if (!temps) return nb::none();
    return nb::cast(*temps);
}

}  // namespace

}  // namespace kx::bind

KX_BINDINGS("expressions.builtin_functions") {
    nb::module_ m = kx::bind::submodule(root, "expressions.builtin_functions");
    // Runs while the bindings load, before the host can call detect_builtin, whose answers carry a
    // BuiltinType member made by builtin_type_to_py.
    kx::make_builtin_type_class_at_load();
    m.def(
        "detect_builtin", [](nb::handle obj) { return kx::bind::builtin_pair(kx::detect_builtin(obj)); },
        nb::arg("obj").none(), "(qualified name, BuiltinType member) of a recognised built-in object, or None.");
    // The name is taken as any host object and turned into text by py_str. For example,
    // "math.sqrt" gives "KX!math.sqrt".
    m.def(
        "get_call_bi_name", [](nb::handle qualified_name) { return kx::get_call_bi_name(kx::host::py_str(qualified_name)); },
        nb::arg("qualified_name").none(), "The backend name of a built-in function: \"KX!\" + qualified name.");
    m.def("_table_namespace", &kx::builtin_table_namespace,
          "The table's module attributes; builds the table on first call.");
}

KX_BINDINGS("expressions.calls") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.calls");
    // The unnamed handles hold the places of arguments that the host passes but this binding does
    // not read. The nb::arg list below pairs with the parameters by position, so adding, dropping
    // or moving one means changing both lists together.
    m.def(
        "compile_call",
        [](nb::handle node, nb::handle compile_expr, nb::handle, nb::handle, nb::handle,
           nb::handle apply_labels_callback, nb::handle func_name, nb::handle source_lines, nb::handle filename,
           nb::handle, kx::ControlFlowContext& ctx) {
            kx::bind::require_call_expr(node, "compile_call");
            // The compiler and the nesting guard are locals because both must last until
            // compile_call returns: sub-expressions are compiled through the compiler's callback,
            // and the guard is held for all of that nested work.
            kx::ExpressionCompiler compiler(ctx, node, kx::bind::compile_expr_from_py(compile_expr));
            const kx::host::NestingGuard depth = compiler.nesting_guard(node);
            return kx::compile_call(
                node, compiler.callback(), ctx,
                kx::bind::call_site_from_py(func_name, source_lines, filename, apply_labels_callback));
        },
        "node"_a.none(), "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(), "temp_types"_a.none(),
        "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(),
        "check_registered_func"_a.none(), "ctx"_a,
        "Classify a call and compile it with the compiler of its kind; returns its result temps.");
    m.def(
        "_extract_qualified_name",
        [](nb::handle node) -> nb::object {
            // The chain a.b.c gives ("a.b.c", "a"). A chain that starts from something other than
            // a name, such as f().x, gives (None, None), so the host can unpack two values in
            // either case.
            std::optional<kx::QualifiedName> q = kx::extract_qualified_name(node);
            if (!q) return nb::make_tuple(nb::none(), nb::none());
            return nb::make_tuple(q->qualified_name, q->base_name);
        },
        "node"_a.none(), "(dotted name, root name) of a Name or Attribute chain rooted in a Name, else (None, None).");
    m.def(
        "_try_resolve_name_to_object",
        [](const std::string& name, nb::handle ctx) -> nb::object {
            // Only the context's function object is read, so any object that
            // carries one (or None for none) will do.
            nb::object func_obj = nb::getattr(ctx, KX_NAME("func_obj"), nb::none());
            // A name that cannot be resolved and a name bound to None both come back as None, so
            // the host cannot tell them apart from this result.
            std::optional<nb::object> obj = kx::try_resolve_name_to_object(name, func_obj);
            return obj ? *obj : nb::none();
        },
        "name"_a, "ctx"_a.none(), "The object a simple or dotted name denotes in the compiled function's module, or None.");
    m.def(
        "try_compile_builtin_call",
        [](nb::handle node, const std::string& name_to_resolve, nb::handle compile_expr, nb::handle, nb::handle,
           nb::handle, nb::handle apply_labels_callback, nb::handle func_name, nb::handle source_lines,
           nb::handle filename, kx::ControlFlowContext& ctx) {
            // The node check comes first, so a wrong node raises even when name_to_resolve is no
            // built-in. Unlike compile_call, this entry makes no ExpressionCompiler and takes no
            // nesting guard: the wrapped host callable goes straight to the core.
            kx::bind::require_call_expr(node, "try_compile_builtin_call");
            return kx::bind::temps_or_none(kx::try_compile_builtin_call(
                node, name_to_resolve, kx::bind::compile_expr_from_py(compile_expr), ctx,
                kx::bind::call_site_from_py(func_name, source_lines, filename, apply_labels_callback)));
        },
        "node"_a.none(), "name_to_resolve"_a, "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(),
        "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a,
        "Compile a call of a recognised built-in; returns its result temps, or None when the name is no built-in.");
}

KX_BINDINGS("expressions.call_cast_helper") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_cast_helper");
    m.def(
        "compile_cast_call",
        [](nb::handle node, const std::string& cast_type, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // This entry takes neither a label hook nor source details, so no CallSite is built,
            // and the host passes just the four arguments that are used.
            kx::bind::require_call_expr(node, "compile_cast_call");
            return kx::compile_cast_call(node, cast_type, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a.none(), "cast_type"_a, "compile_expr"_a, "ctx"_a, "Compile int(x), float(x) or bool(x) into one CAST.");
}

KX_BINDINGS("expressions.call_enum_constructors") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_enum_constructors");
    m.def(
        "compile_enum_constructor_call",
        [](nb::handle node, nb::handle enum_class, const std::string& enum_qualified_name, nb::handle compile_expr,
           nb::handle, nb::handle, nb::handle, nb::handle apply_labels_callback, nb::handle func_name,
           nb::handle source_lines, nb::handle filename, kx::ControlFlowContext& ctx) {
            // The class and its qualified name arrive separately, and both are passed on as given;
            // this binding does not check that they belong together, so the host must pass a
            // matching pair.
            kx::bind::require_call_expr(node, "compile_enum_constructor_call");
            return kx::compile_enum_constructor_call(
                node, enum_class, enum_qualified_name, kx::bind::compile_expr_from_py(compile_expr), ctx,
                kx::bind::call_site_from_py(func_name, source_lines, filename, apply_labels_callback));
        },
        "node"_a.none(), "enum_class"_a, "enum_qualified_name"_a, "compile_expr"_a, "get_temp"_a.none(),
        "instructions"_a.none(), "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(),
        "source_lines"_a.none(), "filename"_a.none(), "ctx"_a,
        "Compile EnumClass(i) into one CAST, registering the enum on first use.");
}

KX_BINDINGS("expressions.call_builtin_methods") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_builtin_methods");
    m.def(
        "compile_builtin_method_call",
        [](nb::handle node, const std::string& instance_type, const std::string& method_name, std::int64_t obj_temp,
           nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // The object of the method call comes as a temp number beside the node, so the host
            // needs that temp before it makes this call. The number is passed on without a range
            // check here.
            kx::bind::require_call_expr(node, "compile_builtin_method_call");
            return kx::compile_builtin_method_call(node, instance_type, method_name, obj_temp,
                                                   kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a.none(), "instance_type"_a, "method_name"_a, "obj_temp"_a, "compile_expr"_a, "ctx"_a,
        "Compile a method call on a built-in object type into one CALL_BI; returns its result temps.");
}
