// Bindings of the built-in function compilers: the CALL_BI emitter, the
// fixed-signature binder, and the compilers of the math, aggregate, copy and
// utility built-ins, with the signatures under which the host calls them.
// The compilers take the expression callback and the context; the allocator,
// temp-type map, instruction list and error facts the host passes beside them
// are the context's own and are read from it.
#include "bindings/call_entry.hpp"
#include "bindings/compile_callback.hpp"
#include "bindings/label_hook.hpp"
#include "bindings/registry.hpp"
#include "host/ast_view.hpp"
#include "host/compile_convert.hpp"
#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_heap.hpp"
#include "interpreter/expressions/call_list_methods.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace kx::bind {

namespace {

using namespace nb::literals;
using Ctx = kx::ControlFlowContext;
using Temps = std::vector<std::int64_t>;

// A compiler of the common form (node, compile_expr, ctx).
using PlainCompiler = Temps (*)(nb::handle, const kx::CompileExpr&, Ctx&);
// A compiler with a name selector (node, name, compile_expr, ctx).
using NamedCompiler = Temps (*)(nb::handle, const std::string&, const kx::CompileExpr&, Ctx&);

// The compilers read a call's fields; anything else is refused up front.
nb::handle call_node(nb::handle node) {
    // Returns the node it was given, so the check can be wrapped around an argument in place. The
    // error shows the type of the refused object, not its content.
    if (kx::ast::kind(node) != kx::ast::Kind::Call)
        kx::host::raise_value_error(kx::diag_text<kx::Diag::expected_call_node>(kx::host::py_repr(node.type())));
    return node;
}

// The error facts the host hands over beside the context (the function's
// name, source lines and file) lay out the compiler's errors while it runs;
// one left as None keeps the context's own.
class ErrorFacts {
public:
    // The old values are copied in the initializer list, before the body overwrites any of them.
    // Each fact is replaced on its own: with a function name given and the other two None, only
    // ctx.func_name changes.
    ErrorFacts(nb::handle func_name, nb::handle source_lines, nb::handle filename, Ctx& ctx)
        : ctx_(ctx), func_name_(ctx.func_name), source_lines_(ctx.source_lines), filename_(ctx.filename) {
        if (func_name.is_valid() && !func_name.is_none()) ctx.func_name = kx::host::py_str(func_name);
        if (source_lines.is_valid() && !source_lines.is_none()) {
            // Builds a new list from whatever iterable came in, so the context holds a real list
            // that does not follow later changes to the caller's object.
            nb::list lines;
            for (nb::handle line : source_lines) lines.append(line);
            ctx.source_lines = std::move(lines);
        }
        if (filename.is_valid() && !filename.is_none()) ctx.filename = kx::host::message_text(filename);
    }
    // Puts the saved facts back when the binding returns and also when a compiler throws. Without
    // this, one call's function name or file would show up in the errors of the next.
    ~ErrorFacts() {
        ctx_.func_name = std::move(func_name_);
        ctx_.source_lines = std::move(source_lines_);
        ctx_.filename = std::move(filename_);
    }
    // A copy would restore the same context twice, the second time from its own saved values, so
    // copying is ruled out.
    ErrorFacts(const ErrorFacts&) = delete;
    ErrorFacts& operator=(const ErrorFacts&) = delete;

private:
    // Held by reference, so an ErrorFacts must be a local that ends before the context does. The
    // three members below hold the context's earlier values, not the host's overrides.
    Ctx& ctx_;
    std::string func_name_;
    kx::host::ObjectRef source_lines_;
    kx::ShownFile filename_;
};

// Binds a compiler of the common form under the host's ten-argument signature. For each call it
// installs the error facts, checks the node, wraps the callback, compiles, and then runs the label
// hook.
template <PlainCompiler F>
void def_builtin(nb::module_& m, const char* name, const char* doc) {
    m.def(
        name,
        [](nb::handle node, nb::handle compile_expr, nb::handle, nb::handle, nb::handle, nb::handle labels,
           nb::handle func_name, nb::handle source_lines, nb::handle filename, Ctx& ctx) {
            // Must be a named local: an unnamed temporary would be destroyed at the end of this
            // statement and restore the old facts before F runs. Being declared first, it also
            // still covers the label hook.
            const ErrorFacts facts(func_name, source_lines, filename, ctx);
            Temps result = F(call_node(node), compile_expr_from_py(compile_expr), ctx);
            // Reached only after F has succeeded. The result is held in a local meanwhile, so the
            // temps are returned unchanged by the hook.
            apply_label_hook(labels, ctx);
            return result;
        },
        "node"_a, "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(), "temp_types"_a.none(),
        "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "ctx"_a,
        doc);
}

// Differs from def_builtin by one string argument that tells F which function of a family is
// meant. `selector` is the keyword under which the host passes that string, since some entries
// call it func_name_base and others qualified_name.
template <NamedCompiler F>
void def_named(nb::module_& m, const char* name, const char* selector, const char* doc) {
    m.def(
        name,
        [](nb::handle node, const std::string& selected, nb::handle compile_expr, nb::handle, nb::handle, nb::handle,
           nb::handle labels, nb::handle func_name, nb::handle source_lines, nb::handle filename, Ctx& ctx) {
            const ErrorFacts facts(func_name, source_lines, filename, ctx);
            Temps result = F(call_node(node), selected, compile_expr_from_py(compile_expr), ctx);
            apply_label_hook(labels, ctx);
            return result;
        },
        "node"_a, nb::arg(selector), "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(),
        "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a, doc);
}

// A template argument must match the NamedCompiler pointer type exactly, with no conversion. This
// wrapper and the next give their compilers that exact form, so def_named can take them.
Temps min_max(nb::handle node, const std::string& base, const kx::CompileExpr& ce, Ctx& ctx) {
    return kx::compile_min_max_call(node, base, ce, ctx);
}
Temps any_all(nb::handle node, const std::string& base, const kx::CompileExpr& ce, Ctx& ctx) {
    return kx::compile_any_all_call(node, base, ce, ctx);
}

// The host's emitter: temps from `get_temp`, their types written through
// `temp_types`, and the record shown to `apply_labels_callback` before it is
// added to the context's current block.
nb::list emit_call_bi(const std::string& qualified_name, nb::handle return_types, nb::handle arg_temps,
                      nb::handle get_temp, nb::handle temp_types, nb::handle apply_labels_callback, Ctx& ctx) {
    // Allocation comes first: one get_temp call per return type, in order, so the n-th result temp
    // belongs to the n-th type. With no return types the list stays empty and the instruction is
    // still emitted.
    nb::list result_temps;
    for (nb::handle rt : return_types) {
        nb::object temp = get_temp();
        kx::TypeInfo t = kx::host::type_info_from_py(rt);
        // Set on the native copy whatever the host's record says, so a type taken from somewhere
        // else cannot bring its storage class along to the new temp.
        t.storage_class = kx::StorageClass::Ssa;
        temp_types[temp] = kx::host::type_info_to_py(t);
        result_temps.append(temp);
    }
    // The record carries the index of the registered string, not the text. For "math.sqrt" the
    // registered string is "KX!math.sqrt".
    const std::int64_t name_index = ctx.register_string("KX!" + qualified_name);
    nb::dict record;
    record[KX_NAME("op")] = "CALL_BI";
    record[KX_NAME("builtin_method_name_index")] = name_index;
    // The list objects themselves go into the record, not copies. A callback that edits them in
    // place changes the instruction, and for result_temps the returned list too.
    record[KX_NAME("arg_temps")] = arg_temps;
    record[KX_NAME("result_temps")] = result_temps;
    // None is tested first; any other falsy value also counts as no callback.
    if (!apply_labels_callback.is_none() && kx::host::truthy(apply_labels_callback)) apply_labels_callback(record);
    // The conversion to a native instruction has to come after the callback. Done earlier, labels
    // or other entries the callback writes into the record would be lost.
    ctx.add_instruction(kx::host::instruction_from_py(record));
    return result_temps;
}

}  // namespace

}  // namespace kx::bind

// Apart from the emitter, the argument binder and the unary math entry, which need signatures of
// their own, the compilers are registered through the shared templates. Errors of a template-made
// entry use the host's facts where given.
KX_BINDINGS("expressions.call_math_builtins") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_math_builtins");
    m.def(
        "generate_call_bi_instruction",
        [](const std::string& qualified_name, nb::handle return_types, nb::handle arg_temps, nb::handle get_temp,
           nb::handle temp_types, nb::handle, nb::handle apply_labels_callback, Ctx& ctx) {
            // The object goes into the instruction record as it is, so a tuple or other sequence
            // is refused here, before any result temp is allocated or typed.
            if (!PyList_Check(arg_temps.ptr()))
                kx::host::raise_type_error(kx::diag_text<kx::Diag::arg_temps_not_a_list>());
            return kx::bind::emit_call_bi(qualified_name, return_types, arg_temps, get_temp, temp_types,
                                          apply_labels_callback, ctx);
        },
        "qualified_name"_a, "return_types"_a, "arg_temps"_a, "get_temp"_a, "temp_types"_a, "instructions"_a.none(),
        "apply_labels_callback"_a.none(), "ctx"_a,
        "Emit one CALL_BI of 'KX!' + qualified_name; returns its result temps.");
    m.def(
        "bind_builtin_arguments",
        [](nb::handle expected_param_types, nb::handle node, nb::handle compile_expr, Ctx& ctx, nb::handle,
           nb::handle, nb::handle, const std::string& builtin_name) {
            // The expected types are converted to native ones, and the call check sits inside the
            // argument list. No label hook runs, since binding is only one step of a larger call
            // that the host completes itself.
            return kx::bind_builtin_arguments(kx::host::type_list_from_py(expected_param_types),
                                              kx::bind::call_node(node),
                                              kx::bind::compile_expr_from_py(compile_expr), ctx, builtin_name);
        },
        "expected_param_types"_a, "node"_a, "compile_expr"_a, "ctx"_a, "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "builtin_name"_a,
        "Bind a fixed list of positional arguments, each compiled and fitted; returns their temps.");
    m.def(
        "compile_math_unary_call",
        [](nb::handle node, const std::string& qualified_name, nb::handle builtin_type, nb::handle compile_expr,
           nb::handle, nb::handle, nb::handle, nb::handle labels, nb::handle, nb::handle, nb::handle, Ctx& ctx) {
            // Called for the check only; the returned handle is the same node.
            kx::bind::call_node(node);
            const kx::CompileExpr ce = kx::bind::compile_expr_from_py(compile_expr);
            std::optional<kx::BuiltinType> category = kx::builtin_type_from_py(builtin_type);
            if (!category) {
                // An unknown category is an error in any case, but the argument is bound first, as
                // one Float. A call with a faulty argument is thus reported for that, ahead of the
                // category. The bound temps are not used.
                kx::bind_builtin_arguments({kx::make_scalar(kx::Runtime::Float)}, node, ce, ctx, qualified_name);
                kx::host::raise_value_error(
                    kx::diag_text<kx::Diag::math_builtin_type_unexpected>(kx::host::py_str(builtin_type)));
            }
            // Dereferencing is valid here because the empty case has raised above.
            std::vector<std::int64_t> result = kx::compile_math_unary_call(node, qualified_name, *category, ce, ctx);
            kx::bind::apply_label_hook(labels, ctx);
            return result;
        },
        "node"_a, "qualified_name"_a, "builtin_type"_a, "compile_expr"_a, "get_temp"_a.none(),
        "instructions"_a.none(), "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(),
        "source_lines"_a.none(), "filename"_a.none(), "ctx"_a, "math.<f>(x): one CALL_BI on a Float argument.");
    kx::bind::def_builtin<kx::compile_abs_call>(m, "compile_abs_call", "abs(x) of a scalar number.");
    kx::bind::def_builtin<kx::compile_round_call>(m, "compile_round_call", "round(x) of a scalar number.");
    // Registered through the local wrapper. The host names the function as func_name_base, and
    // that string selects between the two.
    kx::bind::def_named<kx::bind::min_max>(m, "compile_min_max_call", "func_name_base",
                                           "min(...) / max(...) of one flat list or several scalars.");
    kx::bind::def_builtin<kx::compile_sum_call>(m, "compile_sum_call", "sum(xs) of a flat numeric list.");
    kx::bind::def_named<kx::bind::any_all>(m, "compile_any_all_call", "func_name_base",
                                           "any(xs) / all(xs) of a flat list.");
    kx::bind::def_builtin<kx::compile_len_call>(m, "compile_len_call", "len(x) of a list, [] or an ndarray.");
    kx::bind::def_builtin<kx::compile_sorted_call>(m, "compile_sorted_call", "sorted(xs) of an orderable list.");
    kx::bind::def_builtin<kx::compile_clone_call>(m, "compile_clone_call", "clone(x): a deep copy.");
    kx::bind::def_builtin<kx::compile_clone_into_call>(m, "compile_clone_into_call",
                                                     "clone_into(src, dst): a deep copy in place; no value.");
    // These two take the full qualified name as selector, hence the other keyword. The string is
    // not checked here; the compiler receives it as written.
    kx::bind::def_named<kx::compile_hash_mix_call>(m, "compile_hash_mix_call", "qualified_name",
                                                   "hash_mix(h, v) / hash_mix_float(h, v).");
    kx::bind::def_named<kx::compile_eq_guard_call>(m, "compile_eq_guard_call", "qualified_name",
                                                   "eq_guard_enter() / eq_guard_leave(); no value.");
    kx::bind::def_builtin<kx::compile_monotonic_call>(m, "compile_monotonic_call", "monotonic(): Float seconds.");
    kx::bind::def_builtin<kx::compile_sleep_call>(m, "compile_sleep_call", "time.sleep(s); no value.");
    // Re-seeding and seed combination sit with the other utility built-ins.
    kx::bind::def_plain<kx::compile_reseed_call>(m, "compile_reseed_call",
                                                 "kestrix.reseed(rng, seed): re-seeds in place; no value.");
    kx::bind::def_plain<kx::compile_combine_seeds_call>(
        m, "compile_combine_seeds_call", "combine_seeds(eval, global_seed, sample, trajectory, stream).");
}

// Offers the list methods twice: through one entry that is given the method name, and as separate
// functions tied to one method each. The separate ones take the list type from the caller instead
// of only a temp.
KX_BINDINGS("expressions.call_list_methods") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_list_methods");
    m.def(
        "compile_list_method_call",
        [](nb::handle node, const std::string& method_name, std::int64_t list_temp, nb::handle compile_expr, Ctx& ctx) {
            // The inner check must come first, because `func` is read from the node and only a
            // call is known to have it. A call such as f(x), whose callee is a plain name, is then
            // refused.
            if (kx::ast::kind(kx::bind::call_node(node).attr("func")) != kx::ast::Kind::Attribute)
                kx::host::raise_value_error(kx::diag_text<kx::Diag::method_call_without_attribute>());
            return kx::compile_list_method_call(node, method_name, list_temp,
                                                kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "method_name"_a, "list_temp"_a, "compile_expr"_a, "ctx"_a,
        "A method call on a list receiver already compiled into list_temp.");
    m.def(
        "_emit_list_copy",
        [](nb::handle list_type, std::int64_t list_temp, Ctx& ctx) {
            // Takes no node, so the host can ask for a copy where no call was written. The type
            // comes from the host's record, not from a lookup by temp.
            return kx::emit_list_copy(kx::host::type_info_from_py(list_type), list_temp, ctx);
        },
        "list_type"_a, "list_temp"_a, "ctx"_a, "LIST_COPY of list_temp into a new fresh list temp.");
    // The per-method compilers, each on its own.
    auto with_argument = [&m](const char* py_name, const char* method) {
        // `method` is captured as a pointer and read on each call, so it must be a literal, as in
        // the registrations below. `m` is used only while registering, which is why holding it by
        // reference is enough.
        m.def(
            py_name,
            [method](nb::handle node, nb::handle list_type, std::int64_t list_temp, nb::handle compile_expr, Ctx& ctx) {
                return kx::compile_one_list_method(method, kx::bind::call_node(node),
                                                   kx::host::type_info_from_py(list_type), list_temp,
                                                   kx::bind::compile_expr_from_py(compile_expr), ctx);
            },
            "node"_a, "list_type"_a, "list_temp"_a, "compile_expr"_a, "ctx"_a);
    };
    auto without_argument = [&m](const char* py_name, const char* method) {
        m.def(
            py_name,
            [method](nb::handle node, nb::handle list_type, std::int64_t list_temp, Ctx& ctx) {
                // Fills the callback slot of compile_one_list_method. If the compiler does ask for
                // an argument, it gets an empty list of temps, which means no value.
                const kx::CompileExpr none = [](nb::handle) -> std::vector<std::int64_t> { return {}; };
                return kx::compile_one_list_method(method, kx::bind::call_node(node),
                                                   kx::host::type_info_from_py(list_type), list_temp, none, ctx);
            },
            "node"_a, "list_type"_a, "list_temp"_a, "ctx"_a);
    };
    // The first string is the name the host calls, the second the method handed to
    // compile_one_list_method. Choose the helper by whether the method's argument has to be
    // compiled.
    with_argument("_compile_list_append", "append");
    with_argument("_compile_list_extend", "extend");
    without_argument("_compile_list_copy", "copy");
    without_argument("_compile_list_sort", "sort");
    without_argument("_compile_list_clear", "clear");
    without_argument("_compile_list_pop", "pop");
}

KX_BINDINGS("expressions.call_heap") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_heap");
    m.def(
        "compile_heap_call",
        [](nb::handle builtin_type, nb::handle node, nb::handle compile_expr, nb::handle func_name,
           nb::handle source_lines, nb::handle filename, Ctx& ctx) {
            // Done before the facts are installed, so a wrong node leaves the context untouched.
            kx::bind::call_node(node);
            const kx::bind::ErrorFacts facts(func_name, source_lines, filename, ctx);
            std::optional<kx::BuiltinType> which = kx::builtin_type_from_py(builtin_type);
            // Unlike the math entry, this refuses an unknown type at once, with no argument
            // compiled.
            if (!which)
                kx::host::raise_value_error(
                    kx::diag_text<kx::Diag::heap_builtin_type_unexpected>(kx::host::py_str(builtin_type)));
            // The facts object is still alive while this runs, so errors of the heap compiler
            // carry the host's function name, lines and file.
            return kx::compile_heap_call(*which, node, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "builtin_type"_a, "node"_a, "compile_expr"_a, "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a, "heapq.heapify / heappush / heappop on a list.");
    m.def(
        "_single_temp",
        [](nb::handle temp_list, nb::handle node, Ctx& ctx, const std::string& what) {
            // A result that is not a list counts as no value.
            std::vector<std::int64_t> temps;
            // Leaves the vector empty for None, a tuple and an empty list alike, so
            // require_single_value sees all three as zero values. The _single_temp of the choice
            // bindings keeps those cases apart.
            if (PyList_Check(temp_list.ptr()))
                for (nb::handle t : temp_list) temps.push_back(kx::host::to_int64(t, "temp"));
            return kx::require_single_value(temps, what, node, ctx);
        },
        "temp_list"_a.none(), "node"_a.none(), "ctx"_a, "what"_a, "The one temp of a compiled argument.");
    m.def(
        "_element_type",
        [](nb::handle list_type) {
            const kx::TypeInfo t = kx::host::type_info_from_py(list_type);
            // A level below 1 is a scalar, which has no element type. The check also keeps the
            // subtraction below from going negative.
            if (t.list_level < 1)
                kx::host::raise_value_error(kx::diag_text<kx::Diag::element_type_of_non_list>(kx::format_type_info(t)));
            // Level 2 gives level 1, a list again, and level 1 gives level 0, the bare element.
            // Instance type, the can-be-none flag, dtype and rank are carried over; what is not
            // passed, constness among it, takes the default of make_type_info.
            return kx::host::type_info_to_py(kx::make_type_info(t.runtime, t.instance_type, t.list_level - 1,
                                                                t.can_be_none, t.ndarray_dtype, t.ndarray_rank));
        },
        "list_type"_a, "The element type of a list type: one level less, without constness.");
}
