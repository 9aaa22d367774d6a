// Short-circuit `and` / `or`, lowered to blocks that merge into one result temp.
#pragma once

#include "host/host.hpp"
#include "interpreter/records/result_temps.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;
class ExpressionCompiler;

enum class LogicalOp : std::uint8_t { And, Or };

// The node compiler of a BoolOp: `and` / `or`, any other operator refused.
ResultTemps compile_boolop(nb::handle node, ExpressionCompiler& compiler);
// `values` is the BoolOp node's operand list, `node` the BoolOp itself.
ResultTemps compile_logical_op(nb::handle values, nb::handle node, LogicalOp op, ExpressionCompiler& compiler);
// The same, entered on its own (a compiler anchored at `node`).
std::vector<std::int64_t> compile_and_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);
std::vector<std::int64_t> compile_or_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);
std::vector<std::int64_t> compile_logical_op(nb::handle values, ControlFlowContext& ctx, nb::handle node,
                                             LogicalOp op);

// The truth value of `temp` as a scalar Bool temp for a conditional jump: the
// temp itself when it is a scalar Bool, else a new temp written by a CAST
// (refusals anchored at `node`).
std::int64_t emit_cast_to_bool(std::int64_t temp, ControlFlowContext& ctx, nb::handle node);

// Whether moving a value of `source` into `target` is replaced by a TRAP: the
// None literal into a definite object, on a path the short circuit never takes.
bool should_emit_trap(const TypeInfo& source, const TypeInfo& target);

// The common type of the operands of one construct (find_common_type laid out
// at `node`); a refusal is a new ValueError of the same text whose cause is the
// unification's error.
TypeInfo unify_operand_types(const std::vector<TypeInfo>& types, const std::string& context_name, nb::handle node,
                             ControlFlowContext& ctx);

}  // namespace kx
