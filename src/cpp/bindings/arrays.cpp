// Bindings of the array, random-generator and distribution compilers, their
// tables and argument rules, with the signatures under which the host calls
// them. As for the other built-in compilers, the allocator, temp-type map,
// instruction list and error facts the host passes beside `ctx` are the
// context's own and are read from it.
#include "bindings/call_entry.hpp"
#include "bindings/compile_callback.hpp"
#include "bindings/label_hook.hpp"
#include "bindings/registry.hpp"
#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_generator_choice.hpp"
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

using NamedCompiler = Temps (*)(nb::handle, const std::string&, const kx::CompileExpr&, Ctx&);

// (node, qualified_name, compile_expr, get_temp, instructions, temp_types,
//  apply_labels_callback, func_name, source_lines, filename, ctx)
template <NamedCompiler F>
void def_named(nb::module_& m, const char* name, const char* doc) {
    // The lambda keeps `name` as a bare pointer and reads it again on every call, so the caller
    // must pass text that lives as long as the module; the registrations below pass string
    // literals. F is a template argument and needs no capture. The unnamed handles stay in the
    // signature only so that the host's positional and keyword calls still fit.
    m.def(
        name,
        [name](nb::handle node, const std::string& qualified_name, nb::handle compile_expr, nb::handle, nb::handle,
               nb::handle, nb::handle labels, nb::handle, nb::handle, nb::handle, Ctx& ctx) {
            // The node is declared with none(), so None reaches this check instead of failing
            // during argument conversion. It has to run before F, which takes the node as a call.
            require_call(node, name);
            Temps result = F(node, qualified_name, compile_expr_from_py(compile_expr), ctx);
            // The hook runs after F has returned, when the instructions of the call are already in
            // the context. If F throws, it is not reached.
            apply_label_hook(labels, ctx);
            return result;
        },
        "node"_a.none(), "qualified_name"_a, "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(),
        "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a, doc);
}

// Error facts handed in by the host.
kx::CallSite site_of(std::optional<std::string> func_name, nb::handle source_lines,
                     const std::optional<nb::str>& filename) {
    // The file name as a message shows it: a byte of its path that is no
    // UTF-8, which the host holds as a lone surrogate, as its escape.
    return kx::CallSite{func_name.value_or(""), nb::borrow(source_lines),
                        kx::host::optional_message_text(filename ? nb::handle(*filename) : nb::handle()), {}};
}

// The type of `temp` in a host mapping of temp -> record (null when absent).
std::optional<kx::TempInfo> host_temp_type(nb::handle temp_types, nb::handle temp) {
    // Needs only a `get` attribute, so a dict passes and so does any host object that offers the
    // same lookup. Otherwise the error names the Python type of what was handed in; a list, for
    // instance, is reported as "list".
    if (!nb::hasattr(temp_types, "get"))
        kx::host::raise_value_error(kx::diag_text<kx::Diag::temp_types_not_a_mapping>(kx::host::py_str(
            nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(temp_types.ptr()))).attr(KX_NAME("__name__")))));
    // A plain get answers None for an unknown temp where indexing would raise KeyError. The None
    // becomes nullopt, and the callers turn that into a null pointer for the native checks.
    nb::object record = temp_types.attr(KX_NAME("get"))(temp);
    if (record.is_none()) return std::nullopt;
    return kx::host::type_info_from_py(record);
}

// A receiver temp handed in by the host must be a typed temp of the context.
void check_receiver(std::int64_t obj_temp, const Ctx& ctx) {
    // Only the method-form bindings take a receiver temp as a bare integer, so nothing else ties
    // that number to this context. They call this before compiling, so an unknown temp is reported
    // as such and no argument has been compiled by then.
    if (!ctx.temp_types.contains(obj_temp))
        kx::host::raise_value_error(kx::diag_text<kx::Diag::receiver_temp_untyped>(std::to_string(obj_temp)));
}

// Collects into a list first, since a frozenset cannot be filled after it is made. Equal names
// collapse into one member and the table order is lost, so use this only for membership tables.
nb::frozenset frozen(const std::vector<std::string_view>& names) {
    nb::list items;
    // The length is passed explicitly because a string_view need not end in a null character.
    for (std::string_view n : names) items.append(nb::str(n.data(), n.size()));
    return nb::frozenset(items);
}

// Keeps the order and any repeats of `runtimes`, as parameter lists are positional: {Float, Float,
// Int} gives three records in that order. A fresh list is built on each call, so table entries
// never share one.
nb::list type_list(const std::vector<kx::Runtime>& runtimes) {
    nb::list types;
    for (kx::Runtime r : runtimes) types.append(kx::host::type_info_to_py(kx::make_type_info(r)));
    return types;
}

}  // namespace

}  // namespace kx::bind

// Fills the submodule in three steps: constant tables copied out of the native ones, small helpers
// callable on their own, and the full call compilers. Helpers that get no context build their
// error site from the host's arguments through site_of, while the compilers take everything from
// ctx.
KX_BINDINGS("expressions.call_numpy_builtins") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_numpy_builtins");

    // These are views, not copies: the row text must still be alive when frozen() turns them into
    // Python strings further down.
    std::vector<std::string_view> dtype_names;
    nb::dict suffixes;
    // One pass over the rows feeds both containers, so the set of supported names and the keys of
    // the suffix table cannot drift apart.
    for (const kx::NumpyDtypeRow& row : kx::numpy_dtype_rows()) {
        dtype_names.push_back(row.name);
        suffixes[nb::str(row.name.data(), row.name.size())] = nb::str(row.suffix.data(), row.suffix.size());
    }
    nb::dict reductions;
    // Assignment by key means that if two rows had the same name, the later one would win.
    for (const kx::ReductionOpRow& row : kx::reduction_op_rows())
        reductions[nb::str(row.name.data(), row.name.size())] = nb::str(row.op.data(), row.op.size());
    // The exported tables are Python copies. A host that changes one of the dicts changes only
    // what it reads back itself; the native compilers go on using their own rows.
    m.attr("_SUPPORTED_NUMPY_DTYPES") = kx::bind::frozen(dtype_names);
    m.attr("_DTYPE_SUFFIX_BY_NAME") = suffixes;
    m.attr("_FRESH_NDARRAY_CREATORS") = kx::bind::frozen(kx::fresh_ndarray_creators());
    m.attr("_REDUCTION_OP_BY_NAME") = reductions;
    m.attr("_NDARRAY_REDUCTION_METHODS") = kx::bind::frozen(kx::ndarray_reduction_methods());

    // No context is passed here, so the function name, source lines and file have to come from the
    // caller. Each of the three may be None: site_of turns a missing function name into an empty
    // string and hands the rest on.
    m.def(
        "_extract_dtype_name",
        [](nb::handle dtype_node, std::optional<std::string> func_name, nb::handle source_lines,
           std::optional<nb::str> filename, const std::string& qualified_name) {
            return kx::extract_dtype_name(dtype_node, kx::bind::site_of(func_name, source_lines, filename),
                                          qualified_name);
        },
        "dtype_node"_a.none(), "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "qualified_name"_a,
        "The dtype named by the written name of a dtype argument.");
    m.def(
        "compile_shape_arg",
        [](nb::handle shape_node, nb::handle compile_expr, Ctx& ctx, std::optional<std::string> func_name,
           nb::handle source_lines, std::optional<nb::str> filename, const std::string& qualified_name) {
            // Takes a context as well as explicit error facts: the site is built from the
            // arguments, not from ctx, so a caller can report under another function name than the
            // context holds. The temporary site lives until the call has returned.
            return kx::compile_shape_arg(shape_node, kx::bind::compile_expr_from_py(compile_expr), ctx,
                                         kx::bind::site_of(func_name, source_lines, filename), qualified_name);
        },
        "shape_node"_a.none(), "compile_expr"_a, "ctx"_a, "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(),
        "qualified_name"_a, "One Int temp per dimension of a shape argument.");
    // Like the shape helper it works through the expression callback, but it has no context
    // parameter; whatever compiling the node emits happens inside that callback.
    m.def(
        "_compile_single_value",
        [](nb::handle node, nb::handle compile_expr, std::optional<std::string> func_name, nb::handle source_lines,
           std::optional<nb::str> filename, const std::string& context_name) {
            return kx::compile_single_value(node, kx::bind::compile_expr_from_py(compile_expr),
                                            kx::bind::site_of(func_name, source_lines, filename), context_name);
        },
        "node"_a.none(), "compile_expr"_a, "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(),
        "context_name"_a, "The one temp of an argument expression, unfitted.");
    m.def(
        "_extract_ndarray_arg_type",
        [](nb::handle temp, nb::handle temp_types, std::optional<std::string> func_name, nb::handle source_lines,
           nb::handle node, std::optional<nb::str> filename, const std::string& qualified_name) {
            // The optional must be a named local, because the next call receives the address of
            // its content. An unknown temp arrives there as a null pointer.
            const std::optional<kx::TempInfo> t = kx::bind::host_temp_type(temp_types, temp);
            // Called for its refusal alone; the returned value is dropped. Control reaches the
            // next line only if the type was accepted.
            kx::extract_ndarray_arg_type(t ? &*t : nullptr, node, kx::bind::site_of(func_name, source_lines, filename),
                                         qualified_name);
            // Looks the temp up a second time to return the host's own record. Converting the
            // native copy back would give a different object, which matters to a host that
            // compares by identity or has put more on the record.
            return temp_types.attr(KX_NAME("get"))(temp);
        },
        "temp"_a, "temp_types"_a, "func_name"_a.none(), "source_lines"_a.none(), "node"_a.none(), "filename"_a.none(),
        "qualified_name"_a, "The type record of an ndarray argument; refuses every other type.");
    m.def(
        "_infer_dtype_name_from_scalar_temp",
        [](nb::handle temp, nb::handle temp_types, std::optional<std::string> func_name, nb::handle source_lines,
           nb::handle error_node, std::optional<nb::str> filename, const std::string& qualified_name) {
            // Same pattern as in the ndarray check above: a named optional whose address is
            // passed, or null when the host has no record for the temp. Here the native result
            // itself, the dtype, is returned.
            const std::optional<kx::TempInfo> t = kx::bind::host_temp_type(temp_types, temp);
            return kx::infer_dtype_name_from_scalar_temp(
                t ? &*t : nullptr, error_node, kx::bind::site_of(func_name, source_lines, filename), qualified_name);
        },
        "temp"_a, "temp_types"_a, "func_name"_a.none(), "source_lines"_a.none(), "error_node"_a.none(),
        "filename"_a.none(), "qualified_name"_a, "The dtype of a scalar fill value.");
    // The native type is converted to a host record on the way out, so the caller gets the same
    // kind of object as it finds in its temp-type map.
    m.def(
        "_dtype_to_scalar_type_info",
        [](const std::string& dtype_name) {
            return kx::host::type_info_to_py(kx::dtype_to_scalar_type_info(dtype_name));
        },
        "dtype_name"_a);
    // This and the next three are plain value mappings without a node or an error site, so a
    // failure in them cannot point at a source line. The lambdas fix the parameter types the host
    // sees.
    m.def("_dtype_to_runtime_type", [](const std::string& d) { return kx::dtype_to_runtime_type(d); }, "dtype_name"_a);
    m.def("_runtime_type_to_default_dtype", [](const std::string& r) { return kx::runtime_type_to_default_dtype(r); },
          "runtime_type"_a);
    m.def("_ndarray_dtype_suffix", [](const std::string& d) { return kx::ndarray_dtype_suffix(d); }, "dtype_name"_a);
    m.def("_numeric_widening_level", [](const std::string& r) { return kx::numeric_widening_level(r); },
          "runtime_type"_a);

    // The general creator and the narrower compilers below share one host signature, so the host
    // can call any of them in the same way. The qualified name is passed through unchanged to
    // each, including those bound to a single family of functions.
    kx::bind::def_named<kx::compile_numpy_array_creator_call>(
        m, "compile_numpy_array_creator_call", "numpy.zeros/ones/full/array/asarray and the like-creators.");
    kx::bind::def_named<kx::compile_zeros_ones_call>(m, "_compile_zeros_ones_call", "numpy.zeros / numpy.ones.");
    kx::bind::def_named<kx::compile_full_call>(m, "_compile_full_call", "numpy.full.");
    kx::bind::def_named<kx::compile_like_call>(m, "_compile_like_call", "numpy.zeros_like / ones_like / full_like.");
    kx::bind::def_named<kx::compile_array_or_asarray_call>(m, "_compile_array_or_asarray_call",
                                                            "numpy.array / numpy.asarray.");
    kx::bind::def_named<kx::compile_ndarray_reduction_call>(m, "compile_ndarray_reduction_call",
                                                             "A whole-array reduction in function form.");
    // The method form gets its array as a temp instead of a first argument, and so has its own
    // shorter signature. Unlike the entries made by def_named it takes no label callback and runs
    // no label hook.
    m.def(
        "compile_ndarray_reduction_method_call",
        [](nb::handle node, const std::string& method_name, std::int64_t obj_temp, nb::handle compile_expr, Ctx& ctx) {
            // The method-form entries pass true as the third argument; the function-form ones
            // leave it at its default.
            kx::bind::require_call(node, "compile_ndarray_reduction_method_call", true);
            // Comes before the callback is wrapped or used, so that a bad receiver stops the call
            // with no argument compiled.
            kx::bind::check_receiver(obj_temp, ctx);
            return kx::compile_ndarray_reduction_method_call(node, method_name, obj_temp,
                                                             kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a.none(), "method_name"_a, "obj_temp"_a, "compile_expr"_a, "ctx"_a,
        "A whole-array reduction in method form on an array already compiled into obj_temp.");
    // Written out by hand because its leading arguments are an operation and a temp, not a call
    // node, which def_named cannot express. There is no require_call either: a_node may be None
    // and is only passed along. The trailing arguments and the label hook after emission follow
    // def_named.
    m.def(
        "_emit_ndarray_reduction",
        [](const std::string& op, std::int64_t a_temp, nb::handle a_node, const std::string& qualified_name,
           nb::handle, nb::handle, nb::handle, nb::handle labels, nb::handle, nb::handle, nb::handle, Ctx& ctx) {
            std::vector<std::int64_t> result = kx::emit_ndarray_reduction(op, a_temp, a_node, qualified_name, ctx);
            kx::bind::apply_label_hook(labels, ctx);
            return result;
        },
        "op"_a, "a_temp"_a, "a_node"_a.none(), "qualified_name"_a, "get_temp"_a.none(), "instructions"_a.none(),
        "temp_types"_a.none(), "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a, "The one CALL_BI of reduction op over the array in a_temp.");
    // Depends on the operation name and the dtype name alone, so the host can ask for a result
    // type without emitting anything or owning a context.
    m.def(
        "_ndarray_reduction_result_type",
        [](const std::string& op, const std::string& dtype_name) {
            return kx::host::type_info_to_py(kx::ndarray_reduction_result_type(op, dtype_name));
        },
        "op"_a, "dtype_name"_a);
    kx::bind::def_named<kx::compile_numpy_generator_creator_call>(m, "compile_numpy_generator_creator_call",
                                                                   "numpy.random.default_rng(seed).");
    // Bound separately from the entry above so that the host can reach this compiler directly once
    // it has decided which function is called.
    kx::bind::def_named<kx::compile_default_rng_call>(m, "_compile_default_rng_call",
                                                       "numpy.random.default_rng(seed), the call already routed.");
    kx::bind::def_named<kx::compile_kxnative_generator_creator_call>(m, "compile_kxnative_generator_creator_call",
                                                                      "kestrix.default_rng(seed).");
}

// Exports the refused keywords with their messages, then the choice compiler and the small type
// tests. The tests take host records, convert them and ask the native functions, so host and
// compiler decide by the same rules.
KX_BINDINGS("expressions.call_generator_choice") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_generator_choice");
    std::vector<std::string_view> names;
    nb::dict messages;
    // Names and messages come from the same rows in one pass, so each refused keyword has a
    // message under the same key.
    for (const kx::ChoiceForbiddenKeyword& row : kx::choice_forbidden_keywords()) {
        names.push_back(row.name);
        messages[nb::str(row.name.data(), row.name.size())] = nb::str(row.message.data(), row.message.size());
    }
    m.attr("_FORBIDDEN_KWARGS") = kx::bind::frozen(names);
    m.attr("_FORBIDDEN_KWARGS_MESSAGES") = messages;
    m.def(
        "compile_generator_choice_call",
        [](nb::handle node, const std::string& instance_type, std::int64_t obj_temp, nb::handle compile_expr,
           Ctx& ctx) {
            kx::bind::require_call(node, "compile_generator_choice_call", true);
            kx::bind::check_receiver(obj_temp, ctx);
            // A callback result that is no list is refused as choice refuses it
            // ("got non-list"), right where the argument was compiled.
            nb::object callback = nb::borrow(compile_expr);
            // This wrapper replaces compile_expr_from_py because it needs its own answer to a
            // non-list. It owns a reference to the callback, but holds the node as a borrowed
            // handle and ctx by reference, so it must not outlive this call.
            const kx::CompileExpr checked = [callback, node, &ctx](nb::handle e) {
                nb::object result = callback(e);
                // Passing nullopt says "not a list", the same encoding that _single_temp uses
                // below. An empty list is a different case and passes on as zero temps.
                if (!PyList_Check(result.ptr())) kx::choice_single_temp(std::nullopt, node, ctx);
                std::vector<std::int64_t> temps;
                // Each entry goes through the checked integer conversion; the text beside it
                // labels the value in an error.
                for (nb::handle t : result) temps.push_back(kx::host::to_int64(t, "result temp"));
                return temps;
            };
            return kx::compile_generator_choice_call(node, instance_type, obj_temp, checked, ctx);
        },
        "node"_a.none(), "instance_type"_a, "obj_temp"_a, "compile_expr"_a, "ctx"_a,
        "g.choice(a[, p=...]) on a generator already compiled into obj_temp.");
    m.def(
        "_single_temp",
        [](nb::handle temp_list, nb::handle call_node, const Ctx& ctx) {
            // The optional keeps two failures apart that a bare vector would merge: None or a
            // tuple leaves it empty, [] gives a present vector of size 0, and [7] gives {7}.
            std::optional<std::vector<std::int64_t>> temps;
            if (PyList_Check(temp_list.ptr())) {
                // Must come before the loop, otherwise an empty list would look the same as a
                // value that is no list.
                temps.emplace();
                for (nb::handle t : temp_list) temps->push_back(kx::host::to_int64(t, "temp"));
            }
            return kx::choice_single_temp(temps, call_node, ctx);
        },
        "temp_list"_a.none(), "call_node"_a.none(), "ctx"_a, "The only temp of a compiled argument of choice.");
    m.def(
        "_a_dispatch",
        [](nb::handle a_type) -> nb::object {
            // An unaccepted type is an ordinary answer here, not an error: it comes back as None
            // and the caller decides what to report.
            auto r = kx::choice_a_dispatch(kx::host::type_info_from_py(a_type));
            if (!r) return nb::none();
            return nb::make_tuple(r->first, kx::host::type_info_to_py(r->second));
        },
        "a_type"_a, "(a suffix, element type) of an accepted 'a', else None.");
    m.def(
        "_p_suffix",
        [](nb::handle p_type) -> nb::object {
            // None means no suffix exists for this type. The length is passed along with the
            // pointer, so the string is taken whole.
            auto r = kx::choice_p_suffix(kx::host::type_info_from_py(p_type));
            if (!r) return nb::none();
            return nb::str(r->c_str(), r->size());
        },
        "p_type"_a);
    m.def(
        "_is_list_float_p", [](nb::handle t) { return kx::choice_is_list_float_p(kx::host::type_info_from_py(t)); },
        "type_info"_a);
    // This and _is_ndarray_a run the same native test; the dtype argument decides, not the name. A
    // change to choice_is_ndarray_of therefore affects both.
    m.def(
        "_is_ndarray_float",
        [](nb::handle t, const std::string& dtype) {
            return kx::choice_is_ndarray_of(kx::host::type_info_from_py(t), dtype);
        },
        "type_info"_a, "dtype"_a);
    m.def(
        "_is_ndarray_a",
        [](nb::handle t, const std::string& dtype) {
            return kx::choice_is_ndarray_of(kx::host::type_info_from_py(t), dtype);
        },
        "type_info"_a, "dtype"_a);
}

// Exports the parameter tables, then the factory compiler, its two argument binders and the method
// entry. The tables are converted once, when the module is filled.
KX_BINDINGS("expressions.call_dist_builtins") {
    using namespace nb::literals;
    using kx::bind::Ctx;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_dist_builtins");
    // Ready-made records of the two scalar types, built by the same conversion as the entries of
    // the parameter tables below, so they can be compared with those by value.
    m.attr("_FLOAT") = kx::host::type_info_to_py(kx::make_type_info(kx::Runtime::Float));
    m.attr("_INT") = kx::host::type_info_to_py(kx::make_type_info(kx::Runtime::Int));
    nb::dict scalar_params;
    // Each name maps to a list with one type per parameter, in call order. For a row with params
    // {Float, Int} the host sees [Float record, Int record].
    for (const kx::DistParamsRow& row : kx::dist_scalar_factory_params())
        scalar_params[nb::str(row.name.data(), row.name.size())] = kx::bind::type_list(row.params);
    nb::dict sampler_params;
    for (const kx::DistParamsRow& row : kx::dist_sampler_params())
        sampler_params[nb::str(row.name.data(), row.name.size())] = kx::bind::type_list(row.params);
    m.attr("_SCALAR_FACTORY_PARAMS") = scalar_params;
    m.attr("_SAMPLER_PARAMS") = sampler_params;
    // Taken from the native constants instead of being spelled again, so a renamed generator type
    // needs one change only.
    m.attr("_GENERATOR_INSTANCE_TYPES") = nb::make_tuple(kx::kGeneratorName, kx::kNativeGeneratorName);
    std::vector<std::string_view> producers;
    // Only the names are exported; whatever else a row holds stays on the native side.
    for (const kx::DistProducerRow& row : kx::dist_producer_methods()) producers.push_back(row.name);
    m.attr("DIST_PRODUCER_METHODS") = kx::bind::frozen(producers);

    kx::bind::def_named<kx::compile_dist_factory_call>(
        m, "compile_dist_factory_call", "A DiscreteDist factory, sampler or least_variance_for_moment_fit.");
    m.def(
        "_bind_sampler_arguments",
        [](nb::handle scalar_params, nb::handle node, nb::handle compile_expr, Ctx& ctx, nb::handle, nb::handle,
           nb::handle, const std::string& qualified_name) {
            kx::bind::require_call(node, "_bind_sampler_arguments");
            // The host's type records are converted to native types first. Mind the argument
            // order: the host passes qualified_name last, while the native binder takes it third,
            // before the callback.
            return kx::bind_sampler_arguments(kx::host::type_list_from_py(scalar_params), node, qualified_name,
                                              kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "scalar_params"_a, "node"_a.none(), "compile_expr"_a, "ctx"_a, "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "qualified_name"_a,
        "The fitted parameter temps of a sampler call, then its generator temp.");
    m.def(
        "_bind_custom_arguments",
        [](nb::handle node, nb::handle compile_expr, Ctx& ctx, nb::handle, nb::handle, nb::handle,
           const std::string& qualified_name) {
            // The binder is reachable without the factory compiler in front of it, so it has to
            // make the call check itself.
            kx::bind::require_call(node, "_bind_custom_arguments");
            return kx::bind_custom_arguments(node, qualified_name, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a.none(), "compile_expr"_a, "ctx"_a, "func_name"_a.none(), "source_lines"_a.none(),
        "filename"_a.none(), "qualified_name"_a, "The probability array and offset temps of DiscreteDist.custom.");
    m.def(
        "try_compile_dist_producer_method_call",
        [](nb::handle node, const std::string& instance_type, const std::string& method_name, std::int64_t obj_temp,
           nb::handle compile_expr, Ctx& ctx) {
            // Both checks come before the method name is looked at, so a bad node or receiver
            // raises even for a method that would have been answered with None.
            kx::bind::require_call(node, "try_compile_dist_producer_method_call", true);
            kx::bind::check_receiver(obj_temp, ctx);
            // The native result is returned as it is. A None tells the host to go on with its
            // ordinary method path, so it must not be treated as a failure.
            return kx::try_compile_dist_producer_method_call(node, instance_type, method_name, obj_temp,
                                                             kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a.none(), "instance_type"_a, "method_name"_a, "obj_temp"_a, "compile_expr"_a, "ctx"_a,
        "add / mix / take_maximum_with / invert on a DiscreteDist receiver; None for the ordinary method path.");
}
