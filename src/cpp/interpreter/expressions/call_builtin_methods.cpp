// Methods of built-in object types: look the method up, bind the arguments,
// then emit the one CALL_BI, built here with its backend name as it stands.
#include "interpreter/expressions/call_builtin_methods.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/registry/builtin_methods_registry.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kx {

namespace {

// Every input after the receiver, named from the table ("arg<i>" where the
// names run out); none has a default.
std::vector<ParamSpec> method_params(const BuiltinMethodSignature& sig) {
    std::vector<ParamSpec> params;
    // Index 0 of the inputs is the receiver, which the caller puts into the argument temps itself.
    // A signature with three inputs gives two specs, and one with the receiver alone gives none.
    for (std::size_t i = 1; i < sig.inputs.size(); ++i) {
        // param_names runs parallel to inputs, receiver slot included, so an unnamed input 2
        // becomes "arg2".
        std::string name = i < sig.param_names.size() ? sig.param_names[i] : "arg" + std::to_string(i);
        params.push_back(ParamSpec{std::move(name), sig.inputs[i], DefaultValue{}});
    }
    return params;
}

}  // namespace

std::vector<std::int64_t> compile_builtin_method_call(nb::handle node, const std::string& instance_type,
                                                      const std::string& method_name, std::int64_t obj_temp,
                                                      const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const BuiltinMethodSignature* sig = get_builtin_method_signature(instance_type, method_name);
    // ctx.error does not return, so sig can be dereferenced from here on.
    if (sig == nullptr)
        ctx.error(node, diag_text<Diag::unknown_method_built_type>(method_name, instance_type));
    const std::string backend_name = instance_type + "." + method_name;
    const std::vector<ParamSpec> params = method_params(*sig);
    const CallSite site = CallSite::of(ctx);
    const CallArguments args = parse_call_arguments(node, site, "Built-in method '" + backend_name + "'");

    // The receiver leads and the bound values follow in parameter order.
    std::vector<std::int64_t> arg_temps{obj_temp};
    // A method without parameters skips the binder, so surplus arguments are counted and refused
    // here: one positional and one keyword are reported as 2.
    if (!params.empty()) {
        for (std::int64_t t : bind_arguments(params, args, compile_expr, ctx, site, node)) arg_temps.push_back(t);
    } else if (!args.positional.empty() || !args.keywords.empty()) {
        ctx.error(node, diag_text<Diag::built_method_takes_no_arguments>(
                            backend_name, std::to_string(args.positional.size() + args.keywords.size())));
    }

    // Each declared output gets a fresh temp, typed from the signature before the instruction is
    // added. A method with no outputs returns an empty vector.
    std::vector<std::int64_t> results;
    for (const TypeInfo& output : sig->outputs) {
        const std::int64_t t = ctx.get_temp();
        results.push_back(t);
        ctx.temp_types.set(t, copy_type_info_with_storage(output, std::nullopt));
    }
    const std::int64_t name_index = ctx.register_string(backend_name);
    // Binding has already compiled the arguments, so their code precedes this call. The results
    // are copied into the operand, not moved, because they are also returned.
    ctx.add_instruction(Instruction(Opcode::CALL_BI)
                            .set(Operand::builtin_method_name_index, name_index)
                            .set(Operand::arg_temps, std::move(arg_temps))
                            .set(Operand::result_temps, results));
    return results;
}

}  // namespace kx
