// Compilers of calls of user code, reached from call classification
// (expressions/calls.cpp, compile_call). Each takes the Call node, its
// selector(s), the expression callback and the context; each compiles the
// call's arguments itself, emits into the current block of `ctx`, and returns
// its result temps (one per returned value; empty for a procedure). Errors in
// user code are ValueErrors laid out with ctx.error(node, ...).
//
// match_base_method_call(node, ctx)
//     Syntactic shape of a base-class call, deciding nothing else and raising
//     nothing: nullopt unless node.func is an Attribute; {method, false} when
//     the receiver is a call of the name `super` (any arguments); {method,
//     true} for `Base.m(self, ...)` where `self` is a parameter and the first
//     positional argument, `Base` is no visible variable, and `Base` is the
//     __name__ of the dataclass base of the enclosing class (the registered
//     class of the `self` parameter's instance type); nullopt otherwise.
//
// compile_base_method_call(node, method_name, explicit_self, compile_expr, ctx)
//     A CALL of "<Cls>.<method>@<Base>" with the current `self` as receiver and
//     the other arguments bound to the base method's parameters; refuses what
//     the language does not allow (outside a method, no dataclass base,
//     super() with other arguments than (Cls, self) or with keywords, a method
//     the base lacks, base __init__ outside the class's own __init__, other
//     dunders, an overloaded base method in the Base.m(self, ...) form).
//
// compile_method_call(node, compile_expr, ctx)
//     A call `<receiver>.<method>(...)`: compiles node.func.value (exactly one
//     typed value) and dispatches on its type: list methods, ndarray
//     reductions, methods of built-in object types (`choice` to the random
//     generation compiler; otherwise compile_builtin_method_call of
//     expressions/call_builtin_methods.hpp when has_builtin_method holds, else
//     "Unknown method '<method>' on built-in type '<instance type>'"),
//     distribution producer methods, user methods.
//
// compile_function_call(node, function_name, compile_expr, ctx)
//     A CALL of the registered function `function_name` (the name as written;
//     the function registry maps a base name to its one variant): arguments
//     split and bound to the registered signature's parameters with defaults
//     and value fitting; one result temp per output.
//
// compile_constructor_call(node, dataclass_type, compile_expr, ctx)
//     Construction of a registered dataclass (`dataclass_type` is the class
//     object): NEW_UNINIT + CALL of a hand-written __init__, or the fields as
//     parameters, NEW, then a CALL of __post_init__ when defined; returns
//     [temp of the new object].
#pragma once

#include "host/host.hpp"
#include "interpreter/expression_compiler.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;

// {method name, explicit_self}
using BaseMethodMatch = std::pair<std::string, bool>;

std::optional<BaseMethodMatch> match_base_method_call(nb::handle node, ControlFlowContext& ctx);

std::vector<std::int64_t> compile_base_method_call(nb::handle node, const std::string& method_name,
                                                   bool explicit_self, const CompileExpr& compile_expr,
                                                   ControlFlowContext& ctx);

std::vector<std::int64_t> compile_method_call(nb::handle node, const CompileExpr& compile_expr,
                                              ControlFlowContext& ctx);

std::vector<std::int64_t> compile_function_call(nb::handle node, const std::string& function_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx);

std::vector<std::int64_t> compile_constructor_call(nb::handle node, nb::handle dataclass_type,
                                                   const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace kx
