/*
 * Turns calls on discrete distributions into built-in call instructions, driven by three constant
 * tables that give the parameter types or argument counts by name. A factory or sampler call is
 * looked up by the part of its name after the dot, its arguments are compiled into temps and
 * fitted to the row's types, and generate_call_bi_instruction emits the call with its result type.
 * Producer methods take the same last step but start from a receiver that is already compiled, and
 * may hand the call back instead. Argument types are read from ctx.temp_types, so an argument has
 * to be compiled before it can be checked.
 */
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "host/ast_view.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/type_convert.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <utility>

namespace kx {

namespace {

// The keys are matched against the name after the dot, and the length of each type list is also
// the number of parameters passed to the binder. The factory "custom" has no row because its first
// argument is an array, which a Runtime value alone can't describe; compile_dist_factory_call
// treats it separately.
const std::vector<DistParamsRow> kScalarFactories = {
    {"constant", {Runtime::Int}},
    {"poisson", {Runtime::Float}},
    {"geometric", {Runtime::Float}},
    {"geometric_from_prob", {Runtime::Float}},
    {"binomial", {Runtime::Int, Runtime::Float}},
    {"negative_binomial", {Runtime::Float, Runtime::Float}},
    {"from_moments", {Runtime::Float, Runtime::Float}},
};

// The generator is not listed in the rows; bind_sampler_arguments adds one to the row's length for
// it.
const std::vector<DistParamsRow> kSamplers = {
    {"poisson_sample", {Runtime::Float}},
    {"geometric_sample", {Runtime::Float}},
    {"geometric_from_prob_sample", {Runtime::Float}},
    {"binomial_sample", {Runtime::Int, Runtime::Float}},
    {"negative_binomial_sample", {Runtime::Int, Runtime::Float}},
    {"from_moments_sample", {Runtime::Float, Runtime::Float}},
};

// The counts leave out the receiver: `a.mix(b, w)` has two arguments here but passes three temps
// to the built-in.
const std::vector<DistProducerRow> kProducers = {
    {"add", 1},
    {"mix", 2},
    {"take_maximum_with", 1},
    {"invert", 0},
};

// The result points into one of the constant tables above, so it stays valid after the call; null
// means that no row has exactly this name.
const DistParamsRow* find_row(const std::vector<DistParamsRow>& rows, std::string_view name) {
    for (const DistParamsRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

std::vector<TypeInfo> param_types(const DistParamsRow& row) {
    std::vector<TypeInfo> types;
    for (Runtime r : row.params) types.push_back(make_type_info(r));
    return types;
}

// The display form of a temp's type, "unknown" for a temp without one.
std::string display_type(const TempInfo* t) { return t == nullptr ? std::string("unknown") : format_type_info(*t); }

// Accepts either generator class, but only as a single object: a list of generators has a
// list_level above 0 and is refused.
bool is_generator(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.list_level == 0 &&
           (t.instance_type == kGeneratorName || t.instance_type == kNativeGeneratorName);
}

// The positional argument nodes of a call that refuses every keyword.
std::vector<nb::object> positional_only(nb::handle node, ControlFlowContext& ctx, const std::string& target,
                                        const std::string& keyword_error) {
    // `target` names the callee in whatever parse_call_arguments reports, while the caller
    // supplies the complete text for the keyword refusal, because samplers and `custom` word it
    // differently.
    CallArguments args = parse_call_arguments(node, CallSite::of(ctx), target);
    if (!args.keywords.empty()) ctx.error(node, keyword_error);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector of nodes would be copied.
    return std::move(args.positional);
}

// One argument compiled into exactly one temp; context "Argument <i> to '<q>'".
std::int64_t single_argument(nb::handle arg_node, std::size_t i, std::string_view q, const CompileExpr& compile_expr,
                             ControlFlowContext& ctx) {
    // `i` is the position shown to the user and counts from 1, so callers pass their zero-based
    // index plus one.
    return compile_single_value(arg_node, compile_expr, CallSite::of(ctx),
                                "Argument " + std::to_string(i) + " to " + quoted(q));
}

}  // namespace

// Checks the argument count before compiling anything, then handles the scalars from left to right
// and the generator last. The returned temps keep the order of the source arguments, which is the
// order the built-in receives them in.
std::vector<std::int64_t> bind_sampler_arguments(const std::vector<TypeInfo>& scalar_params, nb::handle node,
                                                 const std::string& q, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx) {
    const std::vector<nb::object> args = positional_only(
        node, ctx, "Built-in '" + q + "'", diag_text<Diag::does_not_support_keyword_arguments>(quoted(q)));
    // For binomial_sample the row holds Int and Float, so exactly 3 arguments are expected: the
    // two scalars and the generator.
    const std::size_t expected = scalar_params.size() + 1;
    if (args.size() != expected)
        ctx.error(node, diag_text<Diag::expects_arguments_parameters_plus_rng>(quoted(q), std::to_string(expected),
                                                                               std::to_string(args.size())));
    std::vector<std::int64_t> temps;
    for (std::size_t i = 0; i < scalar_params.size(); ++i) {
        const std::int64_t t = single_argument(args[i], i + 1, q, compile_expr, ctx);
        // The temp returned by the fitting step is the one to pass on, not `t`, since fitting may
        // yield a different temp. The argument's own node goes along so that a mismatch is
        // reported at the argument and not at the whole call.
        temps.push_back(handle_typemismatch_if_needed(t, scalar_params[i], ctx, args[i],
                                                      "argument " + std::to_string(i + 1) + " to " + quoted(q)));
    }
    // The count check above guarantees at least one argument, so back() is valid; `args` owns the
    // node for as long as this handle is used.
    nb::handle rng_node = args.back();
    const std::int64_t rng = single_argument(rng_node, expected, q, compile_expr, ctx);
    const TempInfo* rng_type = ctx.temp_types.find(rng);
    // Unlike the scalars, the generator is not fitted: its temp must already have a generator
    // type, and a temp with no recorded type is refused too.
    if (rng_type == nullptr || !is_generator(*rng_type))
        ctx.error(rng_node, diag_text<Diag::expects_random_generator_last_argument>(quoted(q), display_type(rng_type)));
    temps.push_back(rng);
    return temps;
}

// Returns exactly two temps, the probabilities and then the offset, whether or not the call gives
// an offset. The built-in therefore sees one argument layout for both `custom(p)` and `custom(p,
// 3)`.
std::vector<std::int64_t> bind_custom_arguments(nb::handle node, const std::string& q,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::vector<nb::object> args = positional_only(
        node, ctx, "Built-in '" + q + "'",
        diag_text<Diag::discretedist_custom_does_not_support>());
    if (args.size() != 1 && args.size() != 2)
        ctx.error(node, diag_text<Diag::discretedist_custom_argument_count>(std::to_string(args.size())));
    const std::int64_t probs = single_argument(args[0], 1, q, compile_expr, ctx);
    const TempInfo* probs_type = ctx.temp_types.find(probs);
    // The array is matched strictly, with no conversion: one ndarray, not a list of them, of rank
    // 1 and dtype float64. An int64 array, for example, is an error here and is not converted.
    if (probs_type == nullptr ||
        !(probs_type->runtime == Runtime::Object && probs_type->instance_type == kNDArrayName &&
          probs_type->list_level == 0 && probs_type->rank_or_default() == 1 &&
          probs_type->ndarray_dtype.value_or("") == "float64"))
        ctx.error(args[0], diag_text<Diag::discretedist_custom_expects_rank_1>(display_type(probs_type)));
    std::int64_t offset = 0;
    if (args.size() == 2) {
        offset = handle_typemismatch_if_needed(single_argument(args[1], 2, q, compile_expr, ctx),
                                               make_type_info(Runtime::Int), ctx, args[1],
                                               "argument 2 to " + quoted(q));
    } else {
        // The default offset: a constant 0 placed at the call.
        nb::object zero = host::module_attr("ast", "Constant")(nb::arg("value") = 0);
        // A node built by hand has no source position, so it takes that of the call; anything
        // reported about the default then has a place to point to.
        host::module_attr("ast", "copy_location")(zero, node);
        // The made-up node goes through the same expression compiler as a written argument, so an
        // omitted offset also ends up in an ordinary temp.
        offset = compile_single_value(zero, compile_expr, CallSite::of(ctx), "Default offset of " + quoted(q));
    }
    return {probs, offset};
}

// These accessors hand out references to namespace-scope vectors that are filled during static
// initialisation. Calling them from a static initialiser in another source file could find the
// tables not yet built.
const std::vector<DistParamsRow>& dist_scalar_factory_params() { return kScalarFactories; }
const std::vector<DistParamsRow>& dist_sampler_params() { return kSamplers; }
const std::vector<DistProducerRow>& dist_producer_methods() { return kProducers; }

nb::object discrete_dist_class() {
    return nb::borrow(host::module_attr("kestrix.modelling.discrete_dist", "DiscreteDist"));
}

// Tries the name as the moment fit, then as a sampler, then as a factory. The first two return a
// Float or an Int and leave before DiscreteDist is registered; only calls that produce a
// distribution need the class's object type.
std::vector<std::int64_t> compile_dist_factory_call(nb::handle node, const std::string& qualified_name,
                                                    const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object cls = discrete_dist_class();
    const std::string& q = qualified_name;
    // Only the first dot separates: "dist.poisson" gives "poisson", and a name without a dot is
    // used whole. The full name `q` is kept for the messages and for the emitted instruction.
    const std::size_t dot = q.find('.');
    const std::string factory = dot == std::string::npos ? q : q.substr(dot + 1);

    if (factory == "least_variance_for_moment_fit") {
        std::vector<std::int64_t> args =
            bind_builtin_arguments({make_type_info(Runtime::Float)}, node, compile_expr, ctx, q);
        return generate_call_bi_instruction(q, {make_type_info(Runtime::Float)}, std::move(args), ctx);
    }
    if (const DistParamsRow* sampler = find_row(kSamplers, factory)) {
        std::vector<std::int64_t> args = bind_sampler_arguments(param_types(*sampler), node, q, compile_expr, ctx);
        return generate_call_bi_instruction(q, {make_type_info(Runtime::Int)}, std::move(args), ctx);
    }
    // A null row has two meanings until the check below has run. After it, null can only mean
    // "custom", and the choice of binder further down relies on that.
    const DistParamsRow* scalar = find_row(kScalarFactories, factory);
    if (scalar == nullptr && factory != "custom")
        ctx.error(node, diag_text<Diag::built_not_supported_discretedist_factory>(quoted(q)));

    const ClassQuestions registry(ctx);
    // The class has to be in the registry before object_type is asked for it, and the check keeps
    // later factory calls from adding it again.
    if (!registry.has_class_by_type(cls)) registry.add_dataclass(cls);
    const TypeInfo dist_type = registry.object_type(cls);
    // "dist.binomial" finds the row {Int, Float} and binds two fitted scalars, while "dist.custom"
    // has no row and binds the array and the offset.
    std::vector<std::int64_t> args = scalar == nullptr
                                         ? bind_custom_arguments(node, q, compile_expr, ctx)
                                         : bind_builtin_arguments(param_types(*scalar), node, compile_expr, ctx, q);
    return generate_call_bi_instruction(q, {dist_type}, std::move(args), ctx);
}

// Every return of nullopt comes before any argument is compiled. Keep it so: the caller may then
// compile the call by another route without the arguments' code having been emitted twice. Once
// the keyword check is reached, the call is either compiled here or refused with an error.
std::optional<std::vector<std::int64_t>> try_compile_dist_producer_method_call(nb::handle node,
                                                                               const std::string& instance_type,
                                                                               const std::string& method_name,
                                                                               std::int64_t obj_temp,
                                                                               const CompileExpr& compile_expr,
                                                                               ControlFlowContext& ctx) {
    const DistProducerRow* row = nullptr;
    for (const DistProducerRow& r : kProducers)
        if (r.name == method_name) row = &r;
    // This name check comes first, so calls of unrelated methods leave before the class is
    // imported or the registry is asked.
    if (row == nullptr) return std::nullopt;

    nb::object cls = discrete_dist_class();
    const ClassQuestions registry(ctx);
    if (!registry.has_class_by_type(cls)) return std::nullopt;
    // A user class may have its own method called `add` or `mix`, so the name alone doesn't
    // decide; the receiver's class must be the registered DiscreteDist.
    if (registry.canonical_name(cls) != instance_type) return std::nullopt;

    const std::string label = "DiscreteDist." + method_name;
    const TempInfo* receiver = ctx.temp_types.find(obj_temp);
    // For `add` and `mix` a receiver that may be None is an error at once. A receiver with no
    // recorded type passes this check.
    if (receiver != nullptr && receiver->can_be_none) {
        if (method_name == "take_maximum_with" || method_name == "invert") return std::nullopt;
        ctx.error(node, diag_text<Diag::requires_receiver_cannot_none_optional>(label));
    }
    if (nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0)
        ctx.error(node, diag_text<Diag::does_not_support_keyword_arguments>(label));
    nb::object arg_nodes = ast::field(node, KX_NAME("args"));
    const std::size_t given = nb::len(arg_nodes);
    // The exact match is what makes the indexing of args[0] and args[1] below valid: `mix` gets
    // there only with two arguments, `add` and `take_maximum_with` with one.
    if (given != row->arg_count)
        ctx.error(node, diag_text<Diag::expects_argument>(label, std::to_string(row->arg_count),
                                                          std::to_string(given)));
    std::vector<nb::object> args;
    for (nb::handle a : arg_nodes) args.push_back(nb::borrow(a));

    // The other distribution: a single DiscreteDist that cannot be None.
    auto check_dist = [&](std::int64_t temp, nb::handle arg_node) {
        // Nothing is converted here: the type must be the receiver's own class, single and not
        // optional. The temp is returned unchanged, so the check can wrap the value being pushed.
        const TempInfo* t = ctx.temp_types.find(temp);
        if (t == nullptr || !(t->runtime == Runtime::Object && t->list_level == 0 &&
                              t->instance_type == instance_type && !t->can_be_none))
            ctx.error(arg_node, diag_text<Diag::expects_non_none_discretedist_argument>(label, display_type(t)));
        return temp;
    };

    // The receiver is the first operand of each producer. `invert` matches none of the branches
    // below and passes the receiver alone.
    std::vector<std::int64_t> arg_temps{obj_temp};
    if (method_name == "add") {
        arg_temps.push_back(check_dist(single_argument(args[0], 1, label, compile_expr, ctx), args[0]));
    } else if (method_name == "mix") {
        // Computed in source order; the weight is fitted before the other
        // distribution is examined.
        const std::int64_t other = single_argument(args[0], 1, label, compile_expr, ctx);
        const std::int64_t weight = handle_typemismatch_if_needed(
            single_argument(args[1], 2, label, compile_expr, ctx), make_type_info(Runtime::Float), ctx, args[1],
            "argument 2 to 'DiscreteDist.mix'");
        // The operands are pushed in source order even though the weight was fitted first:
        // `a.mix(b, 0.25)` passes a, b and then the weight.
        arg_temps.push_back(check_dist(other, args[0]));
        arg_temps.push_back(weight);
    } else if (method_name == "take_maximum_with") {
        arg_temps.push_back(handle_typemismatch_if_needed(single_argument(args[0], 1, label, compile_expr, ctx),
                                                          make_type_info(Runtime::Int), ctx, args[0],
                                                          "argument 1 to 'DiscreteDist.take_maximum_with'"));
    }
    // Each producer yields a DiscreteDist, so the result has the class's plain object type. The
    // built-in's name is rebuilt from the method, so `a.add(b)` emits "dist.add".
    const TypeInfo dist_type = registry.object_type(cls);
    return generate_call_bi_instruction("dist." + method_name, {dist_type}, std::move(arg_temps), ctx);
}

}  // namespace kx
