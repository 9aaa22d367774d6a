/*
 * Compiles `while`, `break` and `continue` into labelled blocks and jumps on the context. A loop's
 * two jump targets sit on the context's loop stack while its test and body are compiled, and the
 * jump statements read the innermost entry from there. The loop entry and the block scopes are
 * guard objects that note the stack depth before they push, so an exception thrown in mid-body
 * unwinds the stacks back to that depth.
 */
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/statements/statement_compiler.hpp"

#include <string>
#include <utility>

namespace kx {

nb::object node_field(nb::handle node, nb::handle field) {
    try {
        return ast::field(node, field);
    } catch (nb::python_error& e) {
        // An AttributeError alone counts as an absent field; another Python error passes through
        // unchanged.
        if (!e.matches(PyExc_AttributeError)) throw;
    }
    host::raise_type_error(diag_text<Diag::ast_node_missing_field>(ast::class_name(node), host::py_str(field)));
}

std::size_t field_length(nb::handle node, nb::handle field) { return nb::len(node_field(node, field)); }

LoopStackEntry::LoopStackEntry(ControlFlowContext& ctx, std::string after_label, std::string continue_label)
    : ctx_(ctx), depth_(ctx.loop_stack.size()) {
    ctx_.loop_stack.push_back(LoopContext{std::move(after_label), std::move(continue_label)});
}

LoopStackEntry::~LoopStackEntry() { pop(); }

void LoopStackEntry::pop() {
    // The flag turns the destructor's call into a no-op after an early pop, so the stack is not
    // touched a second time.
    if (popped_) return;
    popped_ = true;
    if (ctx_.loop_stack.size() > depth_) ctx_.loop_stack.resize(depth_);
}

BlockScope::BlockScope(ControlFlowContext& ctx, const char* kind, nb::handle node)
    : ctx_(ctx), depth_(ctx.scope_stack.size()) {
    ctx_.push_scope(std::string(kind), node);
}

BlockScope::~BlockScope() {
    // Only this scope is popped: a body that failed left nothing above it.
    while (ctx_.scope_stack.size() > depth_) {
        try {
            ctx_.pop_scope();
        } catch (...) {
            // An exception leaving a destructor would terminate the program, so a failing
            // pop_scope ends the unwinding here.
            return;
        }
    }
}

void compile_while_loop(nb::handle while_node, ControlFlowContext& ctx) {
    // The labels are drawn before the test and body are compiled, so an outer loop takes its
    // numbers ahead of the loops nested in it.
    const std::string loop_label = ctx.label_gen.next_while_label();
    const std::string after_label = ctx.label_gen.next_after_while_label();
    nb::object orelse = node_field(while_node, KX_NAME("orelse"));
    const bool has_else = nb::len(nb::handle(orelse)) > 0;
    const std::string else_label = has_else ? ctx.label_gen.next_else_label() : std::string();
    // A false test leads to the else block when there is one. `break` goes to the after label
    // instead and so skips the else clause, as Python requires.
    const std::string& exit_label = has_else ? else_label : after_label;

    LoopStackEntry entry(ctx, after_label, loop_label);
    // The test has a block of its own because both `continue` and the end of the body jump back to
    // it, which evaluates the test again.
    ctx.start_block(loop_label);
    nb::object test = node_field(while_node, KX_NAME("test"));
    const std::int64_t value = compile_expression(test, ctx, 1).front();
    const std::int64_t condition = ensure_condition_is_bool(value, ctx, test);
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, condition, exit_label);

    ctx.start_block(loop_label + "_body");
    {
        BlockScope scope(ctx, "while", while_node);
        compile_statements(node_field(while_node, KX_NAME("body")), ctx);
    }
    // A body that ended in a jump such as `break` has no open block left to add the back jump to.
    if (ctx.has_open_block()) ctx.add_jump(loop_label);
    // The entry goes before the else clause is compiled: a `break` or `continue` written there
    // belongs to the enclosing loop.
    entry.pop();

    if (has_else) {
        ctx.start_block(else_label);
        BlockScope scope(ctx, "else", while_node);
        compile_statements(orelse, ctx);
    }
    ctx.start_block(after_label);
}

namespace {

void compile_loop_jump(nb::handle node, ControlFlowContext& ctx, const char* jump_type, Diag outside) {
    // This check has to precede back(), which needs a non-empty stack.
    if (ctx.loop_stack.empty()) ctx.error(node, format_diag(outside, {}));
    const LoopContext& loop = ctx.loop_stack.back();
    const std::string& target = std::string(jump_type) == "break" ? loop.after_label : loop.loop_start_label;
    const std::int64_t index = ctx.register_string(target);
    Instruction jump(Opcode::JUMP);
    jump.set(Operand::target_label_index, index);
    jump.set_jump_type(jump_type);
    ctx.add_instruction(std::move(jump));
}

}  // namespace

void compile_break(nb::handle break_node, ControlFlowContext& ctx) {
    compile_loop_jump(break_node, ctx, "break", Diag::break_outside_loop);
}

void compile_continue(nb::handle continue_node, ControlFlowContext& ctx) {
    compile_loop_jump(continue_node, ctx, "continue", Diag::continue_outside_loop);
}

}  // namespace kx
