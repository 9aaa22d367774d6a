// Backend built-in calls and the compilers of the scalar, aggregate, copy and
// utility built-ins.
//
// Every call of a backend built-in is one CALL_BI instruction made by
// generate_call_bi_instruction:
//   {op: "CALL_BI", builtin_method_name_index, arg_temps, result_temps}
// where the name index points at "KX!" + the qualified name in the program's
// string pool. The backend has no built-in without operands and every CALL_BI
// writes exactly one result temp, so callers pass one return type and at least
// one argument temp (a built-in without a useful value still gets one result
// temp that nothing reads).
//
// Usage from another compiler:
//   std::vector<TempId> r = generate_call_bi_instruction(
//       "numpy.zeros_f64", {array_type}, {rows_temp, cols_temp}, ctx);
//   std::vector<TempId> args = bind_builtin_arguments(
//       {make_type_info(Runtime::Int), make_type_info(Runtime::Float)}, node, compile_expr, ctx,
//       "kestrix.hash_mix_float");
//
// The compilers below take the call node, a selector where one compiler serves
// several built-ins, the expression callback and the context; they return the
// list of their result temps (empty for a built-in that yields no value). Every
// refusal is a ValueError laid out with the source lines of `ctx`.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;

// ---- emission and fixed-signature binding ---------------------------------------

// One CALL_BI of "KX!" + qualified_name. For each return type, in order, a new
// temp is taken from ctx and typed with a copy of that type whose storage class
// is "ssa"; then the name is pooled and the record added to the current block.
// `arg_temps` are stored as given (already compiled and fitted). Returns the
// result temps. Checks nothing.
std::vector<std::int64_t> generate_call_bi_instruction(const std::string& qualified_name,
                                                       const std::vector<TypeInfo>& return_types,
                                                       std::vector<std::int64_t> arg_temps,
                                                       ControlFlowContext& ctx);

// Binds the arguments of a built-in whose parameters are a fixed list of types:
// no keywords, exactly one positional argument per parameter, each compiled and
// fitted to its type before the next is compiled. `builtin_name` is the name
// the messages show ("math.sqrt", "time.sleep"). Returns one temp per parameter.
// Refusals (call node unless said): "'Built-in '<b>'' does not support **kwargs",
// "Built-in '<b>' does not support keyword arguments", "Built-in '<b>' expects
// <E> argument(s), got <G>", the value-count error for "Argument <i> to '<b>'"
// and the fitting errors for "argument <i> to '<b>'" (at the argument).
std::vector<std::int64_t> bind_builtin_arguments(const std::vector<TypeInfo>& expected_param_types,
                                                 nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx, const std::string& builtin_name);

// The type of the value of a call of a built-in of the category `category`
// whose arguments have the types `arguments`, in their order, for the
// categories compiled here (math functions, abs, round, min, max, sum, any,
// all, len): the one rule the compilers below give their results by. None
// where the arguments are not ones the category takes (how many, what
// types), or for any other category.
std::optional<TypeInfo> builtin_result_type(BuiltinType category, const std::vector<TypeInfo>& arguments);

// ---- scalar math ---------------------------------------------------------------------

// `math.<f>(x)`: the argument bound as Float, one CALL_BI "KX!<qualified_name>"
// whose result is Float, Int or Bool by the category (MATH_UNARY_F_F,
// MATH_UNARY_F_I, MATH_UNARY_F_B). Any other category is refused, after the
// argument is compiled, with a bare ValueError.
std::vector<std::int64_t> compile_math_unary_call(nb::handle node, const std::string& qualified_name,
                                                  BuiltinType builtin_type, const CompileExpr& compile_expr,
                                                  ControlFlowContext& ctx);

// `abs(x)`: "KX!math.abs_ff" for a Float (Float result), "KX!math.abs_ii" for an
// Int or Bool (Int result); the argument is passed without conversion.
std::vector<std::int64_t> compile_abs_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `round(x)`: "KX!round_fi" for a Float; an Int or Bool is copied by MV_TMP into
// a new Int temp. The result is Int.
std::vector<std::int64_t> compile_round_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx);

// ---- min, max, sum, any, all ------------------------------------------------------------

// `min(...)` / `max(...)` (`func_name_base` "min" or "max"): one flat numeric
// list ("_li", "_lb", "_lf") or two or more numeric scalars fitted to their
// common type ("_i", "_b", "_f").
std::vector<std::int64_t> compile_min_max_call(nb::handle node, std::string_view func_name_base,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `sum(xs)` of a flat numeric list: "KX!sum_lf" (Float) or "KX!sum_li" (Int).
std::vector<std::int64_t> compile_sum_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `any(xs)` / `all(xs)` (`func_name_base` "any" or "all") of a flat list of any
// element type: "_lf", "_lo" or "_li"; Bool result.
std::vector<std::int64_t> compile_any_all_call(nb::handle node, std::string_view func_name_base,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx);

// ---- len, sorted, clone, clone_into ----------------------------------------------------

// `len(x)`: LEN {op, src_temp, temp} of a list, the [] literal or an ndarray
// (Int result); on an object of a user class with __len__ a call of that method.
std::vector<std::int64_t> compile_len_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `sorted(xs)`: one CALL_BI "KX!sorted_<category>" returning a new list flagged
// fresh_list; const only where the copy shares lists or arrays with a const
// argument.
std::vector<std::int64_t> compile_sorted_call(nb::handle node, const CompileExpr& compile_expr,
                                              ControlFlowContext& ctx);

// `clone(x)` of a list, user object, ndarray or generator: "KX!clone_list",
// "KX!clone_obj" or "KX!clone_nd"; the result has the argument's type without
// constness (a cloned ndarray is flagged fresh_ndarray).
std::vector<std::int64_t> compile_clone_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx);

// `clone_into(src, dst)`: "KX!clone_into_list" or "KX!clone_into_obj" with the
// operands [src, dst] and one dummy Float result; the call yields no value.
std::vector<std::int64_t> compile_clone_into_call(nb::handle node, const CompileExpr& compile_expr,
                                                  ControlFlowContext& ctx);

// ---- toolkit utilities -------------------------------------------------------------------

// `hash_mix(h, v)` (Int, Int) and `hash_mix_float(h, v)` (Int, Float) by
// `qualified_name` ("kestrix.hash_mix", "kestrix.hash_mix_float"); Int result.
std::vector<std::int64_t> compile_hash_mix_call(nb::handle node, const std::string& qualified_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `eq_guard_enter()` / `eq_guard_leave()` ("kestrix.eq_guard_enter",
// "kestrix.eq_guard_leave"): a dummy 0.0 operand and a dummy Float result; the
// call yields no value.
std::vector<std::int64_t> compile_eq_guard_call(nb::handle node, const std::string& qualified_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `monotonic()`: "KX!kestrix.monotonic" on a dummy 0.0 operand; Float result.
std::vector<std::int64_t> compile_monotonic_call(nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx);

// `time.sleep(s)`: the argument bound as Float, a dummy Float result; the call
// yields no value.
std::vector<std::int64_t> compile_sleep_call(nb::handle node, const CompileExpr& compile_expr,
                                             ControlFlowContext& ctx);

}  // namespace kx
