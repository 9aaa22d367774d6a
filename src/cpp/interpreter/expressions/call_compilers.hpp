// The compilers of calls into user code: user functions, methods of user
// dataclasses (overload sets included), dataclass constructors with the
// generated or a hand-written initialiser and __post_init__, and explicit
// calls of base-class methods. Call dispatch hands each call here with what it
// resolved; every road binds the arguments (argument_binder) and ends in the
// one CALL / NEW / NEW_UNINIT emitter of call_helpers.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;
struct FunctionSignature;

using TempId = std::int64_t;

// `f(a, b=c)` of the registered function `function_name` (a registered name,
// or a base name with exactly one registered variant): one CALL.
std::vector<TempId> compile_function_call(nb::handle node, const std::string& function_name,
                                          const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `receiver.method(args)` on a value receiver: routes lists, ndarrays,
// generators and DiscreteDist producers to their compilers, overload sets to
// the overload dispatcher, and compiles user methods (with the world-call
// placement rule and boundary gate for separate-world classes).
std::vector<TempId> compile_method_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The type the compiler gives the value of `receiver.method(args)` where a
// declaration says it, the receiver's type given by `type_of`: a method of a
// model's class registered already (its declared return type), a method of a
// built-in object type (its row's), list.pop() without an index (an item of
// the list). Compiles, registers and runs nothing. None for anything else: a
// receiver of no known type, or one that may be None, an overloaded method,
// a method not registered yet, one the compiler refuses.
std::optional<TypeInfo> declared_method_call_type(nb::handle node, const ControlFlowContext& ctx,
                                                  const std::function<std::optional<TypeInfo>(nb::handle)>& type_of);

// A call of the overload set `qualified_name` (its union-bearing `template`)
// on `obj_temp`: positional arguments only, the variant chosen by the exact
// type token of each argument bound to a union parameter.
std::vector<TempId> compile_overloaded_method_call(nb::handle node, TempId obj_temp, const std::string& qualified_name,
                                                   const FunctionSignature& template_signature,
                                                   const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                   bool is_world_call = false);

// The first member whose type token equals the argument's, or none.
std::optional<std::size_t> match_union_member(const std::vector<TypeInfo>& members, const TypeInfo& arg_type);

// `C(args)` of the registered dataclass `dataclass_type`: the new object's temp.
std::vector<TempId> compile_constructor_call(nb::handle node, nb::handle dataclass_type,
                                             const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The hand-written road of a constructor call: NEW_UNINIT, then a CALL of the
// class's own __init__ on the new object; returns the object's temp.
std::vector<TempId> compile_custom_init_constructor_call(nb::handle node, nb::handle dataclass_type,
                                                         const std::string& class_name,
                                                         const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The CALL of "<class_name>.__post_init__" on the object just built.
void emit_post_init_call(nb::handle node, const std::string& class_name, TempId obj_temp, ControlFlowContext& ctx);

// {method name, explicit_self}
using BaseMethodMatch = std::pair<std::string, bool>;

// The syntactic shape of a base-class call, deciding nothing else and raising
// nothing: {method, false} for `super().m(...)` / `super(C, self).m(...)`
// (any arguments of super), {method, true} for `Base.m(self, ...)` where
// `self` is a parameter and the first positional argument, `Base` is no
// visible variable and is the __name__ of the dataclass base of the enclosing
// class; none otherwise.
std::optional<BaseMethodMatch> match_base_method_call(nb::handle node, const ControlFlowContext& ctx);

// One CALL of "<Cls>.<m>@<Base>" on the current `self`.
std::vector<TempId> compile_base_method_call(nb::handle node, const std::string& method_name, bool explicit_self,
                                             const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The class for which the current body is compiled (the class of the `self`
// parameter's type), or a null object.
nb::object enclosing_class(const ControlFlowContext& ctx);

}  // namespace kx
