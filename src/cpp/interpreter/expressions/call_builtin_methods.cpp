// Methods of built-in object types: look the method up, bind the arguments,
// then emit the one CALL_BI, built here with its backend name as it stands.
#include "interpreter/expressions/call_builtin_methods.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/builtin_methods_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/operand_converter.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/type_utils.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace kx {

namespace {

struct Param {
    std::string name;
    TypeInfo type;
};

// Every input after the receiver, named from the table ("arg<i>" where the
// names run out); none has a default.
std::vector<Param> method_params(const BuiltinMethodSignature& sig) {
    std::vector<Param> params;
    for (std::size_t i = 1; i < sig.inputs.size(); ++i) {
        std::string name = i < sig.param_names.size() ? sig.param_names[i] : "arg" + std::to_string(i);
        params.push_back(Param{std::move(name), sig.inputs[i]});
    }
    return params;
}

struct SplitArguments {
    std::vector<nb::object> positional;
    std::vector<std::pair<std::string, nb::object>> keywords;  // in the order written
};

SplitArguments split_arguments(nb::handle node, const std::string& target, ControlFlowContext& ctx) {
    SplitArguments out;
    for (nb::handle a : node.attr(KX_NAME("args"))) out.positional.push_back(nb::borrow(a));
    for (nb::handle kw : node.attr(KX_NAME("keywords"))) {
        nb::object name = kw.attr(KX_NAME("arg"));
        if (name.is_none()) ctx.error(node, "'" + target + "' does not support **kwargs");
        out.keywords.emplace_back(host::py_str(name), kw.attr(KX_NAME("value")));
    }
    return out;
}

std::int64_t single_value(nb::handle value_node, const std::string& context, const CompileExpr& compile_expr,
                          ControlFlowContext& ctx, nb::handle call) {
    const std::vector<std::int64_t> temps = compile_expr(value_node);
    if (temps.size() != 1)
        ctx.error(call, make_value_count_error(context, 1, static_cast<std::int64_t>(temps.size())));
    return temps.front();
}

// Positional arguments bind first, then keywords; every parameter must be
// bound; each bound value is fitted to its parameter's type.
std::vector<std::int64_t> bind_method_arguments(const std::vector<Param>& params, const SplitArguments& args,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                nb::handle call) {
    if (args.positional.size() > params.size())
        ctx.error(call, "Too many positional arguments: expected at most " + std::to_string(params.size()) +
                            ", got " + std::to_string(args.positional.size()) + ".");
    std::vector<std::int64_t> positional;
    for (std::size_t i = 0; i < args.positional.size(); ++i)
        positional.push_back(
            single_value(args.positional[i], "argument '" + params[i].name + "'", compile_expr, ctx, call));
    std::map<std::string, std::int64_t> keyword;
    for (const auto& [name, value] : args.keywords)
        keyword[name] = single_value(value, "argument '" + name + "'", compile_expr, ctx, call);

    std::vector<std::int64_t> bound;
    std::vector<std::string> used;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        std::int64_t temp;
        if (i < positional.size()) {
            temp = positional[i];
        } else if (auto it = keyword.find(p.name); it != keyword.end()) {
            temp = it->second;
            used.push_back(p.name);
        } else {
            ctx.error(call, "Missing required argument '" + p.name +
                                "'. Morvel requires all arguments to be provided explicitly for this call.");
        }
        bound.push_back(handle_typemismatch_if_needed(temp, p.type, ctx, call, "argument '" + p.name + "'"));
    }
    std::vector<std::string> unknown;
    for (const auto& [name, temp] : keyword)
        if (std::find(used.begin(), used.end(), name) == used.end()) unknown.push_back(name);
    if (!unknown.empty()) {
        std::string text;
        for (const std::string& n : unknown) text += (text.empty() ? "" : ", ") + n;  // the map keeps them sorted
        ctx.error(call, "Unknown keyword arguments: " + text);
    }
    return bound;
}

}  // namespace

std::vector<std::int64_t> compile_builtin_method_call(nb::handle node, const std::string& instance_type,
                                                      const std::string& method_name, std::int64_t obj_temp,
                                                      const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const BuiltinMethodSignature* sig = get_builtin_method_signature(instance_type, method_name);
    if (sig == nullptr)
        ctx.error(node, "Unknown method '" + method_name + "' on built-in type '" + instance_type + "'");
    const std::string backend_name = instance_type + "." + method_name;
    const std::vector<Param> params = method_params(*sig);
    const SplitArguments args = split_arguments(node, "Built-in method '" + backend_name + "'", ctx);

    std::vector<std::int64_t> arg_temps{obj_temp};
    if (!params.empty()) {
        for (std::int64_t t : bind_method_arguments(params, args, compile_expr, ctx, node)) arg_temps.push_back(t);
    } else if (!args.positional.empty() || !args.keywords.empty()) {
        ctx.error(node, "Built-in method '" + backend_name + "' takes no arguments, but " +
                            std::to_string(args.positional.size() + args.keywords.size()) + " were given");
    }

    std::vector<std::int64_t> results;
    for (const TypeInfo& output : sig->outputs) {
        const std::int64_t t = ctx.get_temp();
        results.push_back(t);
        ctx.temp_types.set(t, copy_type_info_with_storage(output, std::nullopt));
    }
    const std::int64_t name_index = ctx.register_string(backend_name);
    ctx.add_instruction(Instruction(Opcode::CALL_BI)
                            .set(Operand::builtin_method_name_index, name_index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::result_temps, results));
    return results;
}

}  // namespace kx
