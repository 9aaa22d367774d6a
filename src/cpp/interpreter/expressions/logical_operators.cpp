// Short-circuit `and` / `or`. The value of the expression is the operand that
// decides it: every operand but the last is tested through a Bool temp and
// jumps to its own assignment block, which moves the operand (fitted to the
// unified type) into the shared result temp; all paths meet in the join block.
#include "interpreter/expressions/logical_operators.hpp"

#include "host/ast_view.hpp"
#include "host/chained_errors.hpp"
#include "host/interned_names.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/services/conditions.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>

namespace kx {

namespace {

// Both vectors get one entry per operand, so an operand's number indexes them directly, even
// though the first operand starts no evaluation block and the last starts no assignment block.
struct LogicalLabels {
    std::vector<std::string> evaluation;  // operand i is evaluated in evaluation[i] (i >= 1)
    std::vector<std::string> assignment;  // operand i (but the last) is moved in assignment[i]
    std::string join;
};

// For op_name "AND", id 3 and n = 2 this gives AND3_E0, AND3_E1, AND3_A0, AND3_A1 and AND3_J. The
// id is what separates the labels of two `and` expressions in one function.
LogicalLabels make_labels(const std::string& op_name, std::int64_t id, std::size_t n) {
    const std::string prefix = op_name + std::to_string(id);
    LogicalLabels labels;
    for (std::size_t i = 0; i < n; ++i) {
        labels.evaluation.push_back(prefix + "_E" + std::to_string(i));
        labels.assignment.push_back(prefix + "_A" + std::to_string(i));
    }
    labels.join = prefix + "_J";
    return labels;
}

// Ends the block of one operand: a TRAP for an unreachable None conversion, else
// the operand fitted to the result type, moved into the result, and a jump to
// the join block.
void emit_operand_assignment(std::int64_t operand, const TypeInfo& operand_type, nb::handle operand_node,
                             const TypeInfo& result_type, std::int64_t result_temp, const std::string& what,
                             const std::string& join_label, ControlFlowContext& ctx) {
    // Asked before any fitting, since this path writes no result: the block ends at the TRAP, with
    // neither a MOVE nor a jump to the join.
    if (should_emit_trap(operand_type, result_type)) {
        const std::string msg = diag_text<Diag::trap_none_cast_unreachable>(what);
        ctx.add_instruction(Instruction(Opcode::TRAP).set(Operand::error_msg_index, ctx.register_string(msg)));
        return;
    }
    // Fitting may hand back a different temp from `operand`, so the MOVE has to read `fitted`.
    const std::int64_t fitted = handle_typemismatch_if_needed(operand, result_type, ctx, operand_node, what);
    ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, fitted).set(Operand::temp, result_temp));
    ctx.add_jump(join_label);
}

}  // namespace

// Any CAST goes into the block open at the time of the call, so call this before that block gets
// its jump.
std::int64_t emit_cast_to_bool(std::int64_t temp, ControlFlowContext& ctx, nb::handle node) {
    const TempInfo* type = ctx.temp_types.find(temp);
    if (type == nullptr) host::raise_value_error(diag_text<Diag::temp_has_no_type_info>(std::to_string(temp)));
    if (is_scalar_bool(*type)) return temp;
    // Validated before a temp is taken, so a refused operand leaves neither a new temp nor a CAST
    // behind.
    validate_can_interpret_as_bool(temp, ctx, node);
    const std::int64_t b = ctx.get_temp();
    ctx.temp_types.set(b, copy_type_info_with_storage(bool_type_info()));
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, temp).set(Operand::temp, b));
    return b;
}

// For `a and b and c` the open block evaluates a and may jump to A0, E1 evaluates b and may jump
// to A1, and E2 evaluates c and moves it into the result. A0, A1 and the join block follow.
// Assignment blocks come after all evaluations because the result type depends on every operand.
ResultTemps compile_logical_op(nb::handle values, nb::handle node, LogicalOp op, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    const std::string op_name = op == LogicalOp::And ? "AND" : "OR";
    const std::size_t n = nb::len(values);
    // Also keeps `n - 1` below from wrapping around on an empty operand list.
    if (n < 2) host::raise_value_error(diag_text<Diag::requires_least_2_operands>(op_name));
    // A false operand decides `and`, a true one decides `or`; the other outcome goes on to the
    // next operand's evaluation block.
    const Opcode jump_op = op == LogicalOp::And ? Opcode::JUMP_IF_FALSE : Opcode::JUMP_IF_TRUE;
    const std::int64_t id = op == LogicalOp::And ? ctx.label_gen.next_and_id() : ctx.label_gen.next_or_id();
    const LogicalLabels labels = make_labels(op_name, id, n);
    const std::int64_t result_temp = ctx.get_temp();

    std::vector<nb::object> operand_nodes;
    std::vector<std::int64_t> operand_temps;
    std::vector<TypeInfo> operand_types;
    for (std::size_t i = 0; i < n; ++i) {
        nb::object value_node = values[i];
        // Operand 0 stays in the block that is already open, because it is evaluated
        // unconditionally.
        if (i > 0) ctx.start_block(labels.evaluation[i]);
        const std::int64_t temp = compiler.compile_single(value_node);
        operand_nodes.push_back(value_node);
        operand_temps.push_back(temp);
        // Records the operand's own type, not that of the Bool temp made for the test, since the
        // operand itself is what gets moved.
        operand_types.push_back(ctx.temp_types.at(temp));
        // The last operand needs no test: once reached, it is the result whether true or false.
        if (i + 1 < n) {
            const std::int64_t test = emit_cast_to_bool(temp, ctx, value_node);
            ctx.add_conditional_jump(jump_op, test, labels.assignment[i]);
        }
    }

    TypeInfo result_type = unify_operand_types(operand_types, op_name + " operation operands", node, ctx);
    // With an optional x and a definite y, `x or y` passes over a None x and gives y. `and` keeps
    // the flag, because a None operand is false and becomes the result itself. This must precede
    // the assignments: in `None or y` the cleared flag is what makes operand 0 a TRAP.
    if (op == LogicalOp::Or && is_scalar_object(result_type)) {
        for (const TypeInfo& t : operand_types) {
            if (object_certainly_not_none(t)) {
                // One operand is never None, so `or` never yields None.
                result_type.can_be_none = false;
                break;
            }
        }
    }
    ctx.temp_types.set(result_temp, copy_type_info_with_storage(result_type, StorageClass::Local));

    const std::size_t last = n - 1;
    // The last operand comes first because its evaluation block is still open here; starting an
    // assignment block earlier would leave it without its move and jump.
    emit_operand_assignment(operand_temps[last], operand_types[last], operand_nodes[last], result_type, result_temp,
                            op_name + " operation last operand", labels.join, ctx);
    for (std::size_t i = 0; i < last; ++i) {
        ctx.start_block(labels.assignment[i]);
        emit_operand_assignment(operand_temps[i], operand_types[i], operand_nodes[i], result_type, result_temp,
                                op_name + " operation operand " + std::to_string(i), labels.join, ctx);
    }
    // Left open on return, so whatever is emitted after the expression lands here, where the
    // result temp is set on every path that arrives.
    ctx.start_block(labels.join);
    return {result_temp};
}

// A target that may be None, or is itself the None type as when every operand is None, can take
// the value, so those cases get an ordinary move.
bool should_emit_trap(const TypeInfo& source, const TypeInfo& target) {
    return is_scalar_object(source) && source.instance_type == kNoneTypeName && is_scalar_object(target) &&
           !target.can_be_none && target.instance_type != kNoneTypeName;
}

TypeInfo unify_operand_types(const std::vector<TypeInfo>& types, const std::string& context_name, nb::handle node,
                             ControlFlowContext& ctx) {
    try {
        return find_common_type(types, context_name, ErrorPlace{node, ctx.func_name, ctx.source_lines, ctx.filename});
    } catch (nb::python_error& e) {
        // Only the project's own refusals are rewrapped; any other Python error passes through
        // unchanged.
        if (!host::is_own_refusal(e)) throw;
        host::raise_from(PyExc_ValueError, nb::cast<std::string>(nb::str(e.value())), e);
    }
}

ResultTemps compile_boolop(nb::handle node, ExpressionCompiler& compiler) {
    nb::object op = ast::field(node, KX_NAME("op"));
    const ast::Kind op_kind = ast::kind(op);
    if (op_kind == ast::Kind::And) return compile_logical_op(ast::field(node, KX_NAME("values")), node, LogicalOp::And, compiler);
    if (op_kind == ast::Kind::Or) return compile_logical_op(ast::field(node, KX_NAME("values")), node, LogicalOp::Or, compiler);
    // Nothing is returned after this call, so the function relies on `refuse` not coming back.
    compiler.refuse(diag_text<Diag::unsupported_boolean_operator>(ast::class_name(op)));
}

std::vector<std::int64_t> compile_logical_op(nb::handle values, ControlFlowContext& ctx, nb::handle node,
                                             LogicalOp op) {
    ExpressionCompiler compiler(ctx, node);
    // Named so that it lives until the function returns and covers the compilation of all
    // operands; an unnamed temporary would be gone before that starts.
    const host::NestingGuard depth = compiler.nesting_guard(node);
    return compile_logical_op(values, node, op, compiler);
}

std::vector<std::int64_t> compile_and_op(nb::handle values, ControlFlowContext& ctx, nb::handle node) {
    return compile_logical_op(values, ctx, node, LogicalOp::And);
}

std::vector<std::int64_t> compile_or_op(nb::handle values, ControlFlowContext& ctx, nb::handle node) {
    return compile_logical_op(values, ctx, node, LogicalOp::Or);
}

}  // namespace kx
