/*
 * Compiles calls of numpy array creators, whole-array reductions, random generator creators,
 * re-seeding and seed combination into backend built-in calls. A creator or reduction binds its
 * argument nodes first, compiles the operands into temps, settles on a dtype name, and puts that
 * dtype's suffix on the backend name, as in "numpy.zeros_f64". The type of an operand is looked up
 * in the context by its temp, so the operand has to be compiled before its type can be checked or
 * used. Function and method reductions meet in emit_ndarray_reduction. The dtype table ties each
 * supported dtype to its scalar type and suffix, and the refusals and result types rest on it.
 */
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kx {

// ---------------------------------------------------------------------------
// Source order.

void SourceOrderedArguments::add(std::string key, nb::handle node, Compile compile) {
    // An optional argument that was not written leaves no entry, so a caller must not ask for its
    // key later: get would end in the assertion.
    if (!node.is_valid() || node.is_none()) return;
    // The first get fixes the order. An entry added after that would stand behind arguments that
    // may follow it in the source.
    if (ordered_) host::raise_assertion_error(diag_text<Diag::numpy_argument_added_late>());
    entries_.push_back(Entry{std::move(key), ast::lineno(node).value_or(0), ast::col_offset(node).value_or(0),
                             std::move(compile), std::nullopt});
}

// Compiles arguments in the order they are written, whatever order the caller asks in. For
// full(fill_value=f(), shape=g()), get("shape") runs f() first and then g(); a later
// get("fill_value") finds the stored temps and emits nothing more.
std::vector<std::int64_t> SourceOrderedArguments::get(std::string_view key) {
    if (!ordered_) {
        // The sort is stable, so entries at the same position keep the order in which they were
        // added.
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            // Compares the line first and the column second: (3, 20) comes before (4, 2).
            return std::pair(a.line, a.column) < std::pair(b.line, b.column);
        });
        ordered_ = true;
    }
    // Entries ahead of the wanted key are compiled on the way, because their instructions must
    // come first. Entries behind it wait until they are asked for.
    for (Entry& e : entries_) {
        if (!e.result) e.result = e.compile();
        // The caller gets a copy, so it may append to the list without changing the stored result.
        if (e.key == key) return *e.result;
    }
    // Reached when the key was never added, which includes an optional argument skipped by add. By
    // then all entries have been compiled.
    host::raise_assertion_error(diag_text<Diag::numpy_argument_not_added>(key));
}

namespace {

// ---------------------------------------------------------------------------
// Tables.

const std::vector<NumpyDtypeRow> kDtypeRows = {
    {"float64", Runtime::Float, "f64"},
    {"float32", Runtime::Float, "f32"},
    {"int64", Runtime::Int, "i64"},
    {"bool_", Runtime::Bool, "bool"},
};

// Creators whose result gets the fresh_ndarray flag. "numpy.asarray" is left out because it can
// hand back its argument under a second temp, and such an array is not new.
const std::vector<std::string_view> kFreshCreators = {
    "numpy.zeros", "numpy.ones", "numpy.full", "numpy.array", "numpy.zeros_like", "numpy.ones_like", "numpy.full_like",
};

// Maps the function name as called to the backend operation, so aliases share one: "amax" and
// "max" both become "max". Looked up for the function form; the method form uses its own list
// below.
const std::vector<ReductionOpRow> kReductionOps = {
    {"sum", "sum"}, {"mean", "mean"}, {"count_nonzero", "count_nonzero"}, {"min", "min"}, {"amin", "min"},
    {"max", "max"}, {"amax", "max"},  {"any", "any"},                     {"all", "all"},
};

// Method names double as operation names and reach emit_ndarray_reduction unmapped, so an alias
// such as "amax" must not be added here. The refusal text lists them in this order.
const std::vector<std::string_view> kReductionMethods = {"all", "any", "max", "mean", "min", "sum"};

// The supported dtype names sorted, as the refusal lists them.
constexpr const char* kSupportedDtypeList = "bool_, float32, float64, int64";

// Cuts after the last dot: "numpy.random.default_rng" gives "default_rng". A name without a dot
// comes back whole.
std::string last_component(std::string_view qualified_name) {
    const std::size_t dot = qualified_name.rfind('.');
    return std::string(dot == std::string_view::npos ? qualified_name : qualified_name.substr(dot + 1));
}

// An array is an Object of list level 0; its number of dimensions is held in the rank, apart from
// list nesting. That is what lets array creators tell an array from a nested list.
TypeInfo ndarray_type(const std::string& dtype, std::int64_t rank) {
    return make_type_info(Runtime::Object, kNDArrayName, 0, false, dtype, rank);
}

// Returns a copy, so the caller's view stays the same while further expressions are compiled.
// Callers make sure first that the temp has a type.
TempInfo type_of(std::int64_t temp, const ControlFlowContext& ctx) { return ctx.temp_types.at(temp); }

// ---------------------------------------------------------------------------
// Argument binding of the built-ins that take keywords.

// The nodes of a built-in's parameters, bound by position or keyword with
// the numpy built-ins' own too-many-positionals text; nothing is compiled.
NamedCallArguments bind_named_arguments(nb::handle node, ControlFlowContext& ctx, const std::string& target_name,
                                        const std::vector<std::string>& param_order,
                                        const std::vector<std::string>& required, std::int64_t max_positional,
                                        const std::string& positional_count_error) {
    return resolve_named_call_arguments(node, CallSite::of(ctx), target_name, param_order, required, max_positional,
                                        positional_count_error);
}

// Counts positional arguments alone: zeros(3, dtype=d) gives "1". It is evaluated for each call,
// also when the message it feeds is never shown.
std::string positional_count(nb::handle node) {
    return std::to_string(nb::len(nb::object(ast::field(node, KX_NAME("args")))));
}

}  // namespace

// ---------------------------------------------------------------------------
// Creators.

std::vector<std::int64_t> compile_zeros_ones_call(nb::handle node, const std::string& q,
                                                  const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // Serves zeros and ones, which differ in nothing but the name `q` that prefixes the backend
    // call.
    const CallSite site = CallSite::of(ctx);
    const NamedCallArguments args =
        bind_named_arguments(node, ctx, q, {"shape", "dtype"}, {"shape"}, 2,
                             diag_text<Diag::built_expects_shape_optional_dtype>(q, positional_count(node)));
    nb::object dtype_node = nb::borrow(args.node("dtype"));
    // The dtype is read from its written form and never compiled, so it emits no instruction. A
    // bad dtype is therefore refused before any dimension is compiled.
    const std::string dtype = dtype_node.is_valid() ? extract_dtype_name(dtype_node, site, q) : "float64";
    std::vector<std::int64_t> dims = compile_shape_arg(nb::borrow(args.node("shape")), compile_expr, ctx, site, q);
    // The rank is the number of dimension temps, so zeros((2, 3)) has rank 2 and zeros(5) rank 1.
    // It must be taken before `dims` is moved into the call.
    const TypeInfo result = ndarray_type(dtype, static_cast<std::int64_t>(dims.size()));
    return generate_call_bi_instruction(q + "_" + ndarray_dtype_suffix(dtype), {result}, std::move(dims), ctx);
}

// Passes the dimensions followed by the fill value. Without a dtype the fill value decides it:
// full(3, 1) makes an int64 array, full(3, 1.0) a float64 one and full(3, True) a bool_ one.
std::vector<std::int64_t> compile_full_call(nb::handle node, const std::string& q, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx) {
    const CallSite site = CallSite::of(ctx);
    const NamedCallArguments args = bind_named_arguments(
        node, ctx, q, {"shape", "fill_value", "dtype"}, {"shape", "fill_value"}, 3,
        diag_text<Diag::built_expects_shape_fill_value>(q, positional_count(node)));
    nb::object shape_node = nb::borrow(args.node("shape"));
    nb::object fill_node = nb::borrow(args.node("fill_value"));
    nb::object dtype_node = nb::borrow(args.node("dtype"));
    const std::string fill_context = "fill value to " + quoted(q);

    // Keywords allow the fill value to be written before the shape, while the backend wants the
    // shape first. Collecting both here keeps evaluation in source order and leaves the operand
    // order free.
    SourceOrderedArguments ordered;
    ordered.add("shape", shape_node, [&] { return compile_shape_arg(shape_node, compile_expr, ctx, site, q); });
    ordered.add("fill_value", fill_node, [&] {
        return std::vector<std::int64_t>{compile_single_value(fill_node, compile_expr, site, fill_context)};
    });
    std::vector<std::int64_t> operands = ordered.get("shape");
    // Read while the list still holds dimensions alone; after the fill value is appended the size
    // would be one too high.
    const std::int64_t rank = static_cast<std::int64_t>(operands.size());
    std::int64_t fill = ordered.get("fill_value").front();

    // Inference looks at the type of the fill temp as compiled, so it has to happen before the
    // value is fitted to the dtype's scalar type.
    const std::string dtype = dtype_node.is_valid()
                                  ? extract_dtype_name(dtype_node, site, q)
                                  : infer_dtype_name_from_scalar_temp(ctx.temp_types.find(fill), fill_node, site, q);
    // Fitting may return another temp than it was given, so the result replaces `fill`. With dtype
    // float64 a fill value of 1 is fitted from Int to Float.
    fill = handle_typemismatch_if_needed(fill, dtype_to_scalar_type_info(dtype), ctx, fill_node, fill_context);
    operands.push_back(fill);
    return generate_call_bi_instruction(q + "_" + ndarray_dtype_suffix(dtype), {ndarray_type(dtype, rank)},
                                        std::move(operands), ctx);
}

// Takes the rank from the type of the source array and passes the array itself as first operand;
// no dimension temps are made. The fill value exists for full_like alone, so the parameter lists
// and the operands branch on that name.
std::vector<std::int64_t> compile_like_call(nb::handle node, const std::string& q, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx) {
    const CallSite site = CallSite::of(ctx);
    const bool full = q == "numpy.full_like";
    std::vector<std::string> order = full ? std::vector<std::string>{"a", "fill_value", "dtype"}
                                          : std::vector<std::string>{"a", "dtype"};
    std::vector<std::string> required =
        full ? std::vector<std::string>{"a", "fill_value"} : std::vector<std::string>{"a"};
    const NamedCallArguments args =
        bind_named_arguments(node, ctx, q, std::move(order), std::move(required), full ? 3 : 2,
                             full ? diag_text<Diag::built_full_like_arguments>(q, positional_count(node))
                                  : diag_text<Diag::built_like_arguments>(q, positional_count(node)));
    nb::object a_node = nb::borrow(args.node("a"));
    nb::object fill_node = nb::borrow(args.node("fill_value"));
    nb::object dtype_node = nb::borrow(args.node("dtype"));
    const std::string fill_context = "fill value to " + quoted(q);

    SourceOrderedArguments ordered;
    ordered.add("a", a_node, [&] {
        return std::vector<std::int64_t>{
            compile_single_value(a_node, compile_expr, site, "argument 'a' to " + quoted(q))};
    });
    // The closures hold references to the local nodes and strings, which is sound because they run
    // before this function returns.
    if (full)
        ordered.add("fill_value", fill_node, [&] {
            return std::vector<std::int64_t>{compile_single_value(fill_node, compile_expr, site, fill_context)};
        });

    // If fill_value is written ahead of `a`, this call compiles the fill value first; its temp is
    // picked up further down.
    const std::int64_t a = ordered.get("a").front();
    const TempInfo source = extract_ndarray_arg_type(ctx.temp_types.find(a), a_node, site, q);
    const std::int64_t rank = source.rank_or_default();
    std::string dtype;
    // A written dtype wins, otherwise the source array's own dtype is kept. Unlike in full, the
    // type of the fill value has no say: with an int64 array and no dtype the fill value is fitted
    // to Int.
    if (dtype_node.is_valid()) {
        dtype = extract_dtype_name(dtype_node, site, q);
    } else {
        dtype = source.ndarray_dtype.value_or("");
        // An array type may lack a dtype. Without one there is neither a suffix nor a result type,
        // so the call is refused unless a dtype is written.
        if (dtype.empty()) site.error(a_node, diag_text<Diag::cannot_infer_dtype_from_ndarray>(quoted(q)));
    }
    std::vector<std::int64_t> operands{a};
    if (full) {
        const std::int64_t fill = ordered.get("fill_value").front();
        operands.push_back(
            handle_typemismatch_if_needed(fill, dtype_to_scalar_type_info(dtype), ctx, fill_node, fill_context));
    }
    return generate_call_bi_instruction(q + "_" + ndarray_dtype_suffix(dtype), {ndarray_type(dtype, rank)},
                                        std::move(operands), ctx);
}

// Builds an array from a numeric list or another array. The backend name joins the source kind and
// the target suffix: array of a float32 array with dtype float64 becomes "numpy.array_AA_f32_f64",
// and a list of Int without dtype "numpy.array_LA_li_i64".
std::vector<std::int64_t> compile_array_or_asarray_call(nb::handle node, const std::string& q,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const CallSite site = CallSite::of(ctx);
    const NamedCallArguments args = bind_named_arguments(
        node, ctx, q, {"a", "dtype"}, {"a"}, 2,
        diag_text<Diag::built_expects_argument_optional_dtype>(q, positional_count(node)));
    nb::object a_node = nb::borrow(args.node("a"));
    nb::object dtype_node = nb::borrow(args.node("dtype"));
    const std::string a_context = "argument 'a' to " + quoted(q);

    const std::int64_t a = compile_single_value(a_node, compile_expr, site, a_context);
    const TempInfo* found = ctx.temp_types.find(a);
    if (found == nullptr) site.error(a_node, diag_text<Diag::cannot_determine_type_argument_a_to>(quoted(q)));
    // A copy, because the retyping further down can change the type recorded for the same temp,
    // and the checks here should go on seeing the original type.
    const TypeInfo a_type = *found;

    const bool is_array = is_scalar_ndarray(a_type);
    if (!is_array && !is_list(a_type))
        site.error(a_node, diag_text<Diag::built_requires_ndarray_list_argument>(quoted(q), format_type_info(a_type)));
    // A list whose element type is still open offers no source kind, so it is refused here even if
    // a dtype is written.
    if (!is_array && is_placeholder_list_type(a_type))
        raise_placeholder_list_type_error(a_type, a_context,
                                          ErrorPlace{a_node, site.func_name, site.source_lines, site.filename});

    std::int64_t rank = 0;
    std::string source_dtype;
    std::string source_kind;
    std::string element_runtime;
    if (is_array) {
        rank = a_type.rank_or_default();
        source_dtype = a_type.ndarray_dtype.value_or("");
        // Needed even when a dtype is written, since the source suffix is part of the backend
        // name.
        if (source_dtype.empty())
            site.error(a_node, diag_text<Diag::cannot_infer_dtype_from_ndarray>(quoted(q)));
        source_kind = "AA_" + ndarray_dtype_suffix(source_dtype);
    } else {
        // List nesting becomes the rank: a list of lists of Int has level 2 and gives an array of
        // rank 2.
        rank = a_type.list_level;
        element_runtime = runtime_name(a_type.runtime);
        if (a_type.runtime != Runtime::Int && a_type.runtime != Runtime::Bool && a_type.runtime != Runtime::Float)
            site.error(a_node, diag_text<Diag::built_requires_numeric_list_argument>(quoted(q),
                                                                                     format_type_info(a_type)));
        source_dtype = runtime_type_to_default_dtype(element_runtime);
        // Lists of Bool share the "li" kind with lists of Int; the difference survives in the
        // source dtype, which is bool_ or int64.
        source_kind = a_type.runtime == Runtime::Float ? "LA_lf" : "LA_li";
    }

    const std::string target_dtype = dtype_node.is_valid() ? extract_dtype_name(dtype_node, site, q) : source_dtype;
    const std::string target_runtime = dtype_to_runtime_type(target_dtype);
    const std::string target_suffix = ndarray_dtype_suffix(target_dtype);

    // A list written in the call whose elements widen to the target element
    // type is retyped in place, so that the backend receives the target kind.
    if (!is_array && dtype_node.is_valid()) {
        // For array([1, 2], dtype=float64) the Int elements (level 1) may widen to Float (level
        // 2). If the retyping succeeds the kind changes from "LA_li" to "LA_lf"; if it does not,
        // the list keeps its kind and the target suffix alone asks for f64. The retyping has a
        // side effect, so it is tested last, after the conditions that can rule it out.
        const TypeInfo target_list = make_type_info(*runtime_from_name(target_runtime), "", rank, false);
        if (!is_subtype(a_type, target_list) &&
            numeric_widening_level(element_runtime) <= numeric_widening_level(target_runtime) &&
            try_backpatch_temp_type(a, target_list, ctx, a_node, a_context, false))
            source_kind = target_runtime == "Float" ? "LA_lf" : "LA_li";
    }

    const TypeInfo result = ndarray_type(target_dtype, rank);
    // asarray of an array that already has the target dtype copies no elements: MV_TMP gives the
    // same array a second temp. With a different dtype it goes on to the same backend call as
    // numpy.array.
    if (q == "numpy.asarray" && is_array && source_dtype == target_dtype) {
        // The new temp is typed with `result`, which carries no constness, so an alias of a const
        // array would open it to writes. That is why it is refused.
        if (is_temp_const(ctx.temp_types.find(a), ClassQuestions(ctx)))
            site.error(a_node,
                        diag_text<Diag::cannot_numpy_asarray_const_array>());
        const std::int64_t alias = ctx.get_temp();
        ctx.temp_types.set(alias, copy_type_info_with_storage(result, StorageClass::Ssa));
        ctx.add_instruction(Instruction(Opcode::MV_TMP).set(Operand::src_temp, a).set(Operand::temp, alias));
        return {alias};
    }
    // Both names end in the "numpy.array_" family; `q` itself serves the messages and the alias
    // test above.
    return generate_call_bi_instruction("numpy.array_" + source_kind + "_" + target_suffix, {result}, {a}, ctx);
}

// ---------------------------------------------------------------------------
// Reductions.

std::vector<std::int64_t> emit_ndarray_reduction(std::string_view op, std::int64_t a, nb::handle a_node,
                                                 const std::string& q, ControlFlowContext& ctx) {
    // Here `q` appears in messages alone, while the backend name is built from `op`. So numpy.amax
    // on a float64 array and its max method both call "numpy.max_f64".
    const CallSite site = CallSite::of(ctx);
    const TempInfo a_type = extract_ndarray_arg_type(ctx.temp_types.find(a), a_node, site, q);
    const std::string dtype = a_type.ndarray_dtype.value_or("");
    // The dtype picks the backend variant and, for sum, min and max, also the result type, so an
    // array without one cannot be reduced.
    if (dtype.empty()) site.error(a_node, diag_text<Diag::cannot_infer_dtype_from_ndarray>(quoted(q)));
    const TypeInfo result = ndarray_reduction_result_type(op, dtype);
    return generate_call_bi_instruction("numpy." + std::string(op) + "_" + ndarray_dtype_suffix(dtype), {result}, {a},
                                        ctx);
}

namespace {

// ---------------------------------------------------------------------------
// Seeds.

const TypeInfo& float_type() {
    // Built on the first call and shared afterwards, so it does not depend on the order in which
    // static objects are initialised.
    static const TypeInfo t = make_type_info(Runtime::Float);
    return t;
}
const TypeInfo& int_type() {
    static const TypeInfo t = make_type_info(Runtime::Int);
    return t;
}

// The seed node of a generator creator.
nb::object bind_seed(nb::handle node, const std::string& q, ControlFlowContext& ctx) {
    // The seed is listed as required, so neither generator creator has a default for a call
    // without it.
    const NamedCallArguments args = bind_named_arguments(
        node, ctx, q, {"seed"}, {"seed"}, 1,
        diag_text<Diag::built_expects_required_argument_seed>(q, positional_count(node)));
    return nb::borrow(args.node("seed"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Table access.

const std::vector<NumpyDtypeRow>& numpy_dtype_rows() { return kDtypeRows; }

// The pointer refers to the constant table and stays valid for the run; it is null for an unknown
// name. The match is exact, so "bool" is not found, and extract_dtype_name turns it into "bool_"
// beforehand.
const NumpyDtypeRow* find_numpy_dtype(std::string_view dtype_name) {
    for (const NumpyDtypeRow& row : kDtypeRows)
        if (row.name == dtype_name) return &row;
    return nullptr;
}

const std::vector<std::string_view>& fresh_ndarray_creators() { return kFreshCreators; }

// Compares the whole qualified name: "numpy.zeros" matches, a bare "zeros" does not.
bool is_fresh_ndarray_creator(std::string_view qualified_name) {
    return std::find(kFreshCreators.begin(), kFreshCreators.end(), qualified_name) != kFreshCreators.end();
}

const std::vector<ReductionOpRow>& reduction_op_rows() { return kReductionOps; }

const std::vector<std::string_view>& ndarray_reduction_methods() { return kReductionMethods; }

bool is_ndarray_reduction_method(std::string_view method_name) {
    return std::find(kReductionMethods.begin(), kReductionMethods.end(), method_name) != kReductionMethods.end();
}

// ---------------------------------------------------------------------------
// Fixed mappings.

TypeInfo dtype_to_scalar_type_info(std::string_view dtype_name) {
    // An unknown name raises a plain ValueError with no source place, as there is no node to point
    // at. Names written by the user are checked in extract_dtype_name, which does report the
    // place.
    const NumpyDtypeRow* row = find_numpy_dtype(dtype_name);
    if (row == nullptr) host::raise_value_error(diag_text<Diag::unsupported_dtype>(quoted(dtype_name)));
    return make_type_info(row->scalar);
}

// Loses the width: "float32" and "float64" both give "Float". Code that needs the width must keep
// the dtype name or its suffix.
std::string dtype_to_runtime_type(std::string_view dtype_name) {
    const NumpyDtypeRow* row = find_numpy_dtype(dtype_name);
    if (row == nullptr) host::raise_value_error(diag_text<Diag::unsupported_dtype>(quoted(dtype_name)));
    return runtime_name(row->scalar);
}

// Picks the wide dtype for a scalar type, so it does not undo dtype_to_runtime_type: "float32"
// goes to "Float" and comes back as "float64".
std::string runtime_type_to_default_dtype(std::string_view runtime) {
    if (runtime == "Float") return "float64";
    if (runtime == "Int") return "int64";
    if (runtime == "Bool") return "bool_";
    host::raise_value_error(diag_text<Diag::unsupported_runtime_type_numpy_dtype>(quoted(runtime)));
}

std::string ndarray_dtype_suffix(std::string_view dtype_name) {
    const NumpyDtypeRow* row = find_numpy_dtype(dtype_name);
    if (row == nullptr) host::raise_value_error(diag_text<Diag::unsupported_dtype>(quoted(dtype_name)));
    return std::string(row->suffix);
}

// The numbers serve to be compared. A type may widen to one of the same or a higher level, so Bool
// (0) fits Int (1) and Float (2), but Float does not fit Int.
std::int64_t numeric_widening_level(std::string_view runtime) {
    if (runtime == "Bool") return 0;
    if (runtime == "Int") return 1;
    if (runtime == "Float") return 2;
    host::raise_value_error(diag_text<Diag::unsupported_numeric_runtime_type>(quoted(runtime)));
}

// ---------------------------------------------------------------------------
// Argument rules.

namespace {

// The written name of a dtype node: a name, or a dotted chain of attributes
// ending in a name.
std::optional<std::string> written_name(nb::handle node) {
    const ast::Kind k = ast::kind(node);
    if (k == ast::Kind::Name) return ast::str_field(node, "id");
    if (k != ast::Kind::Attribute) return std::nullopt;
    // The tree holds the last attribute outermost: for np.random.x the parts are collected as "x",
    // "random" and the chain ends at the name "np". Walking the parts backwards restores
    // "np.random.x".
    std::vector<std::string> parts;
    nb::object current = nb::borrow(node);
    while (ast::kind(current) == ast::Kind::Attribute) {
        parts.push_back(ast::str_field(current, "attr"));
        current = ast::field(current, KX_NAME("value"));
    }
    // A chain that starts from something other than a name, such as a call or a subscript, has no
    // written name.
    if (ast::kind(current) != ast::Kind::Name) return std::nullopt;
    std::string text = ast::str_field(current, "id");
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) text += "." + *it;
    return text;
}

// Fits one shape dimension to Int. A Bool is refused although value fitting
// would widen it: numpy refuses a bool as an array dimension.
std::int64_t fit_dimension(std::int64_t temp, nb::handle error_node, std::string_view context,
                           ControlFlowContext& ctx, const CallSite& site) {
    // The Bool test has to come before the fitting, which would accept the value. A temp without a
    // known type is left for the fitting to judge.
    const TempInfo* t = ctx.temp_types.find(temp);
    if (t != nullptr && is_scalar_bool(*t))
        site.error(error_node, diag_text<Diag::type_mismatch_expected_int>(format_type_info(*t)));
    return handle_typemismatch_if_needed(temp, int_type(), ctx, error_node, context);
}

}  // namespace

// Goes by the last component of the written name, so np.int64 and int64 both give "int64".
// Python's bool is taken as "bool_"; int and float are not in the table and are refused. The
// message quotes the name as written.
std::string extract_dtype_name(nb::handle dtype_node, const CallSite& site, std::string_view qualified_name) {
    const std::optional<std::string> written = written_name(dtype_node);
    if (!written)
        site.error(dtype_node, diag_text<Diag::built_expects_dtype_numpy_scalar>(quoted(qualified_name)));
    std::string dtype = last_component(*written);
    if (dtype == "bool") dtype = "bool_";
    if (find_numpy_dtype(dtype) == nullptr)
        site.error(dtype_node, diag_text<Diag::unsupported_dtype_supported_dtypes>(quoted(*written),
                                                                                   quoted(qualified_name),
                                                                                   kSupportedDtypeList));
    return dtype;
}

std::vector<std::int64_t> compile_shape_arg(nb::handle shape_node, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx, const CallSite& site,
                                            std::string_view qualified_name) {
    std::vector<std::int64_t> dims;
    // A tuple written in the call is what gives several dimensions, because the rank must be known
    // while compiling. Any other expression counts as one dimension.
    if (ast::kind(shape_node) == ast::Kind::Tuple) {
        nb::object elts = ast::field(shape_node, KX_NAME("elts"));
        // An empty tuple would produce no operand and rank 0, and a backend built-in needs at
        // least one operand.
        if (nb::len(elts) == 0)
            site.error(shape_node, diag_text<Diag::built_does_not_support_empty>(quoted(qualified_name)));
        std::int64_t k = 0;
        for (nb::handle element : elts) {
            ++k;
            // Each dimension is compiled and fitted before the next is touched, so code and errors
            // follow the source from left to right. `k` counts from 1 for the messages.
            const std::vector<std::int64_t> r = compile_expr(element);
            if (r.size() != 1)
                site.error(element,
                           make_value_count_error(diag_text<Diag::subject_numpy_shape_dimension>(std::to_string(k)),
                                                  1, static_cast<std::int64_t>(r.size())));
            dims.push_back(fit_dimension(r.front(), element,
                                         "shape dimension " + std::to_string(k) + " to " + quoted(qualified_name),
                                         ctx, site));
        }
        return dims;
    }
    // Handles the plain form: zeros(n) yields one temp and so an array of rank 1.
    const std::vector<std::int64_t> r = compile_expr(shape_node);
    if (r.size() != 1)
        site.error(shape_node, make_value_count_error(diag_text<Diag::subject_numpy_shape_argument>(), 1,
                                                      static_cast<std::int64_t>(r.size())));
    dims.push_back(fit_dimension(r.front(), shape_node, "shape argument to " + quoted(qualified_name), ctx, site));
    return dims;
}

// Guards the use of front(): an expression may yield no temp, as a call of kestrix.reseed does, or
// several, and both are refused at the node with the count found.
std::int64_t compile_single_value(nb::handle node, const CompileExpr& compile_expr, const CallSite& site,
                                  std::string_view context_name) {
    const std::vector<std::int64_t> r = compile_expr(node);
    if (r.size() != 1)
        site.error(node, make_value_count_error(context_name, 1, static_cast<std::int64_t>(r.size())));
    return r.front();
}

// The reference points at the type that was passed in, so callers here copy it before they compile
// or emit anything more.
const TempInfo& extract_ndarray_arg_type(const TempInfo* t, nb::handle node, const CallSite& site,
                                         std::string_view qualified_name) {
    if (t == nullptr) site.error(node, diag_text<Diag::cannot_determine_type_argument_to>(quoted(qualified_name)));
    if (!is_scalar_ndarray(*t))
        site.error(node, diag_text<Diag::built_requires_ndarray_argument>(quoted(qualified_name),
                                                                          format_type_info(*t)));
    return *t;
}

std::string infer_dtype_name_from_scalar_temp(const TempInfo* t, nb::handle error_node, const CallSite& site,
                                              std::string_view qualified_name) {
    if (t == nullptr) site.error(error_node, diag_text<Diag::cannot_determine_type_fill_value>(quoted(qualified_name)));
    // Must precede the switch: the runtime of a list type describes its elements, so a list of Int
    // would otherwise pass for an Int and give int64.
    if (t->list_level != 0)
        site.error(error_node, diag_text<Diag::built_requires_scalar_fill_value>(quoted(qualified_name),
                                                                                 format_type_info(*t)));
    switch (t->runtime) {
        case Runtime::Float:
            return "float64";
        case Runtime::Int:
            return "int64";
        case Runtime::Bool:
            return "bool_";
        default:
            site.error(error_node, diag_text<Diag::built_infer_dtype_from_scalar>(quoted(qualified_name),
                                                                                  format_type_info(*t)));
    }
}

// ---------------------------------------------------------------------------
// Array creators.

std::vector<std::int64_t> compile_numpy_array_creator_call(nb::handle node, const std::string& qualified_name,
                                                           const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    using Creator = std::vector<std::int64_t> (*)(nb::handle, const std::string&, const CompileExpr&,
                                                  ControlFlowContext&);
    // One row per compiler, with up to three names; unused places hold an empty string, which the
    // search skips.
    struct Route {
        std::array<std::string_view, 3> names;
        Creator creator;
    };
    static constexpr Route kRoutes[] = {
        {{"numpy.zeros", "numpy.ones", ""}, &compile_zeros_ones_call},
        {{"numpy.full", "", ""}, &compile_full_call},
        {{"numpy.array", "numpy.asarray", ""}, &compile_array_or_asarray_call},
        {{"numpy.zeros_like", "numpy.ones_like", "numpy.full_like"}, &compile_like_call},
    };
    Creator creator = nullptr;
    for (const Route& route : kRoutes)
        for (std::string_view name : route.names)
            if (!name.empty() && name == qualified_name && creator == nullptr) creator = route.creator;
    // Refused before any argument is compiled, so an unknown creator leaves no instructions
    // behind.
    if (creator == nullptr) ctx.error(node, diag_text<Diag::built_not_supported_numpy_creator>(quoted(qualified_name)));

    std::vector<std::int64_t> result = creator(node, qualified_name, compile_expr, ctx);
    // The flag is set here once for all creators, after the instruction exists. An asarray result
    // stays unflagged even when the backend made a new array. The lookup first makes sure the temp
    // has a compile record.
    if (is_fresh_ndarray_creator(qualified_name))
        for (std::int64_t t : result)
            if (ctx.find_compile_info(t) != nullptr) ctx.compile_info(t).fresh_ndarray = true;
    return result;
}

// ---------------------------------------------------------------------------
// Reductions.

std::vector<std::int64_t> compile_ndarray_reduction_call(nb::handle node, const std::string& qualified_name,
                                                         const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::string name = last_component(qualified_name);
    std::string op;
    // For "numpy.amin" the last component "amin" maps to "min". The operation stays empty when no
    // row matches, which is the sign for the refusal below.
    for (const ReductionOpRow& row : kReductionOps)
        if (row.name == name) op = row.op;
    if (op.empty()) ctx.error(node, diag_text<Diag::built_not_supported_numpy_reduction>(quoted(qualified_name)));
    // `a` is the sole parameter, so a call that also passes an axis does not bind.
    const NamedCallArguments args = bind_named_arguments(
        node, ctx, qualified_name, {"a"}, {"a"}, 1,
        diag_text<Diag::built_supports_whole_array_reduction>(qualified_name, positional_count(node)));
    nb::object a_node = nb::borrow(args.node("a"));
    const std::int64_t a = compile_single_value(a_node, compile_expr, CallSite::of(ctx),
                                                "argument 'a' to " + quoted(qualified_name));
    return emit_ndarray_reduction(op, a, a_node, qualified_name, ctx);
}

std::vector<std::int64_t> compile_ndarray_reduction_method_call(nb::handle node, const std::string& method_name,
                                                                std::int64_t obj_temp, const CompileExpr&,
                                                                ControlFlowContext& ctx) {
    // The receiver was compiled by the caller and arrives as `obj_temp`. With no arguments allowed
    // there is nothing left to compile, hence the unnamed callback.
    if (!is_ndarray_reduction_method(method_name)) ctx.error(node, unsupported_ndarray_method_message(method_name));
    if (nb::len(nb::object(ast::field(node, KX_NAME("args")))) != 0 ||
        nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0)
        ctx.error(node, diag_text<Diag::ndarray_method_call_whole_array>(method_name));
    // For x.sum() this is the node of x, so type errors about the array point at the receiver and
    // not at the whole call.
    nb::object receiver = ast::field(node, KX_NAME("func")).attr(KX_NAME("value"));
    return emit_ndarray_reduction(method_name, obj_temp, receiver, "numpy.ndarray." + method_name, ctx);
}

// The first three tests ignore the dtype: mean of an int64 array is Float. Otherwise the scalar
// type of the array is kept, so max of bool_ is Bool, except that sum of bool_ counts and gives
// Int.
TypeInfo ndarray_reduction_result_type(std::string_view op, std::string_view dtype_name) {
    if (op == "count_nonzero") return make_type_info(Runtime::Int);
    if (op == "any" || op == "all") return make_type_info(Runtime::Bool);
    if (op == "mean") return make_type_info(Runtime::Float);
    const std::string runtime = dtype_to_runtime_type(dtype_name);
    if (op == "sum" && runtime == "Bool") return make_type_info(Runtime::Int);
    return make_type_info(*runtime_from_name(runtime));
}

// Appends the supported names to the message, separated by commas: "all, any, max, mean, min,
// sum".
std::string unsupported_ndarray_method_message(std::string_view method_name) {
    std::string text = diag_text<Diag::unsupported_ndarray_method>(quoted(method_name));
    for (std::size_t i = 0; i < kReductionMethods.size(); ++i) {
        if (i) text += ", ";
        text += kReductionMethods[i];
    }
    return text;
}

// ---------------------------------------------------------------------------
// Generator creators.

std::vector<std::int64_t> compile_numpy_generator_creator_call(nb::handle node, const std::string& qualified_name,
                                                               const CompileExpr& compile_expr,
                                                               ControlFlowContext& ctx) {
    // One creator is known here; another name is refused before its seed is bound or compiled.
    if (qualified_name != "numpy.random.default_rng")
        ctx.error(node, diag_text<Diag::built_not_supported_numpy_generator>(quoted(qualified_name)));
    return compile_default_rng_call(node, qualified_name, compile_expr, ctx);
}

std::vector<std::int64_t> compile_default_rng_call(nb::handle node, const std::string& qualified_name,
                                                   const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::string& q = qualified_name;
    const CallSite site = CallSite::of(ctx);
    nb::object seed_node = bind_seed(node, q, ctx);
    const std::int64_t seed = compile_single_value(seed_node, compile_expr, site, "argument 'seed' to " + quoted(q));
    const TempInfo* t = ctx.temp_types.find(seed);
    if (t == nullptr) site.error(seed_node, diag_text<Diag::cannot_determine_type_argument_seed>(quoted(q)));
    std::string suffix;
    // The seed's shape picks the variant: an Int gives "numpy.random.default_rng_i" and a flat
    // list of Int "numpy.random.default_rng_li". A Bool or a nested list is refused, and the seed
    // is not converted.
    if (t->runtime == Runtime::Int && t->list_level == 0) suffix = "_i";
    else if (t->runtime == Runtime::Int && t->list_level == 1) suffix = "_li";
    else
        site.error(seed_node, diag_text<Diag::built_supports_seed_int_list>(quoted(q), format_type_info(*t)));
    return generate_call_bi_instruction(q + suffix, {make_type_info(Runtime::Object, kGeneratorName)}, {seed}, ctx);
}

std::vector<std::int64_t> compile_kxnative_generator_creator_call(nb::handle node, const std::string& qualified_name,
                                                                  const CompileExpr& compile_expr,
                                                                  ControlFlowContext& ctx) {
    const std::string& q = qualified_name;
    const CallSite site = CallSite::of(ctx);
    nb::object seed_node = bind_seed(node, q, ctx);
    const std::int64_t seed = compile_single_value(seed_node, compile_expr, site, "argument 'seed' to " + quoted(q));
    const TempInfo* t = ctx.temp_types.find(seed);
    // Accepts a Bool as well as an Int, unlike compile_default_rng_call, but no list. The null
    // test comes first because a temp may have no recorded type, which the message then shows as
    // "unknown".
    if (t == nullptr || !is_scalar_int_or_bool(*t))
        site.error(seed_node,
            diag_text<Diag::built_supports_int_seed>(quoted(q),
                                                     (t == nullptr ? std::string("unknown") : format_type_info(*t))));
    const TypeInfo native = make_type_info(Runtime::Object, kNativeGeneratorName);
    // The backend name is fixed, so `q` matters for messages alone. The instance type given here
    // is what compile_reseed_call later uses to choose its variant.
    return generate_call_bi_instruction("kestrix.default_rng_i", {native}, {seed}, ctx);
}

// ---------------------------------------------------------------------------
// Re-seeding and seed combination.

std::vector<std::int64_t> compile_reseed_call(nb::handle node, const CompileExpr& compile_expr,
                                              ControlFlowContext& ctx) {
    const CallArguments args = parse_call_arguments(node, CallSite::of(ctx), "Built-in 'kestrix.reseed'");
    if (!args.keywords.empty()) ctx.error(node, diag_text<Diag::built_kestrix_reseed_does_not>());
    if (args.positional.size() != 2)
        ctx.error(node, diag_text<Diag::reseed_expects_two_arguments>(std::to_string(args.positional.size())));
    nb::handle rng_node = args.positional[0];
    nb::handle seed_node = args.positional[1];

    const std::vector<std::int64_t> rng = compile_expr(rng_node);
    // The count is tested first so that front() is not called on an empty list.
    if (rng.size() != 1 || !ctx.temp_types.contains(rng.front()))
        ctx.error(rng_node, diag_text<Diag::cannot_determine_type_rng_argument>());
    const TempInfo rng_type = type_of(rng.front(), ctx);
    // Decided once and used twice: it widens the type check to the second generator kind and
    // selects "reseed_kx" over "reseed_np" below.
    const bool native = rng_type.instance_type == kNativeGeneratorName;
    if (rng_type.runtime != Runtime::Object || rng_type.list_level != 0 ||
        (rng_type.instance_type != kGeneratorName && !native))
        ctx.error(rng_node,
                  diag_text<Diag::kestrix_reseed_requires_generator_first>(format_type_info(rng_type)));

    // The generator is compiled and checked in full before the seed is compiled, so the first
    // faulty argument in source order is the one reported.
    const std::int64_t seed =
        compile_single_value(seed_node, compile_expr, CallSite::of(ctx), "Argument 2 to 'kestrix.reseed'");
    if (!ctx.temp_types.contains(seed))
        ctx.error(seed_node, diag_text<Diag::cannot_determine_type_seed_argument>());
    const TempInfo seed_type = type_of(seed, ctx);
    if (!is_scalar_int_or_bool(seed_type))
        ctx.error(seed_node, diag_text<Diag::kestrix_reseed_seed_int>(format_type_info(seed_type)));
    // The backend writes a dummy Float; the call yields no value.
    generate_call_bi_instruction(native ? "reseed_kx" : "reseed_np", {float_type()}, {rng.front(), seed}, ctx);
    // The empty list tells the caller that there is no value; the dummy temp is dropped. Used as
    // an operand, for instance as a seed, the call then fails the count check in
    // compile_single_value.
    return {};
}

std::vector<std::int64_t> compile_combine_seeds_call(nb::handle node, const CompileExpr& compile_expr,
                                                     ControlFlowContext& ctx) {
    // Five Int parameters, bound by position: a call with four or six arguments or with a keyword
    // is refused in bind_builtin_arguments before the instruction is made.
    const std::vector<TypeInfo> params(5, int_type());
    std::vector<std::int64_t> args = bind_builtin_arguments(params, node, compile_expr, ctx, "combine_seeds");
    return generate_call_bi_instruction("combine_seeds", {int_type()}, std::move(args), ctx);
}

}  // namespace kx
