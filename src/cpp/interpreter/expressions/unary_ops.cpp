// Unary operators. Negation is 0 - x (Int, Bool) or -1.0 * x (Float), with the
// constant on the left; nothing is folded.
#include "interpreter/expressions/unary_ops.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/conditions.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>

namespace kx {

namespace {

// A new temp of `type` (storage "ssa") written by `instr`.
std::int64_t emit_into_new_temp(Instruction instr, TypeInfo type, ControlFlowContext& ctx) {
    // The number is reserved before the instruction is added, so the same value can go into the
    // instruction, the type table and the return value.
    const std::int64_t temp = ctx.get_temp();
    // The result temp is set as an operand of the instruction itself, so callers pass an
    // instruction that holds only its inputs.
    ctx.add_instruction(std::move(instr.set(Operand::temp, temp)));
    // Without this entry an enclosing operator would fail: in `-(-x)` the outer call of
    // compile_unaryop looks up the type of the temp returned here. The storage is set to Ssa
    // whatever storage `type` carried.
    ctx.temp_types.set(temp, copy_type_info_with_storage(type, StorageClass::Ssa));
    return temp;
}

// Emits two instructions after those of the operand: a LOAD_CONST and then the arithmetic that
// reads it. For an Int 5 that is 0 - 5 = -5, for a Bool holding True it is 0 - 1 = -1, and for a
// Float 2.5 it is -1.0 * 2.5 = -2.5. The product also keeps the sign of a floating zero: -1.0 *
// 0.0 is -0.0, while 0.0 - 0.0 would be 0.0.
std::int64_t compile_negation(std::int64_t operand, const TypeInfo& type, nb::handle node,
                              ControlFlowContext& ctx) {
    // Lists and objects stop here, before a constant is registered or an instruction is added;
    // ctx.error does not return. Past this point the type is Int, Float or Bool, so "not Float"
    // can stand for the integer path below.
    if (!is_scalar_numeric(type)) {
        ctx.error(node, diag_text<Diag::unary_minus_supported_scalar_int>(format_type_info(type)));
    }
    const bool is_float = is_scalar_float(type);
    // -flag is an Int in Python, like every arithmetic on a Bool.
    const Runtime result_runtime = is_float ? Runtime::Float : Runtime::Int;
    // The instruction carries the index that registration returns, not the number itself. The
    // constant has to match the opcode chosen below: -1.0 goes with MULT and 0 with SUB.
    const std::int64_t const_index =
        is_float ? ctx.register_float(-1.0) : ctx.register_int(0);
    // The constant is typed like the result, so for a Bool operand the left side and the result
    // are both Int.
    const std::int64_t constant = emit_into_new_temp(
        Instruction(Opcode::LOAD_CONST).set(Operand::const_index, const_index), make_type_info(result_runtime), ctx);
    // The operand order matters for SUB: with the sides swapped, x - 0 would give x back
    // unchanged. MULT gives the same value either way round.
    return emit_into_new_temp(Instruction(is_float ? Opcode::MULT : Opcode::SUB)
                                  .set(Operand::left_temp, constant)
                                  .set(Operand::right_temp, operand),
                              make_type_info(result_runtime), ctx);
}

// For Int and Float nothing is emitted and the operand's own temp is returned, so the result and
// the operand are then one temp. Only a Bool gets a new temp, because its type has to change.
std::int64_t compile_plus(std::int64_t operand, const TypeInfo& type, nb::handle node, ControlFlowContext& ctx) {
    // This test must come before the early return below, which would otherwise hand a list or an
    // object back unchanged as the result of `+x`.
    if (!is_scalar_numeric(type)) {
        ctx.error(node, diag_text<Diag::unary_plus_supported_scalar_int>(format_type_info(type)));
    }
    // Scalar Int and Float leave here with the type already recorded for their temp, so no new
    // entry is needed.
    if (!is_scalar_bool(type)) return operand;
    // +flag is an Int in Python: the same value, typed Int.
    return emit_into_new_temp(Instruction(Opcode::CAST).set(Operand::src_temp, operand),
                              make_type_info(Runtime::Int), ctx);
}

// The result is a Bool for every accepted operand type. An Int or Bool operand costs one
// instruction, NOT; other types cost two, a CAST to Bool whose result NOT then reads.
std::int64_t compile_not(std::int64_t operand, const TypeInfo& type, nb::handle node, ControlFlowContext& ctx) {
    std::int64_t input = operand;
    // NOT takes an Int or Bool temp directly, so `input` stays the operand itself in that case. A
    // Float, for example, takes the branch and reaches NOT only as a Bool.
    if (!is_scalar_int_or_bool(type)) {
        // The check runs before the CAST is added, and gets the node of the whole `not` expression
        // to report against.
        validate_can_interpret_as_bool(operand, ctx, node);
        input = emit_into_new_temp(Instruction(Opcode::CAST).set(Operand::src_temp, operand), bool_type_info(), ctx);
    }
    // NOT reads `input`, not `operand`: after the branch above these are different temps, and the
    // uncast one may have a type that NOT is not given elsewhere here.
    return emit_into_new_temp(Instruction(Opcode::NOT).set(Operand::src_temp, input), bool_type_info(), ctx);
}

}  // namespace

// The operand is compiled first, so its instructions come before those of the operator, and its
// recorded type then decides what the helper for the operator emits. For `-x` with a Float x the
// order is: the code of x, LOAD_CONST, MULT. The one temp the helper returns is wrapped as the
// result list.
ResultTemps compile_unaryop(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    nb::object operand_node = ast::field(node, KX_NAME("operand"));
    // An operand that does not yield exactly one value is reported at the operand's own node,
    // while the later errors point at the whole unary expression.
    const std::int64_t operand =
        require_single_value(compiler.compile(operand_node), "Unary operation", operand_node, ctx);
    const TempInfo* found = ctx.temp_types.find(operand);
    // The pointer is dereferenced on the next line, which is sound only because ctx.error does not
    // return.
    if (found == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_type_unary_operand>());
    // The type is copied because the helpers add entries to ctx.temp_types, the table that `found`
    // points into; the copy does not depend on what happens to that table.
    const TypeInfo type = *found;
    const ast::Kind op = ast::kind(ast::field(node, KX_NAME("op")));
    switch (op) {
        case ast::Kind::USub: return {compile_negation(operand, type, node, ctx)};
        case ast::Kind::UAdd: return {compile_plus(operand, type, node, ctx)};
        case ast::Kind::Not: return {compile_not(operand, type, node, ctx)};
        // Python's remaining unary operator, `~x`, ends up here, and the message names the
        // operator's node class, `Invert`. No return follows, as ctx.error does not come back.
        default:
            ctx.error(node, diag_text<Diag::unsupported_unary_operation>(
                                nb::cast<std::string>(ast::field(node, KX_NAME("op")).type().attr(KX_NAME("__name__")))));
    }
}

}  // namespace kx
