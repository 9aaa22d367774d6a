/*
 * Compiles calls to the numeric, list, cloning and utility built-ins into instructions on temps. A
 * call is split into its arguments, these are compiled, their types are looked up in
 * ctx.temp_types, unfitting ones are refused through ctx.error, and generate_call_bi_instruction
 * then emits a CALL_BI whose name carries the chosen variant. The types of numeric and len results
 * come from builtin_result_type, which answers nullopt for unsupported arguments, so a caller must
 * run its own checks before it dereferences the answer. An argument has to be compiled before its
 * type is read, because the lookup is by temp. The compilers return the result temps, or an empty
 * list where the call yields no value.
 */
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kx {

namespace {

using TempList = std::vector<std::int64_t>;

// ---- shared steps --------------------------------------------------------------------

// The positional argument nodes and the named keywords of a call; a `**`
// mapping argument is refused at the call ("'<target_name>' does not support
// **kwargs").
CallArguments split_call_arguments(nb::handle node, const std::string& target_name, const ControlFlowContext& ctx) {
    return parse_call_arguments(node, CallSite::of(ctx), target_name);
}

// The phrase is the subject of the messages, so "abs" becomes "Built-in 'abs'" and the diagnostic
// text continues from there.
std::string builtin_phrase(std::string_view name) { return "Built-in '" + std::string(name) + "'"; }

// The split of a built-in that takes exactly `expected` positional arguments
// and no keyword ("Built-in '<name>' expects <expected> argument[s], got <n>").
CallArguments split_fixed_call(nb::handle node, std::string_view name, std::size_t expected, const std::string& noun,
                               ControlFlowContext& ctx) {
    // `noun` goes into the message as given, so the caller chooses singular or plural and may add
    // roles, as clone_into does with "arguments (src, dst)".
    CallArguments split = split_call_arguments(node, builtin_phrase(name), ctx);
    // Keywords are refused before the count is compared. A call such as abs(x=1) is therefore told
    // that keywords are not accepted, not that it passed 0 arguments.
    if (!split.keywords.empty()) ctx.error(node, diag_text<Diag::no_keyword_arguments>(builtin_phrase(name)));
    if (split.positional.size() != expected)
        ctx.error(node, diag_text<Diag::builtin_expects_count>(builtin_phrase(name), std::to_string(expected), noun,
                                                 std::to_string(split.positional.size())));
    return split;
}

// The type of a compiled argument (a copy: later temps may move the table);
// the refusal's text is made only when the argument has no type.
template <class MakeMessage>
TypeInfo type_of(std::int64_t temp, nb::handle error_node, MakeMessage&& untyped_message, ControlFlowContext& ctx) {
    // The pointer refers into the type table and is null when the temp has no entry. The
    // dereference at the end relies on ctx.error not returning.
    const TempInfo* t = ctx.temp_types.find(temp);
    if (t == nullptr) ctx.error(error_node, untyped_message());
    return *t;
}

// Compiles the one argument of a one-argument built-in and returns its temp
// and type ("Argument to '<name>'" in the value-count error).
std::pair<std::int64_t, TypeInfo> compile_sole_argument(nb::handle arg, std::string_view name,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // The argument is compiled first, since the temp it yields is the key for the type lookup that
    // follows.
    const std::int64_t temp =
        require_single_value(compile_expr(arg), [&] { return "Argument to '" + std::string(name) + "'"; }, arg, ctx);
    return {temp, type_of(temp, arg, [&] { return diag_text<Diag::cannot_determine_type_argument_to_call>(std::string(name)); },
                          ctx)};
}

// Looks at the runtime and not at list_level, so a list of Int passes as well as a single Int.
// Callers that need a scalar or a flat list have to test the level themselves.
bool is_numeric_runtime(Runtime r) { return r == Runtime::Int || r == Runtime::Bool || r == Runtime::Float; }

// The default covers Int and also every non-numeric runtime, so the caller must have refused those
// before. With base "min", a Bool list leads to "min_lb" and an Int list to "min_li".
std::string list_suffix(Runtime element) {
    switch (element) {
        case Runtime::Float: return "_lf";
        case Runtime::Bool: return "_lb";
        default: return "_li";
    }
}

// The 0.0 operand of built-in `name`, which takes no arguments: a constant
// node at the call's position, compiled like any literal. A callback that
// gives it other than one value is refused at the call.
std::int64_t dummy_operand(nb::handle node, std::string_view name, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx) {
    // The built-in has no argument of its own to pass, so a literal is made up as a syntax node
    // and goes through compile_expr, which gives it a temp in the usual way.
    nb::object constant = nb::borrow(ast::node_class(ast::Kind::Constant))(nb::float_(0.0));
    // A node built by hand has no line or column. Copying them from the call lets anything that
    // reads the constant's position find the place of the call.
    host::module_attr("ast", "copy_location")(constant, node);
    return require_single_value(compile_expr(constant), [&] { return "Dummy operand of '" + std::string(name) + "'"; },
                                node, ctx);
}

}  // namespace

// ---- emission and binding ---------------------------------------------------------------

std::vector<std::int64_t> generate_call_bi_instruction(const std::string& qualified_name,
                                                       const std::vector<TypeInfo>& return_types,
                                                       std::vector<std::int64_t> arg_temps,
                                                       ControlFlowContext& ctx) {
    // Result temps are allocated and typed before the instruction is added, one for each entry of
    // return_types and in the same order. Callers get them back in that order.
    TempList result_temps;
    result_temps.reserve(return_types.size());
    for (const TypeInfo& t : return_types) {
        const std::int64_t r = ctx.get_temp();
        // The storage class is overwritten with Ssa on a copy. Several callers derive the return
        // type from an argument's type, and its storage class must not carry over to the new temp.
        ctx.temp_types.set(r, copy_type_info_with_storage(t, StorageClass::Ssa));
        result_temps.push_back(r);
    }
    // The instruction stores an index into the registered strings, not the name itself. The name
    // first passes through get_call_bi_name, so callers hand over the qualified name and not the
    // converted one.
    const std::int64_t name_index = ctx.register_string(get_call_bi_name(qualified_name));
    // result_temps is copied into the instruction because it is also the return value, while
    // arg_temps is no longer needed here and is moved.
    ctx.add_instruction(Instruction(Opcode::CALL_BI)
                            .set(Operand::builtin_method_name_index, name_index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::result_temps, result_temps));
    return result_temps;
}

// Checks and compiles the arguments of a built-in with a fixed signature. Each argument is fitted
// to its parameter type straight after it is compiled, so whatever the fitting of argument 1 emits
// comes before the code of argument 2. An empty expected_param_types accepts a call without
// arguments and returns an empty list; the no-argument built-ins use it purely as a check.
std::vector<std::int64_t> bind_builtin_arguments(const std::vector<TypeInfo>& expected_param_types,
                                                 nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx, const std::string& builtin_name) {
    const std::string phrase = builtin_phrase(builtin_name);
    CallArguments split = split_call_arguments(node, phrase, ctx);
    if (!split.keywords.empty()) ctx.error(node, diag_text<Diag::no_keyword_arguments>(phrase));
    // This test is also what keeps the indexing of split.positional in the loop below within
    // range.
    if (split.positional.size() != expected_param_types.size())
        ctx.error(node, diag_text<Diag::expects_argument>(phrase, std::to_string(expected_param_types.size()),
                                                          std::to_string(split.positional.size())));
    TempList bound;
    bound.reserve(expected_param_types.size());
    for (std::size_t i = 0; i < expected_param_types.size(); ++i) {
        nb::handle arg = split.positional[i];
        const std::string position = std::to_string(i + 1);
        const std::int64_t temp =
            require_single_value(compile_expr(arg), [&] { return "Argument " + position + " to '" + builtin_name + "'"; },
                                 arg, ctx);
        // The fitting returns the temp to use from now on, which need not be the one just
        // compiled. The instruction must be given the bound temps, not the raw ones.
        bound.push_back(handle_typemismatch_if_needed(temp, expected_param_types[i], ctx, arg,
                                                      "argument " + position + " to '" + builtin_name + "'"));
    }
    return bound;
}

// ---- the results' types ---------------------------------------------------------------------

std::optional<TypeInfo> builtin_result_type(BuiltinType category, const std::vector<TypeInfo>& arguments) {
    // Emits nothing and reports no error: unsupported arguments give nullopt and the caller
    // decides what to say. `sole` is null for zero arguments as well as for two or more, so the
    // one-argument cases below refuse both with one test.
    const TypeInfo* sole = arguments.size() == 1 ? &arguments.front() : nullptr;
    // The level must be exactly 1. A list of lists has level 2 and does not count as flat.
    const bool flat_list = sole != nullptr && sole->list_level == 1;
    switch (category) {
        // The three math categories ignore the arguments, which lets compile_math_unary_call ask
        // with an empty vector.
        case BuiltinType::MATH_UNARY_F_F: return make_type_info(Runtime::Float);
        case BuiltinType::MATH_UNARY_F_I: return make_type_info(Runtime::Int);
        case BuiltinType::MATH_UNARY_F_B: return make_type_info(Runtime::Bool);
        case BuiltinType::ABS_POLYMORPHIC:
            // abs(True) is the int 1: a Bool gives an Int.
            if (sole == nullptr || !is_scalar_numeric(*sole)) return std::nullopt;
            return make_type_info(sole->runtime == Runtime::Float ? Runtime::Float : Runtime::Int);
        // The result is Int for a Float argument too, as for Python's round without a digit count.
        case BuiltinType::ROUND_POLYMORPHIC:
            if (sole == nullptr || !is_scalar_numeric(*sole)) return std::nullopt;
            return make_type_info(Runtime::Int);
        // Both categories share one rule, so compile_min_max_call asks with MIN_POLYMORPHIC even
        // when it compiles max.
        case BuiltinType::MIN_POLYMORPHIC:
        case BuiltinType::MAX_POLYMORPHIC:
            // One flat list gives one of its items; two or more numbers their common type.
            if (sole != nullptr)
                return flat_list && is_numeric_runtime(sole->runtime) ? std::optional(make_type_info(sole->runtime))
                                                                      : std::nullopt;
            if (arguments.empty()) return std::nullopt;
            for (const TypeInfo& argument : arguments)
                if (argument.list_level != 0 || !is_numeric_runtime(argument.runtime)) return std::nullopt;
            return try_find_common_type(arguments).type;
        case BuiltinType::SUM_LIST:
            // Summing Bool items counts them, so a Bool list gives Int, while min and max of such
            // a list stay Bool.
            if (!flat_list || !is_numeric_runtime(sole->runtime)) return std::nullopt;
            return make_type_info(sole->runtime == Runtime::Float ? Runtime::Float : Runtime::Int);
        // The element type is not tested, unlike for sum: a flat list of any runtime gives a Bool.
        case BuiltinType::ANY_ALL_LIST:
            if (!flat_list) return std::nullopt;
            return make_type_info(Runtime::Bool);
        // Accepts any single argument. Which values really have a length is decided in
        // compile_len_call, before it asks here.
        case BuiltinType::LEN_OPERATOR:
            if (sole == nullptr) return std::nullopt;
            return make_type_info(Runtime::Int);
        default: return std::nullopt;
    }
}

// ---- scalar math ---------------------------------------------------------------------------

std::vector<std::int64_t> compile_math_unary_call(nb::handle node, const std::string& qualified_name,
                                                  BuiltinType builtin_type, const CompileExpr& compile_expr,
                                                  ControlFlowContext& ctx) {
    // The argument is fitted to Float whichever math category applies; the category affects the
    // result type alone.
    TempList bound = bind_builtin_arguments({make_type_info(Runtime::Float)}, node, compile_expr, ctx, qualified_name);
    // The math categories alone give a result without their argument's type.
    const std::optional<TypeInfo> result = builtin_result_type(builtin_type, {});
    // A category outside the three math ones gives nullopt for the empty argument list.
    // ABS_POLYMORPHIC, for example, finds `sole` null. That is a wrong call from the compiler's
    // own dispatch and not a mistake in the user's source, so it raises a host ValueError without
    // a source position.
    if (!result)
        host::raise_value_error(
            diag_text<Diag::unexpected_builtin_type_math_function>(builtin_type_name(builtin_type)));
    return generate_call_bi_instruction(qualified_name, {*result}, std::move(bound), ctx);
}

namespace {

// The checks shared by abs and round; returns the argument's temp and type.
std::pair<std::int64_t, TypeInfo> numeric_sole_argument(nb::handle node, const std::string& name,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    CallArguments split = split_fixed_call(node, name, 1, "argument", ctx);
    nb::handle arg = split.positional.front();
    auto [temp, type] = compile_sole_argument(arg, name, compile_expr, ctx);
    // This is the same predicate that builtin_result_type applies for abs and round. Having passed
    // it, both callers can dereference the optional without a test; the two places have to change
    // together.
    if (!is_scalar_numeric(type))
        ctx.error(arg, diag_text<Diag::call_requires_numeric_argument_int>(name, format_type_info(type)));
    return {temp, type};
}

}  // namespace

std::vector<std::int64_t> compile_abs_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    auto [temp, type] = numeric_sole_argument(node, "abs", compile_expr, ctx);
    // A Bool takes the Int variant.
    const TypeInfo result = *builtin_result_type(BuiltinType::ABS_POLYMORPHIC, {type});
    // The variant follows the result type, not the argument's: abs of a Bool has an Int result and
    // so calls math.abs_ii.
    return generate_call_bi_instruction(result.runtime == Runtime::Float ? "math.abs_ff" : "math.abs_ii", {result},
                                        {temp}, ctx);
}

std::vector<std::int64_t> compile_round_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx) {
    auto [temp, type] = numeric_sole_argument(node, "round", compile_expr, ctx);
    const TypeInfo int_type = *builtin_result_type(BuiltinType::ROUND_POLYMORPHIC, {type});
    // A Float is the one case that needs rounding at run time. Int and Bool are whole numbers
    // already and take the plain move below.
    if (type.runtime == Runtime::Float) return generate_call_bi_instruction("round_fi", {int_type}, {temp}, ctx);
    // The value is moved into a new temp instead of returning the argument's own. For round(True)
    // the argument's temp keeps its Bool type while the result is typed Int.
    const std::int64_t result = ctx.get_temp();
    ctx.temp_types.set(result, int_type);
    ctx.add_instruction(Instruction(Opcode::MV_TMP).set(Operand::src_temp, temp).set(Operand::temp, result));
    return {result};
}

// ---- min and max ----------------------------------------------------------------------------

std::vector<std::int64_t> compile_min_max_call(nb::handle node, std::string_view func_name_base,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::string base(func_name_base);
    const std::string phrase = builtin_phrase(base);
    CallArguments split = split_call_arguments(node, phrase, ctx);
    if (!split.keywords.empty()) ctx.error(node, diag_text<Diag::no_keyword_arguments>(phrase));
    if (split.positional.empty()) ctx.error(node, diag_text<Diag::requires_least_1_argument>(phrase));

    // Compiles min and max in two forms: one flat numeric list, or two or more numbers. Every
    // argument is compiled before any of them is converted, since the type to convert to is known
    // only once all their types have been read.
    TempList temps;
    for (std::size_t i = 0; i < split.positional.size(); ++i) {
        nb::handle arg = split.positional[i];
        temps.push_back(require_single_value(
            compile_expr(arg), [&] { return "Argument " + std::to_string(i + 1) + " to '" + base + "'"; }, arg, ctx));
    }
    nb::handle first_node = split.positional.front();
    const TypeInfo first =
        type_of(temps.front(), first_node, [&] { return diag_text<Diag::cannot_determine_type_first_argument>(base); },
                ctx);

    // A single argument must be a list, so min(3) is refused. The tests run from scalar to nested
    // to non-numeric, so that each kind of mistake gets its own message.
    if (temps.size() == 1) {
        if (first.list_level == 0)
            ctx.error(first_node, diag_text<Diag::call_single_argument_requires_list>(base, format_type_info(first)));
        if (first.list_level > 1)
            ctx.error(first_node, diag_text<Diag::call_single_argument_supported_flat>(base, format_type_info(first)));
        if (!is_numeric_runtime(first.runtime))
            ctx.error(first_node, diag_text<Diag::call_requires_numeric_list>(base, format_type_info(first)));
        // The three refusals above leave exactly a flat numeric list, the case in which
        // builtin_result_type gives a value, so the dereference holds. For max on a Float list
        // this calls "max_lf" with a Float result.
        return generate_call_bi_instruction(base + list_suffix(first.runtime),
                                            {*builtin_result_type(BuiltinType::MIN_POLYMORPHIC, {first})},
                                            {temps.front()}, ctx);
    }

    // From here on there are at least two arguments. Only the first is tested by hand, for being a
    // number and not a list; the others are judged along with it by find_common_type.
    if (first.list_level != 0)
        ctx.error(first_node, diag_text<Diag::call_multiple_arguments_requires_all>(base));
    if (!is_numeric_runtime(first.runtime))
        ctx.error(first_node, diag_text<Diag::call_requires_numeric_arguments>(base, format_type_info(first)));
    std::vector<TypeInfo> types;
    types.reserve(temps.size());
    for (std::size_t i = 0; i < temps.size(); ++i) {
        types.push_back(type_of(
            temps[i], split.positional[i],
            [&] { return diag_text<Diag::cannot_determine_type_argument_n_to_call>(std::to_string(i + 1), base); }, ctx));
    }
    const TypeInfo result =
        find_common_type(types, base + "() arguments", ErrorPlace{node, ctx.func_name, ctx.source_lines, ctx.filename});
    TempList operands;
    operands.reserve(temps.size());
    // Converts each operand to the common type. If that is Float, for example, an Int operand is
    // fitted to Float here, and the instruction receives the fitted temps in argument order.
    for (std::size_t i = 0; i < temps.size(); ++i) {
        operands.push_back(handle_typemismatch_if_needed(temps[i], result, ctx, split.positional[i],
                                                         "argument " + std::to_string(i + 1) + " to " + base + "()"));
    }
    // The suffix comes from the common type and not from the first argument, because the operands
    // have just been fitted to it. These scalar suffixes have no "l", which marks the list
    // variants: "min_f" takes numbers, "min_lf" a list.
    const char* suffix = result.runtime == Runtime::Float  ? "_f"
                         : result.runtime == Runtime::Bool ? "_b"
                                                           : "_i";
    return generate_call_bi_instruction(base + suffix, {result}, std::move(operands), ctx);
}

// ---- sum, any and all ---------------------------------------------------------------------------

namespace {

// The flat-list argument of sum, any and all.
std::pair<std::int64_t, TypeInfo> flat_list_argument(nb::handle node, const std::string& name,
                                                     const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // Establishes one positional argument and list level 1, but leaves the element type open,
    // because any and all take lists that sum must refuse.
    CallArguments split = split_fixed_call(node, name, 1, "argument", ctx);
    nb::handle arg = split.positional.front();
    auto [temp, type] = compile_sole_argument(arg, name, compile_expr, ctx);
    if (type.list_level == 0)
        ctx.error(arg, diag_text<Diag::call_requires_list_argument>(name, format_type_info(type)));
    if (type.list_level > 1)
        ctx.error(arg, diag_text<Diag::call_supported_flat_lists_list>(name, format_type_info(type)));
    return {temp, type};
}

}  // namespace

std::vector<std::int64_t> compile_sum_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    auto [temp, type] = flat_list_argument(node, "sum", compile_expr, ctx);
    if (!is_numeric_runtime(type.runtime)) {
        // The helper returned the temp and type but not the argument's node, so it is read from
        // the call again. Index 0 exists because the helper has already insisted on exactly one
        // positional argument.
        nb::object arg = ast::field(node, KX_NAME("args"))[0];
        ctx.error(arg,
                  diag_text<Diag::sum_requires_list_numeric_elements>(format_type_info(type)));
    }
    // The level and the runtime are checked by now, so the optional holds a value. A Bool list has
    // an Int result and therefore goes to sum_li.
    const TypeInfo result = *builtin_result_type(BuiltinType::SUM_LIST, {type});
    return generate_call_bi_instruction(result.runtime == Runtime::Float ? "sum_lf" : "sum_li", {result}, {temp}, ctx);
}

std::vector<std::int64_t> compile_any_all_call(nb::handle node, std::string_view func_name_base,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::string base(func_name_base);
    auto [temp, type] = flat_list_argument(node, base, compile_expr, ctx);
    // Not the same mapping as list_suffix: here a Bool list shares "_li" with Int, and Object
    // elements have their own "_lo". Swapping in list_suffix would change the built-in called for
    // both.
    const char* suffix = type.runtime == Runtime::Float    ? "_lf"
                         : type.runtime == Runtime::Object ? "_lo"
                                                           : "_li";
    return generate_call_bi_instruction(base + suffix, {*builtin_result_type(BuiltinType::ANY_ALL_LIST, {type})},
                                        {temp}, ctx);
}

// ---- len ------------------------------------------------------------------------------------------

std::vector<std::int64_t> compile_len_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    CallArguments split = split_fixed_call(node, "len", 1, "argument", ctx);
    nb::handle arg = split.positional.front();
    auto [temp, type] = compile_sole_argument(arg, "len", compile_expr, ctx);
    // Runs before the general test so that a list whose type is still a placeholder gets its own
    // error and not the one about unsupported arguments.
    if (is_placeholder_list_type(type))
        raise_placeholder_list_type_error(type, diag_text<Diag::subject_len_argument>(),
                                          ErrorPlace{arg, ctx.func_name, ctx.source_lines, ctx.filename});
    // Matches a single array. A list of arrays has list_level 1 or more and is accepted as a list.
    const bool ndarray = type.runtime == Runtime::Object && type.list_level == 0 && type.is_ndarray();
    // Lists of any depth, the empty-list value and arrays skip this block and reach the LEN
    // instruction. A user object leaves through its __len__ with the temp already compiled, so the
    // argument is not evaluated twice. Everything else ends in the error.
    if (type.list_level < 1 && !is_empty_list_signalling_value(type) && !ndarray) {
        // Used solely to choose the message: the hint about defining __len__ is added for objects
        // whose class name is not reserved.
        const bool user_object = type.runtime == Runtime::Object && !is_reserved_name(type.instance_type);
        // A user container's __len__ is compiled by the user-call compilers.
        if (is_user_defined_object(type))
            if (std::optional<std::string> cls = user_dunder_class(type, ctx, "__len__"))
                return compile_user_len_call(*cls, type, temp, node, ctx);
        ctx.error(arg, diag_text<Diag::len_requires_list_ndarray_argument>(
                           format_type_info(type), user_object ? diag_text<Diag::len_define_dunder_hint>() : ""));
    }
    // Length has an opcode of its own, so the result temp is allocated and typed here instead of
    // in generate_call_bi_instruction.
    const std::int64_t result = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::LEN).set(Operand::src_temp, temp).set(Operand::temp, result));
    ctx.temp_types.set(result, copy_type_info_with_storage(*builtin_result_type(BuiltinType::LEN_OPERATOR, {type}),
                                                           StorageClass::Ssa));
    return {result};
}

// ---- sorted -------------------------------------------------------------------------------------

std::vector<std::int64_t> compile_sorted_call(nb::handle node, const CompileExpr& compile_expr,
                                              ControlFlowContext& ctx) {
    CallArguments split = split_fixed_call(node, "sorted", 1, "argument", ctx);
    nb::handle arg = split.positional.front();
    auto [temp, type] = compile_sole_argument(arg, "sorted", compile_expr, ctx);
    // Tested ahead of the list check so that sorted([]) is told about the empty list.
    if (is_empty_list_signalling_value(type))
        ctx.error(arg, diag_text<Diag::sorted_does_not_accept_empty>());
    if (type.list_level == 0) ctx.error(arg, diag_text<Diag::sorted_requires_list_argument>(format_type_info(type)));
    // The answer holds either a category, which becomes part of the built-in's name, or none and
    // possibly a reason, which is put into the error.
    const SortableListCategory sortable = sortable_list_category(type, ClassQuestions(ctx));
    if (!sortable.category)
        ctx.error(arg, diag_text<Diag::sorted_cannot_sort>(format_type_info(type), sortable.reason.value_or("")));
    // A new list sharing the argument's elements: const where those are lists
    // or arrays of a const argument.
    const TypeInfo result_type = new_list_result_type(type, temp_is_const(temp, ctx));
    TempList result = generate_call_bi_instruction("sorted_" + *sortable.category, {result_type}, {temp}, ctx);
    // The temps exist only after the emission, so the mark is set afterwards. It records that the
    // list was made by this call; the type alone does not say so.
    for (std::int64_t r : result) ctx.compile_info(r).fresh_list = true;
    return result;
}

// ---- clone and clone_into ---------------------------------------------------------------------------

std::vector<std::int64_t> compile_clone_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx) {
    CallArguments split = split_fixed_call(node, "clone", 1, "argument", ctx);
    nb::handle arg = split.positional.front();
    const std::int64_t temp = require_single_value(compile_expr(arg), "Argument to 'clone'", arg, ctx);
    const TypeInfo type =
        type_of(temp, arg, [] { return diag_text<Diag::cannot_determine_type_argument_to_call>("clone"); }, ctx);
    if (is_empty_list_signalling_value(type))
        ctx.error(arg, diag_text<Diag::clone_does_not_accept_empty>());
    // Stays null until a branch picks a name. The last branch ends in an error, so null does not
    // reach the emission.
    const char* builtin = nullptr;
    // The list test comes first, so a list of objects or arrays goes to clone_list. The branches
    // after it deal with single values.
    if (type.list_level >= 1) {
        builtin = "clone_list";
    } else if (is_user_defined_object(type)) {
        builtin = "clone_obj";
    } else if (type.runtime == Runtime::Object && type.is_ndarray()) {
        builtin = "clone_nd";
    } else if (type.runtime == Runtime::Object &&
               (type.instance_type == kGeneratorName || type.instance_type == kNativeGeneratorName)) {
        // Both kinds of generator share clone_obj with user objects.
        builtin = "clone_obj";
    } else {
        ctx.error(arg,
                  diag_text<Diag::clone_requires_object_list_ndarray>(format_type_info(type)));
    }
    // The clone has the argument's type except for const: a copy of a const value is a new value
    // that may be changed.
    TempList result = generate_call_bi_instruction(builtin, {without_const(type)}, {temp}, ctx);
    // Only arrays are marked as fresh here; clones of lists and objects carry no such mark.
    if (std::string_view(builtin) == "clone_nd")
        for (std::int64_t r : result) ctx.compile_info(r).fresh_ndarray = true;
    return result;
}

namespace {

bool class_has_final_fields(const std::string& cls, ControlFlowContext& ctx) {
    return ClassQuestions(ctx).class_has_final_fields(cls);
}

// The same array dtype and rank (both empty for elements that are no arrays).
bool same_element_array_shape(const TypeInfo& s, const TypeInfo& d) {
    // Elements that are no arrays compare equal here, as empty against empty, so for them the
    // other comparisons in compile_clone_into_call decide.
    return ndarray_dtype_of(s) == ndarray_dtype_of(d) && ndarray_rank_of(s) == ndarray_rank_of(d);
}

}  // namespace

std::vector<std::int64_t> compile_clone_into_call(nb::handle node, const CompileExpr& compile_expr,
                                                  ControlFlowContext& ctx) {
    CallArguments split = split_fixed_call(node, "clone_into", 2, "arguments (src, dst)", ctx);
    // The first form is the role named in the missing-type message, the second opens the
    // value-count message.
    static const char* const kRoles[2][2] = {{"source", "Source"}, {"destination", "Destination"}};
    TempList temps;
    std::vector<TypeInfo> types;
    // The source is compiled before the destination, and `temps` keeps that order, which is also
    // the operand order of the built-in.
    for (std::size_t i = 0; i < 2; ++i) {
        nb::handle arg = split.positional[i];
        const std::string role = kRoles[i][0];
        const std::int64_t temp =
            require_single_value(compile_expr(arg), [&] { return std::string(kRoles[i][1]) + " argument to 'clone_into'"; },
                                 arg, ctx);
        const TypeInfo type =
            type_of(temp, arg, [&] { return diag_text<Diag::cannot_determine_type_role_argument_to_clone_into>(role); },
                    ctx);
        if (is_empty_list_signalling_value(type))
            ctx.error(arg, diag_text<Diag::clone_into_does_not_accept>());
        temps.push_back(temp);
        types.push_back(type);
    }
    const TypeInfo& s = types[0];
    const TypeInfo& d = types[1];
    nb::handle dst_node = split.positional[1];
    const std::string pair = format_type_info(s) + " and " + format_type_info(d);
    const char* builtin = nullptr;
    // One list is enough to enter this branch, so a list paired with an object is refused here for
    // its differing level.
    if (s.list_level >= 1 || d.list_level >= 1) {
        // Nothing is converted, so the types must agree in depth, element runtime, class and array
        // shape. A list of Int does not go into a list of Float, although min and max would mix
        // the two.
        if (s.list_level != d.list_level || s.runtime != d.runtime || s.instance_type != d.instance_type ||
            !same_element_array_shape(s, d))
            ctx.error(node, diag_text<Diag::clone_into_requires_two_lists>(pair));
        // The rule is one-sided: a source that can be None needs a destination that can too, while
        // a source that cannot be None fits either kind.
        if (s.can_be_none && !d.can_be_none)
            ctx.error(node, diag_text<Diag::clone_into_cannot_copy_into>(format_type_info(s), format_type_info(d)));
        if (d.const_flag())
            ctx.error(dst_node, diag_text<Diag::clone_into_destination_list_const>());
        builtin = "clone_into_list";
    } else {
        // Both sides are known to have list level 0 here. The class names must be equal, so a pair
        // of two different classes is refused.
        if (!is_user_defined_object(s) || d.instance_type != s.instance_type || d.runtime != Runtime::Object)
            ctx.error(node,
                      diag_text<Diag::clone_into_requires_two_objects>(pair));
        const std::string& cls = d.instance_type;
        // Const may be recorded for the temp or in its type, and either one is enough to refuse
        // the write.
        if (temp_is_const(temps[1], ctx) || d.const_flag())
            ctx.error(dst_node, diag_text<Diag::clone_into_destination_class_const>(cls));
        // The destination already exists and is written over, which would reassign its final
        // fields. compile_clone_call needs no such test because it makes a new object.
        if (class_has_final_fields(cls, ctx))
            ctx.error(dst_node, diag_text<Diag::clone_into_destination_class_has>(cls));
        builtin = "clone_into_obj";
    }
    // The backend writes a dummy Float; clone_into yields no value.
    generate_call_bi_instruction(builtin, {make_type_info(Runtime::Float)}, std::move(temps), ctx);
    // The Float temp made by the call is dropped. The empty list tells the caller that there is no
    // value, so clone_into cannot serve as an operand.
    return {};
}

// ---- toolkit utilities ----------------------------------------------------------------------------------

std::vector<std::int64_t> compile_hash_mix_call(nb::handle node, const std::string& qualified_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const TypeInfo int_type = make_type_info(Runtime::Int);
    // The length test must come first: for a name shorter than 6 characters, size() - 6 would wrap
    // round to a huge position and compare would throw. For a 7-character name ending in "_float",
    // the comparison starts at index 1.
    const bool float_value = qualified_name.size() >= 6 &&
                             qualified_name.compare(qualified_name.size() - 6, 6, "_float") == 0;
    // The first parameter is Int in both variants; the name decides only the type of the second
    // one.
    TempList bound = bind_builtin_arguments({int_type, float_value ? make_type_info(Runtime::Float) : int_type}, node,
                                            compile_expr, ctx, qualified_name);
    return generate_call_bi_instruction(qualified_name, {int_type}, std::move(bound), ctx);
}

std::vector<std::int64_t> compile_eq_guard_call(nb::handle node, const std::string& qualified_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // Binding against an empty parameter list compiles nothing. It is called for its refusals, so
    // that a call with any argument fails before the dummy is made.
    bind_builtin_arguments({}, node, compile_expr, ctx, qualified_name);
    const std::int64_t dummy = dummy_operand(node, qualified_name, compile_expr, ctx);
    // The Float result is typed like any other but not passed on, so the call counts as having no
    // value.
    generate_call_bi_instruction(qualified_name, {make_type_info(Runtime::Float)}, {dummy}, ctx);
    return {};
}

std::vector<std::int64_t> compile_monotonic_call(nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx) {
    bind_builtin_arguments({}, node, compile_expr, ctx, "kestrix.monotonic");
    // Built after the argument check, as for the eq guard, but this call does return its Float
    // result.
    const std::int64_t dummy = dummy_operand(node, "kestrix.monotonic", compile_expr, ctx);
    return generate_call_bi_instruction("kestrix.monotonic", {make_type_info(Runtime::Float)}, {dummy}, ctx);
}

std::vector<std::int64_t> compile_sleep_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx) {
    const TypeInfo float_type = make_type_info(Runtime::Float);
    // The duration is fitted to Float, so a whole number of seconds can be written as an Int.
    TempList bound = bind_builtin_arguments({float_type}, node, compile_expr, ctx, "time.sleep");
    // The result temp is needed for the instruction's form alone; sleep returns the empty list, as
    // clone_into does.
    generate_call_bi_instruction("time.sleep", {float_type}, std::move(bound), ctx);
    return {};
}

}  // namespace kx
