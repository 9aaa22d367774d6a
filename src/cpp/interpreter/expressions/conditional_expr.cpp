// Conditional expressions `a if c else b`. The condition jumps to the false
// block; each branch ends by moving its value, fitted to the unified type of
// both branches, into one result temp and jumping to the join block.
//
// The unified type is known only once both branches are compiled, so each
// branch's block is left open after its code and completed afterwards: its
// fitting (a retyped fresh value, or a CAST) then lands on the branch's own
// path, and no value is ever reinterpreted as another type.
#include "interpreter/expressions/conditional_expr.hpp"
#include "host/ast_view.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/services/conditions.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <string>

namespace kx {

namespace {

struct BranchValue {
    nb::object node;
    std::int64_t temp;
    TypeInfo type;
    bool retypable;         // its producer may still be retyped in place
    std::string end_label;  // the block the branch's code left current
};

BasicBlock& current_block(ControlFlowContext& ctx) {
    return ctx.current_block != nullptr ? *ctx.current_block : ctx.ensure_current_block();
}

BranchValue compile_branch(nb::handle branch_node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    const std::int64_t temp = compiler.compile_single(branch_node);
    return {nb::borrow(branch_node), temp, ctx.temp_types.at(temp), ctx.is_temp_retyping_allowed(temp),
            current_block(ctx).label};
}

void finish_branch(const BranchValue& branch, const TypeInfo& result_type, std::int64_t result_temp,
                   const char* what, const std::string& merge_label, ControlFlowContext& ctx) {
    ctx.start_block(branch.end_label);
    // A fresh value (a constant, None, [], a list literal) takes the unified
    // type in place; one that cannot is refused with the reason.
    if (branch.retypable && !types_match_exactly(branch.type, result_type)) {
        try_backpatch_temp_type(branch.temp, result_type, ctx, branch.node, what, true);
    }
    const std::int64_t fitted = handle_typemismatch_if_needed(branch.temp, result_type, ctx, branch.node, what);
    ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, fitted).set(Operand::temp, result_temp));
    ctx.add_jump(merge_label);
}

}  // namespace

bool may_need_numeric_cast(const TypeInfo& type) { return is_scalar_numeric(type); }

ResultTemps compile_ifexp(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    const std::string if_label = ctx.label_gen.next_if_label();
    const std::string else_label = ctx.label_gen.next_else_label();
    const std::string merge_label = ctx.label_gen.next_after_if_label();
    const std::int64_t result_temp = ctx.get_temp();
    if (ctx.current_block == nullptr) {
        host::raise_assertion_error(diag_text<Diag::no_block_for_conditional_expression>());
    }

    nb::object test_node = ast::field(node, KX_NAME("test"));
    std::int64_t condition = compiler.compile_single(test_node);
    condition = ensure_condition_is_bool(condition, ctx, test_node);
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, condition, else_label);

    ctx.start_block(if_label);
    const BranchValue on_true = compile_branch(ast::field(node, KX_NAME("body")), compiler);
    // The join label enters the string pool where the true branch's jump stands.
    ctx.register_string(merge_label);
    ctx.start_block(else_label);
    const BranchValue on_false = compile_branch(ast::field(node, KX_NAME("orelse")), compiler);

    const TypeInfo result_type = find_common_type({on_true.type, on_false.type}, "Conditional expression branches",
                                                  ErrorPlace{node, ctx.func_name, ctx.source_lines, ctx.filename});
    finish_branch(on_true, result_type, result_temp, "true branch of conditional expression", merge_label, ctx);
    finish_branch(on_false, result_type, result_temp, "false branch of conditional expression", merge_label, ctx);
    ctx.temp_types.set(result_temp, copy_type_info_with_storage(result_type, StorageClass::Local));
    ctx.start_block(merge_label);
    return {result_temp};
}

}  // namespace kx
