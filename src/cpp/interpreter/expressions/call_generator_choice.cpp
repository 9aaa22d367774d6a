/*
 * Lowers a `choice` call on a generator receiver to a single CALL_BI whose name encodes the types
 * of its arguments. The keywords and the argument count are checked on the AST first; then the
 * arguments are compiled, and their temp types choose the name's suffixes. The form found for `a`
 * also fixes the type of the result temp, so name and result type come from the same decision.
 * Refusals of the call's arguments go through one error functor that adds the common prefix, while
 * a wrong receiver type raises a plain value error.
 */
#include "interpreter/expressions/call_generator_choice.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>

namespace kx {

namespace {

// Row order matters: the first row whose keyword was written supplies the message. Both columns
// are string views, so their texts must outlive the table.
const std::vector<ChoiceForbiddenKeyword> kForbidden = {
    {"size", diag_row_text(Diag::choice_size_keyword)},
    {"replace", diag_row_text(Diag::choice_replace_keyword)},
    {"axis", diag_row_text(Diag::choice_axis_keyword)},
    {"shuffle", diag_row_text(Diag::choice_shuffle_keyword)},
};

// Every refusal of the call, at the call node, after "Generator.choice(): ".
struct ChoiceError {
    const ControlFlowContext& ctx;
    nb::handle node;
    // Being noreturn lets callers use a pointer or optional right after the check that refused its
    // empty case, with no return in between.
    [[noreturn]] void operator()(std::string_view message) const {
        ctx.error(node, diag_text<Diag::choice_refusal>(message));
    }
};

// The element of a list type at `level`, keeping its kind and noneability.
TypeInfo element_at(const TypeInfo& list_type, std::int64_t level) {
    // Only the level changes; the array dtype and rank are carried over too. A list type at level
    // 2 asked for level 1 gives the type of its inner lists.
    return make_type_info(list_type.runtime, list_type.instance_type, level, list_type.can_be_none,
                          list_type.ndarray_dtype, list_type.ndarray_rank);
}

}  // namespace

const std::vector<ChoiceForbiddenKeyword>& choice_forbidden_keywords() { return kForbidden; }

std::int64_t choice_single_temp(const std::optional<std::vector<std::int64_t>>& temps, nb::handle call_node,
                                const ControlFlowContext& ctx) {
    // Two temps are reported as "2", while a missing list is reported with its own wording, since
    // there is no count to print.
    if (!temps || temps->size() != 1)
        ChoiceError{ctx, call_node}(diag_text<Diag::choice_argument_yield_exactly_one_value>(
            temps ? std::to_string(temps->size()) : diag_text<Diag::choice_non_list_count>()));
    return temps->front();
}

bool choice_is_list_float_p(const TypeInfo& t) { return t.list_level == 1 && t.runtime == Runtime::Float; }

bool choice_is_ndarray_of(const TypeInfo& t, std::string_view dtype) {
    return is_scalar_object(t) && t.instance_type == kNDArrayName && t.ndarray_dtype.has_value() &&
           *t.ndarray_dtype == dtype && t.rank_or_default() == 1;
}

// The tests run from scalar to list to array, and the returned pair ties the name suffix to the
// type of the drawn element. The caller turns nullopt into the refusal that shows the type of `a`.
std::optional<std::pair<std::string, TypeInfo>> choice_a_dispatch(const TypeInfo& a_type) {
    // Bool shares the "i" form and draws an Int, so the caller still has to fit a Bool argument to
    // Int before the call.
    if (is_scalar_int_or_bool(a_type)) return std::pair{std::string("i"), make_type_info(Runtime::Int)};
    if (a_type.list_level == 1) {
        // Objects whose instance type is a reserved name are kept out of the "lo" form; the same
        // test guards the nested lists below.
        if (a_type.runtime == Runtime::Object && is_reserved_name(a_type.instance_type)) return std::nullopt;
        const TypeInfo element = element_at(a_type, 0);
        switch (a_type.runtime) {
            case Runtime::Int:
                return std::pair{std::string("li"), element};
            case Runtime::Bool:
                return std::pair{std::string("lb"), element};
            case Runtime::Enum:
                return std::pair{std::string("le"), element};
            case Runtime::Float:
                return std::pair{std::string("lf"), element};
            case Runtime::Object:
                return std::pair{std::string("lo"), element};
            default:
                return std::nullopt;
        }
    }
    // One suffix serves nested lists of every accepted kind, because what is drawn is an inner
    // list. A two-level list of Int gives "ll" with a one-level list of Int as the result.
    if (a_type.list_level == 2) {
        if (a_type.runtime == Runtime::Object && is_reserved_name(a_type.instance_type)) return std::nullopt;
        return std::pair{std::string("ll"), element_at(a_type, 1)};
    }
    // float32 and float64 need separate suffixes because the storage differs, yet both draw a
    // plain Float.
    if (choice_is_ndarray_of(a_type, "float32")) return std::pair{std::string("af32"), make_type_info(Runtime::Float)};
    if (choice_is_ndarray_of(a_type, "float64")) return std::pair{std::string("af64"), make_type_info(Runtime::Float)};
    if (choice_is_ndarray_of(a_type, "int64")) return std::pair{std::string("ai64"), make_type_info(Runtime::Int)};
    return std::nullopt;
}

// The suffix has no leading underscore; the caller joins it to the name. Lists of Int and int64
// arrays match no form here, so they are refused as weights.
std::optional<std::string> choice_p_suffix(const TypeInfo& p_type) {
    if (choice_is_list_float_p(p_type)) return "plf";
    if (choice_is_ndarray_of(p_type, "float32")) return "paf32";
    if (choice_is_ndarray_of(p_type, "float64")) return "paf64";
    return std::nullopt;
}

std::vector<std::int64_t> compile_generator_choice_call(nb::handle node, const std::string& instance_type,
                                                        std::int64_t obj_temp, const CompileExpr& compile_expr,
                                                        ControlFlowContext& ctx) {
    if (instance_type != kGeneratorName && instance_type != kNativeGeneratorName)
        host::raise_value_error(diag_text<Diag::generator_choice_needs_receiver_generator>(instance_type));
    const ChoiceError err{ctx, node};

    const CallArguments args =
        parse_call_arguments(node, CallSite::of(ctx), "Built-in method 'KX!Generator.choice'");
    // Running this before the check for unknown names gives these keywords their own explanation:
    // with `size=2, foo=1` the error is about `size`.
    for (const ChoiceForbiddenKeyword& row : kForbidden)
        if (args.keywords.find(row.name) != nullptr) err(row.message);
    // All unknown names are gathered and sorted, so the message does not depend on the order they
    // were written in: `z=1, b=2` is reported as "b, z".
    std::vector<std::string> unknown;
    for (const auto& [name, value] : args.keywords)
        if (name != "a" && name != "p") unknown.push_back(name);
    if (!unknown.empty()) {
        std::sort(unknown.begin(), unknown.end());
        std::string names;
        for (const std::string& n : unknown) names += (names.empty() ? "" : ", ") + n;
        err(diag_text<Diag::choice_unknown_keyword_arguments>(names));
    }
    const nb::object* a_keyword = args.keywords.find("a");
    if (args.positional.empty() && a_keyword == nullptr) err(diag_text<Diag::choice_missing_required_argument>());
    // CPython refuses `a` given twice; the keyword's value would otherwise be silently dropped.
    if (!args.positional.empty() && a_keyword != nullptr) err(diag_text<Diag::choice_multiple_values_argument>());
    if (args.positional.size() > 1)
        err(diag_text<Diag::choice_only_a_positional>());

    // The checks above leave exactly one source for `a`, so the keyword pointer is non-null
    // whenever the positional list is empty.
    nb::object a_node = args.positional.empty() ? *a_keyword : args.positional.front();
    const nb::object* p_keyword = args.keywords.find("p");
    // A node left null marks `p` as not given; it is tested with is_valid() before `p` is read.
    nb::object p_node = p_keyword != nullptr ? *p_keyword : nb::object();

    auto single = [&](nb::handle value_node) {
        return std::vector<std::int64_t>{choice_single_temp(compile_expr(value_node), node, ctx)};
    };
    // Both arguments are entered under their names before either is fetched, since keywords let
    // `p` be written ahead of `a`, as in `g.choice(p=ws, a=xs)`.
    SourceOrderedArguments ordered;
    ordered.add("a", a_node, [&] { return single(a_node); });
    ordered.add("p", p_node, [&] { return single(p_node); });

    // The type of a compiled argument; the callback types every temp it makes.
    auto type_of = [&](std::int64_t temp, std::string_view argument) {
        // The lambda returns by value, so `a_type` is a copy that stays usable while later steps
        // add entries to the temp types.
        const TempInfo* t = ctx.temp_types.find(temp);
        if (t == nullptr) err(diag_text<Diag::choice_cannot_determine_type>(std::string(argument)));
        return *t;
    };

    std::int64_t a = ordered.get("a").front();
    const TempInfo a_type = type_of(a, "a");
    const std::optional<std::pair<std::string, TypeInfo>> a_form = choice_a_dispatch(a_type);
    if (!a_form)
        err(diag_text<Diag::choice_a_form>(format_type_info(a_type)));
    // Only the scalar form needs fitting, as it accepts Bool as well as Int. The temp that comes
    // back replaces `a` and must be the one passed on.
    if (a_form->first == "i")
        a = handle_typemismatch_if_needed(a, make_type_info(Runtime::Int), ctx, a_node,
                                          "argument 'a' in Generator.choice()");

    // The name grows in parts: receiver "KX!Generator", a list of Int and float64 array weights
    // give "KX!Generator.choice_li_paf64". Without `p` it ends after "li".
    std::string name = instance_type + ".choice_" + a_form->first;
    // The argument order is receiver, `a`, then `p` if present, so the temp count always agrees
    // with the suffixes in the name.
    std::vector<std::int64_t> arg_temps{obj_temp, a};
    if (p_node.is_valid()) {
        const std::int64_t p = ordered.get("p").front();
        const TempInfo p_type = type_of(p, "p");
        const std::optional<std::string> p_suffix = choice_p_suffix(p_type);
        if (!p_suffix)
            err(diag_text<Diag::choice_p_form>(format_type_info(p_type)));
        name += "_" + *p_suffix;
        arg_temps.push_back(p);
    }

    const std::int64_t result = ctx.get_temp();
    ctx.temp_types.set(result, a_form->second);
    const std::int64_t name_index = ctx.register_string(name);
    ctx.add_instruction(Instruction(Opcode::CALL_BI)
                            .set(Operand::builtin_method_name_index, name_index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::result_temps, std::vector<std::int64_t>{result}));
    return {result};
}

}  // namespace kx
