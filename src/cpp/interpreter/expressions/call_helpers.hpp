// Shared routines of call compilation, used by every compiler of calls into
// user code and by the built-in compilers:
//   - the parameter lists of a registered function and of a dataclass's fields;
//   - the split of a call into positional nodes and keywords;
//   - the binding of a built-in call's arguments to a fixed parameter order
//     (nothing compiled), with its fixed "Built-in '<target>' ..." messages;
//   - the one emitter of CALL / CALL_SELF, and the one emitter of NEW and
//     NEW_UNINIT.
//
// A user call, end to end:
//   auto [params, outputs] = build_function_param_specs(name, registry);
//   CallArguments args = parse_call_arguments(node, CallSite::of(ctx), "Function '" + name + "'");
//   std::vector<TempId> temps = bind_arguments(params, args, compile_expr, ctx, CallSite::of(ctx), node);
//   return generate_call_instruction(name, temps, node, ctx);
//
// A built-in call with named parameters:
//   NamedCallArguments a = resolve_named_call_arguments(node, CallSite::of(ctx), "numpy.full",
//                                                       {"shape", "fill_value", "dtype"}, {"shape", "fill_value"});
//   if (nb::handle dtype = a.node("dtype")) ...   // null when not supplied
//
// Every error is a Python ValueError laid out by format_error_with_context.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;
class DataclassRegistry;
class FunctionRegistry;

// ---- parameter lists --------------------------------------------------------

// One ParamSpec per input of the registered signature of `function_name` (a
// method's receiver first), named by the registered parameter names ("arg<i>",
// counted from 1, where none are registered), with the validated defaults;
// and the signature's outputs. ValueError when the name does not resolve.
std::pair<std::vector<ParamSpec>, std::vector<TypeInfo>> build_function_param_specs(
    std::string_view function_name, const FunctionRegistry& function_registry);

// One ParamSpec per field of the registered dataclass `dataclass_type`, in
// field-table order (base-class fields first): the field's type after const
// propagation and its validated default.
std::vector<ParamSpec> build_dataclass_param_specs(nb::handle dataclass_type, DataclassRegistry& dataclass_registry);

// ---- splitting and named binding --------------------------------------------

// Split `node` (an ast.Call) into its positional nodes and keywords. A
// `**mapping` argument is refused at the call with
// "'<target_name>' does not support **kwargs". Compiles nothing.
CallArguments parse_call_arguments(nb::handle node, const CallSite& site, std::string_view target_name);

enum class ArgSource : std::uint8_t { Pos, Kw, None };
const char* arg_source_name(ArgSource s);  // "pos", "kw", "none"

struct NamedArgument {
    std::string name;
    nb::object node;  // null when the call does not supply the parameter
    ArgSource source = ArgSource::None;
};

struct NamedCallArguments {
    std::vector<NamedArgument> args;     // one per name of param_order, in that order
    std::vector<nb::object> positional;  // every positional node, as split
    // The node supplying `name`, or a null handle.
    nb::handle node(std::string_view name) const;
    ArgSource source(std::string_view name) const;
};

// Bind a built-in call's arguments to `param_order` without compiling them.
// Checks, first failure wins, all at the call node: **kwargs; keywords when
// !allow_keywords ("Built-in '<t>' does not support keyword arguments", or
// `keyword_error` when not empty); more than max_positional positional
// arguments ("Built-in '<t>' expects at most <m> positional argument(s), got
// <n>", or `positional_count_error` when not empty); a keyword not in
// param_order; a name given by position and keyword; a required name without
// a node (the first missing in param_order order, then the rest as given).
NamedCallArguments resolve_named_call_arguments(nb::handle node, const CallSite& site, std::string_view target_name,
                                                const std::vector<std::string>& param_order,
                                                const std::vector<std::string>& required_params,
                                                std::optional<std::int64_t> max_positional = std::nullopt,
                                                const DeferredText& positional_count_error = {},
                                                bool allow_keywords = true, const DeferredText& keyword_error = {});

// 'a', 'a' and 'b', 'a', 'b', and 'c' (names quoted, in the order given).
std::string format_allowed_keyword_names(const std::vector<std::string>& names);

// ---- emitters -----------------------------------------------------------------

// The one emitter of CALL and CALL_SELF: one new temp per declared output of
// the callee (typed with it), then {op, func_index, arg_temps, result_temps}.
// `arg_temps` are already fitted, a method's receiver first. Refuses at `node`
// with "Function '<name>' not found in function registry" when the name does
// not resolve. Returns the result temps (empty for a procedure).
std::vector<TempId> generate_call_instruction(std::string_view function_name, std::vector<TempId> arg_temps,
                                              nb::handle node, ControlFlowContext& ctx, Opcode op = Opcode::CALL);

// NEW {op, class_name_index, arg_temps, temp} of a registered dataclass, one
// argument temp per field in field order; returns [new object temp] typed
// Object(<class>).
std::vector<TempId> generate_new_instruction(nb::handle dataclass_type, std::vector<TempId> arg_temps,
                                             ControlFlowContext& ctx);

// NEW_UNINIT {op, class_name_index, temp}: an object whose fields are not
// written yet; returns its temp. The caller emits the CALL of __init__ next.
TempId generate_new_uninit_instruction(nb::handle dataclass_type, ControlFlowContext& ctx);

// The program's registries as the core's own classes; a ValueError naming the
// registry when the context was built with another kind of object.
FunctionRegistry& function_registry_of(const ControlFlowContext& ctx);
DataclassRegistry& dataclass_registry_of(const ControlFlowContext& ctx);

}  // namespace kx
