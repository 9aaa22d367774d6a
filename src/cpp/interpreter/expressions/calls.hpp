// Call dispatch: the single entry for every call expression of a Morvel
// function body, the recognition of built-in functions by the object a callee
// name denotes, and the routing of each built-in to the compiler of its
// category.
//
//   compile_call(node, compile_expr, ctx)
//       decides what the call is (base-class call, method call, built-in,
//       user function, dataclass constructor, enum constructor) and returns
//       the chosen compiler's result temps unchanged; emits nothing itself.
//
//   try_resolve_name_to_object("np.zeros", ctx)
//       the live object a simple or dotted name denotes in the module of the
//       function being compiled (simple names fall back to the host's
//       built-ins); nullopt when it denotes nothing. Combine with
//       detect_builtin (builtin_functions.hpp) to recognise a built-in:
//
//           if (auto obj = try_resolve_name_to_object(name, ctx))
//               if (auto bi = detect_builtin(*obj); bi && bi->type == BuiltinType::IMPLEMENTS) ...
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;
class Instruction;

// Where the call's own errors are laid out, and the optional hook applied to
// an instruction record built here before it is added (CallSite, shared with
// the user-call compilers: argument_binder.hpp). From the expression core these
// are the context's own facts and no hook.
CallSite call_site_of(const ControlFlowContext& ctx);

// The dotted text of a callee (a Name or an Attribute chain rooted in a Name)
// and its root name: extract_qualified_name of constants_resolver.hpp.

// Reads only ctx.func_obj and the host's module table; changes nothing. A
// missing module or attribute gives nullopt; other host errors propagate.
std::optional<nb::object> try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx);
// The same, given the compiled function object itself (None: nothing resolves).
std::optional<nb::object> try_resolve_name_to_object(std::string_view name, nb::handle func_obj);

// The node compiler of a Call: classified and compiled with the compiler's
// callback for the arguments (the nesting level is the compiler's).
ResultTemps compile_call(nb::handle node, ExpressionCompiler& compiler);
std::vector<std::int64_t> compile_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);
std::vector<std::int64_t> compile_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                       const CallSite& site);

// The type the compiler gives the value of the call `node` where a
// declaration says it, its callee found as compile_call finds it: a function
// of the model registered already (its declared return type), a method
// (declared_method_call_type), a built-in function by its category and the
// types of its arguments, which `type_of` gives. It compiles nothing,
// registers nothing and calls nothing of the model: a note asks it while a
// request is refused. None for anything else (a function not registered
// yet, a constructor, a callee the compiler refuses, an argument of no known
// type).
std::optional<TypeInfo> declared_call_type(nb::handle node, const ControlFlowContext& ctx,
                                           const std::function<std::optional<TypeInfo>(nb::handle)>& type_of);

// The built-in branch of compile_call: nullopt (nothing emitted) when
// `name_to_resolve` denotes no recognised built-in; otherwise the routed
// compiler's result temps (empty for sync_worlds() and print(...)).
std::optional<std::vector<std::int64_t>> try_compile_builtin_call(nb::handle node, std::string_view name_to_resolve,
                                                                  const CompileExpr& compile_expr,
                                                                  ControlFlowContext& ctx, const CallSite& site);

}  // namespace kx
