/*
 * Gives the call compilers their common steps: building parameter lists from the registries,
 * splitting a call's AST into arguments, matching those to named parameters, and emitting call and
 * object creation instructions. Argument handling works on AST nodes and compiles nothing, so
 * callers compile the chosen nodes and pass the resulting temps to the emitters. The emitters
 * allocate typed result temps in the context and return them. The registries are reached through
 * the context, which must have them attached, otherwise a value error is raised.
 */
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <set>

namespace kx {

// The context holds the registry by pointer and may lack one. Going through this check turns a
// null pointer into a value error instead of a crash.
FunctionRegistry& function_registry_of(const ControlFlowContext& ctx) {
    if (ctx.function_signatures == nullptr)
        host::raise_value_error(diag_text<Diag::calls_need_program_functionregistry_function>());
    return *ctx.function_signatures;
}

// Returns a mutable registry even from a const context, which callers need because some registry
// queries may run analysis.
DataclassRegistry& dataclass_registry_of(const ControlFlowContext& ctx) {
    if (ctx.dataclass_registry == nullptr)
        host::raise_value_error(diag_text<Diag::calls_need_program_dataclassregistry_dataclass>());
    return *ctx.dataclass_registry;
}

// ---------------------------------------------------------------------------
// Parameter lists.

std::pair<std::vector<ParamSpec>, std::vector<TypeInfo>> build_function_param_specs(
    std::string_view function_name, const FunctionRegistry& function_registry) {
    const std::optional<std::int64_t> index = function_registry.function_index(function_name);
    // A null signature covers both an unknown name and an index with no signature, so past the
    // next check `*index` is known to hold a value.
    std::shared_ptr<const FunctionSignature> sig = index ? function_registry.signature_at(*index) : nullptr;
    if (!sig) host::raise_value_error(
        diag_text<Diag::function_not_found_function_registry>(std::string(function_name)));
    // Registered parameter names; none stored counts as no names.
    std::vector<std::string> names;
    nb::object stored = function_registry.item_at(FunctionItem::ParamNames, *index);
    if (!stored.is_none())
        for (nb::handle n : stored) names.push_back(host::py_str(n));
    std::vector<ParamSpec> params;
    params.reserve(sig->inputs.size());
    for (std::size_t i = 0; i < sig->inputs.size(); ++i) {
        ParamSpec p;
        // Names can be fewer than inputs, and the gaps are filled by position, counting from 1:
        // three inputs with the one stored name "x" become "x", "arg2", "arg3".
        p.name = i < names.size() ? names[i] : "arg" + std::to_string(i + 1);
        p.type_info = sig->inputs[i];
        // Defaults are matched by index from the front, so entry i belongs to parameter i.
        // Parameters past the end of the list keep the initial value of ParamSpec.
        if (i < sig->validated_defaults.size()) p.default_value = sig->validated_defaults[i];
        params.push_back(std::move(p));
    }
    return {std::move(params), sig->outputs};
}

// Parameters follow the registry's field order, which is therefore the order in which positional
// constructor arguments are matched. Types and defaults are looked up by canonical class name, the
// field list by class index.
std::vector<ParamSpec> build_dataclass_param_specs(nb::handle dataclass_type, DataclassRegistry& dataclass_registry) {
    const std::size_t index = dataclass_registry.get_class_index_by_type(dataclass_type);
    const std::string class_name = dataclass_registry.get_canonical_name(dataclass_type);
    // Copied: asking for a field type may run the const analysis.
    const std::vector<std::string> fields = dataclass_registry.field_names_at(index);
    std::vector<ParamSpec> params;
    params.reserve(fields.size());
    for (const std::string& f : fields) {
        ParamSpec p;
        p.name = f;
        p.type_info = dataclass_registry.get_field_type(class_name, f);
        p.default_value = dataclass_registry.get_field_default(class_name, f);
        params.push_back(std::move(p));
    }
    return params;
}

// ---------------------------------------------------------------------------
// Splitting.

CallArguments parse_call_arguments(nb::handle node, const CallSite& site, std::string_view target_name) {
    CallArguments out;
    // Each node is stored as an owning reference, so the result does not depend on the temporary
    // list being iterated.
    for (nb::handle a : ast::field(node, KX_NAME("args"))) out.positional.push_back(nb::borrow(a));
    bool mapping = false;
    for (nb::handle kw : ast::field(node, KX_NAME("keywords"))) {
        nb::object name = ast::field(kw, KX_NAME("arg"));
        // Python's AST marks `**mapping` with a keyword whose `arg` is None. It has no name to
        // store, so it is only noted here and refused after the loop.
        if (name.is_none()) {
            mapping = true;
            continue;
        }
        out.keywords.set(host::py_str(name), ast::field(kw, KX_NAME("value")));
    }
    if (mapping) site.error(node, diag_text<Diag::does_not_support_kwargs>(std::string(target_name)));
    return out;
}

// None leaves the switch and shares the final return, so the function yields a string for every
// input.
const char* arg_source_name(ArgSource s) {
    switch (s) {
        case ArgSource::Pos: return "pos";
        case ArgSource::Kw: return "kw";
        case ArgSource::None: break;
    }
    return "none";
}

// A null handle means either that the parameter was omitted or that no such parameter exists. The
// handle does not own the node; the entry in `args` does, so keep this object alive while using
// it.
nb::handle NamedCallArguments::node(std::string_view name) const {
    for (const NamedArgument& a : args)
        if (a.name == name) return a.node;
    return nb::handle();
}

// As with node(), an omitted parameter and an unknown name look the same here.
ArgSource NamedCallArguments::source(std::string_view name) const {
    for (const NamedArgument& a : args)
        if (a.name == name) return a.source;
    return ArgSource::None;
}

// No names give empty text, two give "'a' and 'b'", and three give "'a', 'b', and 'c'", with a
// comma before the "and".
std::string format_allowed_keyword_names(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& n : names) quoted.push_back("'" + n + "'");
    if (quoted.empty()) return {};
    if (quoted.size() == 1) return quoted[0];
    if (quoted.size() == 2) return quoted[0] + " and " + quoted[1];
    std::string out;
    // Stops before the last name, which the return adds after "and". At least three names remain
    // here, as shorter lists have returned already.
    for (std::size_t i = 0; i + 1 < quoted.size(); ++i) out += quoted[i] + ", ";
    return out + "and " + quoted.back();
}

// Checks run from the call's shape to its details: keywords allowed at all, positional count,
// unknown names, double values, missing values. The first failure is the one reported. The two
// deferred texts replace the standard messages when they are not empty, and are rendered only once
// their check has failed.
NamedCallArguments resolve_named_call_arguments(nb::handle node, const CallSite& site, std::string_view target_name,
                                                const std::vector<std::string>& param_order,
                                                const std::vector<std::string>& required_params,
                                                std::optional<std::int64_t> max_positional,
                                                const DeferredText& positional_count_error, bool allow_keywords,
                                                const DeferredText& keyword_error) {
    CallArguments split = parse_call_arguments(node, site, target_name);
    // The built-in as refusals name it (made only for one).
    auto builtin = [&] { return diag_text<Diag::builtin_subject>(target_name); };
    if (!allow_keywords && !split.keywords.empty())
        site.error(node, keyword_error.empty() ? diag_text<Diag::builtin_no_keyword_arguments>(builtin())
                                               : keyword_error.str());
    const auto n_pos = static_cast<std::int64_t>(split.positional.size());
    // No maximum means no limit is applied here; surplus positionals then stay reachable only
    // through `positional` of the result.
    if (max_positional && n_pos > *max_positional)
        site.error(node, positional_count_error.empty()
                             ? diag_text<Diag::builtin_expects_at_most_positional>(
                                   builtin(), std::to_string(*max_positional), std::to_string(n_pos))
                             : positional_count_error.str());

    if (!split.keywords.empty()) {
        // Sets make the message independent of writing order: with parameters x and key, a call
        // passing z= and b= is refused for 'b', and the supported names are listed alphabetically
        // as 'key' and 'x'.
        const std::set<std::string> known(param_order.begin(), param_order.end());
        std::set<std::string> unexpected;
        for (const auto& [name, value] : split.keywords)
            if (!known.count(name)) unexpected.insert(name);
        if (!unexpected.empty())
            site.error(node, diag_text<Diag::unexpected_keyword_argument_supported>(
                                 builtin(), *unexpected.begin(),
                                 format_allowed_keyword_names(std::vector<std::string>(known.begin(), known.end()))));
    }

    NamedCallArguments out;
    out.args.reserve(param_order.size());
    // Makes one entry per parameter, in parameter order, even for omitted ones. For parameters a,
    // b, c and the call `f(1, b=2)`, a is Pos, b is Kw, and c is None with a null node.
    for (std::size_t i = 0; i < param_order.size(); ++i) {
        const std::string& name = param_order[i];
        const nb::object* kw = split.keywords.find(name);
        const bool has_pos = i < split.positional.size();
        // Catches `f(1, a=2)` when `a` is the first parameter; otherwise the positional value
        // would win and the keyword would be lost.
        if (has_pos && kw != nullptr) site.error(node, diag_text<Diag::multiple_values_argument>(builtin(), name));
        if (has_pos)
            out.args.push_back({name, split.positional[i], ArgSource::Pos});
        else if (kw != nullptr)
            out.args.push_back({name, *kw, ArgSource::Kw});
        else
            out.args.push_back({name, nb::object(), ArgSource::None});
    }

    // The first required name, in the order the caller gives them, that has
    // no node; a required name that is no parameter is always missing.
    for (const std::string& name : required_params)
        if (!out.node(name).is_valid()) site.error(node, diag_text<Diag::missing_required_argument>(builtin(), name));
    // Moved only now, because the loop above still reads the positional list. The entries in
    // `args` hold their own references.
    out.positional = std::move(split.positional);
    return out;
}

// ---------------------------------------------------------------------------
// Emitters.

std::vector<TempId> generate_call_instruction(std::string_view function_name, std::vector<TempId> arg_temps,
                                              nb::handle node, ControlFlowContext& ctx, Opcode op) {
    const FunctionRegistry& registry = function_registry_of(ctx);
    std::shared_ptr<const FunctionSignature> sig = registry.signature(function_name);
    std::vector<TempId> result_temps;
    if (sig) {
        result_temps.reserve(sig->outputs.size());
        // Each declared output gets a fresh temp in output order, with its type recorded at once
        // so that users of the result can look it up. A function without outputs yields an empty
        // list.
        for (const TypeInfo& out : sig->outputs) {
            const TempId t = ctx.get_temp();
            result_temps.push_back(t);
            ctx.temp_types.set(t, out);
        }
    }
    const std::optional<std::int64_t> index = registry.function_index(function_name);
    // Must precede the emission below, which dereferences the index.
    if (!index) ctx.error(node, diag_text<Diag::function_not_found_function_registry>(std::string(function_name)));
    // The argument temps are moved into the instruction, but the result temps are copied, as they
    // are also returned to the caller.
    ctx.add_instruction(Instruction(op)
                            .set(Operand::func_index, *index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::result_temps, result_temps));
    return result_temps;
}

namespace {

// The part common to both creation instructions: it registers the canonical class name as a
// string, then allocates and types the object's temp. It emits nothing, so the caller must add the
// instruction that writes the temp.
std::pair<std::int64_t, TempId> new_object_temp(nb::handle dataclass_type, ControlFlowContext& ctx) {
    DataclassRegistry& registry = dataclass_registry_of(ctx);
    const std::string class_name = registry.get_canonical_name(dataclass_type);
    const std::int64_t index = ctx.register_string(class_name);
    const TempId t = ctx.get_temp();
    ctx.temp_types.set(t, registry.make_object_type(dataclass_type, 0, false));
    return {index, t};
}

}  // namespace

// The argument temps go into the instruction as given, so the caller must already have ordered
// them, filled in defaults and fitted their types. The single temp is wrapped in a list, the form
// in which expression compilers return their values.
std::vector<TempId> generate_new_instruction(nb::handle dataclass_type, std::vector<TempId> arg_temps,
                                             ControlFlowContext& ctx) {
    const auto [index, t] = new_object_temp(dataclass_type, ctx);
    ctx.add_instruction(Instruction(Opcode::NEW)
                            .set(Operand::class_name_index, index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::temp, t));
    return {t};
}

// Carries no argument temps, so the fields are not set by this instruction and the caller must
// fill them before they are read. It returns the bare temp for that follow-up work.
TempId generate_new_uninit_instruction(nb::handle dataclass_type, ControlFlowContext& ctx) {
    const auto [index, t] = new_object_temp(dataclass_type, ctx);
    ctx.add_instruction(Instruction(Opcode::NEW_UNINIT).set(Operand::class_name_index, index).set(Operand::temp, t));
    return t;
}

}  // namespace kx
