/*
 * Turns the arguments of a call into one temp per formal parameter, ready for the call
 * instruction. bind_arguments first compiles the written arguments, then walks the parameters,
 * taking for each a positional value, a keyword value or a default from load_default, and fits it
 * to the parameter's type. Leftover keywords are refused at the end. KeywordNodes supplies the
 * names in source order, and CallSite carries what is needed to lay out an error, so both must be
 * filled before binding starts.
 */
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <set>

namespace kx {

// ---------------------------------------------------------------------------
// Keyword map and error site.

void KeywordNodes::set(std::string name, nb::object value) {
    if (nb::object* existing = find(name)) {
        *existing = std::move(value);
        return;
    }
    // Appending happens just for a name not yet present, so names stay unique and a search may
    // stop at its first match.
    items_.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into the vector, so a later set() that appends may invalidate it.
nb::object* KeywordNodes::find(std::string_view name) {
    for (auto& [k, v] : items_)
        if (k == name) return &v;
    return nullptr;
}

const nb::object* KeywordNodes::find(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (k == name) return &v;
    return nullptr;
}

CallSite CallSite::of(const ControlFlowContext& ctx) {
    return CallSite{ctx.func_name, nb::borrow(ctx.source_lines), ctx.filename, {}};
}

std::string CallSite::format(nb::handle node, std::string_view message) const {
    return format_error_with_context(func_name, source_lines, node, message, filename);
}

void CallSite::error(nb::handle node, std::string_view message) const { host::raise_value_error(format(node, message)); }

// ---------------------------------------------------------------------------
// Defaults.

TempId load_default(const DefaultValue& default_value, const TypeInfo& expected_type_info, ControlFlowContext& ctx) {
    if (!ctx.dataclass_registry_obj.is_valid() || ctx.dataclass_registry_obj.is_none())
        host::raise_value_error(diag_text<Diag::dataclass_registry_required_loading_default>());
    nb::handle value = default_value.value;
    const TempId t = ctx.get_temp();
    // None and the empty list get marker types instead of the parameter's type; bind_arguments
    // then passes the temp through the same fitting as a written argument.
    if (!value.is_valid() || value.is_none()) {
        ctx.add_instruction(Instruction(Opcode::LOAD_NONE_REF).set(Operand::temp, t));
        ctx.temp_types.set(t, DataclassRegistry::make_special_object_type(kNoneTypeName, 0, false));
        return t;
    }
    if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 0) {
        ctx.add_instruction(Instruction(Opcode::LOAD_EMPTY_LIST).set(Operand::temp, t));
        ctx.temp_types.set(t, DataclassRegistry::make_special_object_type(kEmptyListName, 0, false));
        return t;
    }
    std::int64_t index;
    // Bool must be tested before int, because Python's bool is a subclass of int and PyLong_Check
    // accepts it too. True is registered as the integer 1, and its type comes from the parameter
    // below.
    if (PyBool_Check(value.ptr())) {
        index = ctx.register_int(value.ptr() == Py_True ? 1 : 0);
    } else if (PyLong_Check(value.ptr())) {
        index = ctx.register_int(host::to_int64(value, "default value"));
    } else if (PyFloat_Check(value.ptr())) {
        index = ctx.register_float(PyFloat_AS_DOUBLE(value.ptr()));
    } else {
        // A non-empty list also ends here, since the list branch above accepts length 0 alone.
        host::raise_value_error(diag_text<Diag::unsupported_default_value_type_argument>());
    }
    ctx.add_instruction(Instruction(Opcode::LOAD_CONST).set(Operand::const_index, index).set(Operand::temp, t));
    ctx.temp_types.set(t, copy_type_info_with_storage(expected_type_info, StorageClass::Ssa));
    return t;
}

// ---------------------------------------------------------------------------
// Binding.

std::vector<TempId> bind_arguments(const std::vector<ParamSpec>& params, const CallArguments& args,
                                   const CompileExpr& compile_expr, ControlFlowContext& ctx, const CallSite& site,
                                   nb::handle call_node, bool read_only_lists) {
    const std::size_t n_pos = args.positional.size();
    if (n_pos > params.size())
        site.error(call_node, diag_text<Diag::too_many_positional_arguments_expected>(std::to_string(params.size()),
                                                                                      std::to_string(n_pos)));

    // Every argument is compiled before any is bound: positional ones left to
    // right, then the keyword values in the order they were written.
    std::vector<std::vector<TempId>> pos_values;
    pos_values.reserve(n_pos);
    for (const nb::object& node : args.positional) pos_values.push_back(compile_expr(node));
    std::vector<std::vector<TempId>> kw_values;
    kw_values.reserve(args.keywords.size());
    for (const auto& [name, node] : args.keywords) kw_values.push_back(compile_expr(node));

    // The count is checked at binding time, so by then all arguments have been compiled, and a
    // keyword that matches no parameter is never counted.
    auto one_value = [&](const std::vector<TempId>& temps) {
        if (temps.size() != 1)
            site.error(call_node, diag_text<Diag::argument_yield_exactly_one_value_got>(std::to_string(temps.size())));
        return temps.front();
    };

    // Parallel to args.keywords and kw_values: position k means the same keyword in all three.
    std::vector<bool> kw_used(args.keywords.size(), false);
    std::vector<TempId> result;
    result.reserve(params.size());
    // Example: for parameters a, b, c=3 and the call f(1, b=2), a takes positional value 0, b
    // takes keyword 0 and marks it used, and c loads its default.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamSpec& p = params[i];
        TempId value;
        // A default has no node of its own in the call, so a failure to fit it is laid out at the
        // call.
        nb::handle error_node = call_node;
        if (i < n_pos) {
            value = one_value(pos_values[i]);
            error_node = args.positional[i];
        } else {
            std::size_t k = 0;
            bool found = false;
            for (const auto& [name, node] : args.keywords) {
                if (name == p.name) {
                    found = true;
                    error_node = node;
                    break;
                }
                ++k;
            }
            if (found) {
                value = one_value(kw_values[k]);
                kw_used[k] = true;
            } else if (p.default_value.has_default) {
                // The load is emitted during binding, hence after the instructions of all written
                // arguments.
                value = load_default(p.default_value, p.type_info, ctx);
            } else {
                site.error(call_node, diag_text<Diag::missing_required_argument_morvel_requires>(p.name));
            }
        }
        // Stays null unless the callee leaves its lists unchanged and the parameter is a list,
        // which sends everything else to the ordinary fit below.
        const TempInfo* given = read_only_lists && p.type_info.list_level > 0 ? ctx.temp_types.find(value) : nullptr;
        if (given != nullptr && given->const_flag() && !p.type_info.const_flag()) {
            // Const is set on a copy, so the shared ParamSpec keeps its own type for later calls.
            TypeInfo target = p.type_info;
            target.is_const = true;
            result.push_back(handle_typemismatch_if_needed(value, target, ctx, error_node, "argument '" + p.name + "'"));
            continue;
        }
        result.push_back(handle_typemismatch_if_needed(value, p.type_info, ctx, error_node, "argument '" + p.name + "'"));
    }

    // Runs after the loop, so a missing argument is reported before an unknown keyword. A keyword
    // naming a parameter already filled by position was never marked and is listed here too. The
    // set sorts the names: f(z=1, b=2) with neither known gives "b, z".
    std::set<std::string> unknown;
    std::size_t k = 0;
    for (const auto& [name, node] : args.keywords) {
        if (!kw_used[k]) unknown.insert(name);
        ++k;
    }
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& n : unknown) names += (names.empty() ? "" : ", ") + n;
        site.error(call_node, diag_text<Diag::unknown_keyword_arguments>(names));
    }
    return result;
}

}  // namespace kx
