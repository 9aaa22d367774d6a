/*
 * Lowers a `for` statement to labelled blocks of instructions. compile_for_loop classifies the
 * iterable as a range call, an enumerate call or a list expression, checks the target names, draws
 * the labels and hands over to one of four lowerings. Each lowering emits its set-up, a test
 * block, a body block and a continue block that steps a hidden position and jumps back to the
 * test. A ForStatementFrame spans the whole statement: it must exist before the loop variables are
 * defined, since drop_loop_targets finds them by comparing the scope with the frame's snapshot.
 */
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

namespace {

// The host built-in `name` is the object the call's callee denotes (without a
// function to look it up in: the callee is that bare name).
bool calls_builtin(nb::handle iter_node, const char* name, const ControlFlowContext* ctx) {
    if (ast::kind(iter_node) != ast::Kind::Call) return false;
    nb::object callee = node_field(iter_node, KX_NAME("func"));
    // With no function context only the bare name can be compared, so an attribute such as
    // `builtins.range` is not recognised in this case.
    if (ctx == nullptr) return ast::kind(callee) == ast::Kind::Name && ast::str_field(callee, KX_NAME("id")) == name;
    // The comparison is by object identity. A callee that is local to the function resolves to
    // None, so a function that binds `range` itself has its calls treated as ordinary calls.
    nb::object obj = resolve_callee_object(callee, *ctx);
    return !obj.is_none() && obj.is(host::module_attr("builtins", name));
}

// Emits `temp = left op right` into a fresh temp and records `type` for it. The type is taken as
// given: nothing here checks it against the operands, so the caller must pass the type the
// operation really yields.
std::int64_t emit_binary(ControlFlowContext& ctx, Opcode op, std::int64_t left, std::int64_t right, TypeInfo type) {
    const std::int64_t temp = ctx.get_temp();
    ctx.add_instruction(Instruction(op).set(Operand::left_temp, left).set(Operand::right_temp, right).set(Operand::temp, temp));
    ctx.temp_types.set(temp, std::move(type));
    return temp;
}

// Records no type for `dest`; the callers pass temps whose type was set when they were created.
void emit_move(ControlFlowContext& ctx, std::int64_t src, std::int64_t dest) {
    ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, src).set(Operand::temp, dest));
}

// Loads a constant the loop machinery itself needs (0, 1 or -1). The temp is marked against
// retyping because several instructions of the loop share it and rely on it staying Int.
std::int64_t load_structural_int(ControlFlowContext& ctx, std::int64_t value) {
    const std::int64_t temp = ctx.get_temp();
    const std::int64_t index = ctx.register_int(value);
    ctx.add_instruction(Instruction(Opcode::LOAD_CONST).set(Operand::const_index, index).set(Operand::temp, temp));
    ctx.temp_types.set(temp, make_type_info(Runtime::Int));
    ctx.mark_temp_prevent_retyping(temp);
    return temp;
}

// A temp that is written more than once, such as a position or counter. No instruction is emitted,
// so the caller has to move a value into it before the first read.
std::int64_t new_local_int(ControlFlowContext& ctx) {
    const std::int64_t temp = ctx.get_temp();
    ctx.temp_types.set(temp, copy_type_info_with_storage(make_type_info(Runtime::Int), StorageClass::Local));
    return temp;
}

// Type for a result computed from `temp`: the same type, but with the default storage class
// instead of the one `temp` has. Sums of a Local position or counter use it, as they land in a
// temp of their own before being moved back.
TypeInfo ssa_copy_of(ControlFlowContext& ctx, std::int64_t temp) {
    return copy_type_info_with_storage(ctx.temp_types.at(temp));
}

// The block scope lasts only while the body is compiled. The loop variables were defined in the
// surrounding scope before this call, so the body sees them, and the step code emitted afterwards
// lies outside the body's scope.
void compile_loop_body(nb::handle for_node, ControlFlowContext& ctx) {
    BlockScope scope(ctx, "for", for_node);
    compile_statements(node_field(for_node, KX_NAME("body")), ctx);
}

// `dest = a if <test> else b` over two Int temps, with the labels of one
// if/else drawn from the generator: the sign of the step and the clamp of the
// trip count.
void emit_select(ControlFlowContext& ctx, std::int64_t test, std::int64_t when_true, std::int64_t when_false,
                 std::int64_t dest) {
    // Both arms write the same `dest`, which is why callers pass a temp from new_local_int. Each
    // arm ends in an explicit jump to the after block, and that block is left open for the code
    // that follows.
    const std::string if_label = ctx.label_gen.next_if_label();
    const std::string else_label = ctx.label_gen.next_else_label();
    const std::string after_label = ctx.label_gen.next_after_if_label();
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, test, else_label);
    ctx.start_block(if_label);
    emit_move(ctx, when_true, dest);
    ctx.add_jump(after_label);
    ctx.start_block(else_label);
    emit_move(ctx, when_false, dest);
    ctx.add_jump(after_label);
    ctx.start_block(after_label);
}

// The body block of a range loop, then its continue block up to the step of
// the position: `target = position; <body>; position = position + step`.
void emit_range_body_and_step(ControlFlowContext& ctx, std::int64_t position, std::int64_t loop_var_temp,
                              std::int64_t step_temp, const std::string& loop_label,
                              const std::string& continue_label, nb::handle for_node) {
    // The copy into the loop variable comes first in the body, so the position is out of the
    // user's reach: with `for i in range(3)`, an `i = 10` in the first pass still leaves 1 as the
    // next value.
    ctx.start_block(loop_label + "_body");
    emit_move(ctx, position, loop_var_temp);
    compile_loop_body(for_node, ctx);

    // The step has a block of its own because `continue` jumps to this label. Jumping straight to
    // the test would skip the addition and repeat the same position. The block is left open, since
    // the counter-based loop adds its own counter step before the jump back.
    ctx.start_block(continue_label);
    const std::int64_t next_position = emit_binary(ctx, Opcode::ADD, position, step_temp, ssa_copy_of(ctx, position));
    emit_move(ctx, next_position, position);
}

// Clean-up of one for statement on every way out: its loop entry, the
// retirement of its targets, its snapshot.
class ForStatementFrame {
public:
    // `snapshots_` records the depth of the snapshot stack before this loop pushes its own, so
    // finish() can cut the stack back to that depth. The names are copied from the current scope
    // only, which is also the scope the loop variables are defined in.
    ForStatementFrame(ControlFlowContext& ctx, nb::handle for_node, std::string after_label,
                      std::string continue_label)
        : ctx_(ctx), snapshots_(ctx.for_target_snapshots.size()) {
        ForTargetSnapshot snapshot;
        for (const auto& [name, var] : ctx.current_scope().variables()) snapshot.names.push_back(name);
        snapshot.for_node = nb::borrow(for_node);
        ctx.for_target_snapshots.push_back(std::move(snapshot));
        entry_.emplace(ctx, std::move(after_label), std::move(continue_label));
    }
    // Runs when a refusal is thrown while the loop is being compiled. An exception leaving a
    // destructor during unwinding would end the process, so a second failure is swallowed and the
    // first one reaches the caller.
    ~ForStatementFrame() {
        try {
            finish();
        } catch (...) {
        }
    }
    ForStatementFrame(const ForStatementFrame&) = delete;
    ForStatementFrame& operator=(const ForStatementFrame&) = delete;

    // Ends the loop entry ahead of the rest of the clean-up, for use before an `else` clause.
    // finish() pops the same entry again, so LoopStackEntry::pop has to tolerate a repeated call.
    void pop_loop() { entry_->pop(); }
    // `done_` is set before the work starts, so if drop_loop_targets throws here, the destructor
    // does not run the clean-up a second time.
    void finish() {
        if (done_) return;
        done_ = true;
        entry_->pop();
        // The targets must be dropped while this loop's snapshot is still on the stack, because
        // drop_loop_targets compares against the innermost one; the resize therefore comes last.
        if (ctx_.for_target_snapshots.size() > snapshots_) {
            drop_loop_targets(ctx_);
            ctx_.for_target_snapshots.resize(snapshots_);
        }
    }

private:
    ControlFlowContext& ctx_;
    std::size_t snapshots_;
    std::optional<LoopStackEntry> entry_;
    bool done_ = false;
};

}  // namespace

// --- recognisers ---------------------------------------------------------------------

RangeCall is_range_call(nb::handle iter_node, const ControlFlowContext* ctx) {
    RangeCall r;
    // Keywords are looked at before the argument count, so `range(stop=3)` gets the keyword
    // message although it has no positional argument.
    if (!calls_builtin(iter_node, "range", ctx)) return r;
    // range() takes no keyword arguments in the host either.
    if (field_length(iter_node, KX_NAME("keywords")) > 0) {
        if (ctx == nullptr) raise_diag<Diag::range_keywords>({});
        raise_diag<Diag::range_keywords>({*ctx, iter_node});
    }
    nb::object args = node_field(iter_node, KX_NAME("args"));
    const std::size_t n = nb::len(args);
    // With no argument or more than three, the result stays "not a range" and compile_for_loop
    // sends the call down the list path, where it is compiled as an ordinary expression.
    if (n < 1 || n > 3) return r;
    r.is_range = true;
    // A single argument is the stop, not the start: `range(5)` gives start None, stop 5, step
    // None, while `range(2, 8)` gives start 2, stop 8, step None.
    r.start = n >= 2 ? nb::object(args[0]) : nb::none();
    r.stop = n == 1 ? nb::object(args[0]) : nb::object(args[1]);
    r.step = n == 3 ? nb::object(args[2]) : nb::none();
    return r;
}

EnumerateCall is_enumerate_call(nb::handle iter_node, const ControlFlowContext* ctx) {
    EnumerateCall e;
    // A default-constructed nb::object holds a null pointer rather than None, and the early
    // returns below leave this field as it is.
    e.list_node = nb::none();
    if (!calls_builtin(iter_node, "enumerate", ctx)) return e;
    // Set before the arguments are checked. A result with is_enumerate true and is_valid false
    // lets the caller report a malformed enumerate call instead of trying it as a list.
    e.is_enumerate = true;
    nb::object args = node_field(iter_node, KX_NAME("args"));
    if (field_length(iter_node, KX_NAME("keywords")) > 0 || nb::len(args) != 1) return e;
    e.list_node = args[0];
    e.is_valid = true;
    return e;
}

// --- targets -------------------------------------------------------------------------------

void drop_loop_targets(ControlFlowContext& ctx) {
    if (ctx.for_target_snapshots.empty()) return;
    const ForTargetSnapshot& snapshot = ctx.for_target_snapshots.back();
    const std::vector<std::string>& before = snapshot.names;
    // A handful of names is searched in place; only a long list is worth a hash set.
    std::unordered_set<std::string> before_set;
    // This size test and the one in the lambda must agree: with 17 names the set is filled and
    // searched, with 16 it stays empty and the vector is searched.
    if (before.size() > 16) before_set.insert(before.begin(), before.end());
    auto known_before = [&](const std::string& name) {
        return before.size() > 16 ? before_set.count(name) != 0
                                  : std::find(before.begin(), before.end(), name) != before.end();
    };
    Scope& scope = ctx.current_scope();
    std::vector<std::string> targets;
    // The names are collected first and removed in a second loop, because removing from the scope
    // while iterating over its variables would disturb the iteration.
    for (const auto& [name, var] : scope.variables())
        if (!known_before(name)) targets.push_back(name);
    if (targets.empty()) return;
    const std::optional<std::int64_t> line = ast::lineno(snapshot.for_node);
    const std::string line_text = line ? std::to_string(*line) : std::string("?");
    for (const std::string& name : targets) {
        // The name leaves the scope and a message with the loop's line is filed under it. The line
        // reads "?" when the node carries no line number.
        scope.remove(name);
        scope.retire(name, DeferredText::of<Diag::loop_variable_retired>(name, line_text));
    }
}

// Needs this loop's snapshot to be the innermost one, so it has to run before the frame's
// finish(). Dropping the targets first keeps the loop variables out of reach of the clause.
void compile_for_else(nb::handle for_node, ControlFlowContext& ctx) {
    drop_loop_targets(ctx);
    compile_statements(node_field(for_node, KX_NAME("orelse")), ctx);
}

// --- the statement --------------------------------------------------------------------------

void compile_for_loop(nb::handle for_node, ControlFlowContext& ctx) {
    nb::object iter = node_field(for_node, KX_NAME("iter"));
    const RangeCall range = is_range_call(iter, &ctx);
    const EnumerateCall enumerate = is_enumerate_call(iter, &ctx);
    if (enumerate.is_enumerate && !enumerate.is_valid)
        raise_diag<Diag::enumerate_argument>({ctx, for_node});

    nb::object target = node_field(for_node, KX_NAME("target"));
    std::vector<std::string> names;
    if (enumerate.is_enumerate) {
        // Exactly two plain names in a tuple are accepted: `for i, v in ...` passes, while `for p
        // in ...`, `for i, (a, b) in ...` and the list form `[i, v]` are refused.
        bool ok = ast::kind(target) == ast::Kind::Tuple && field_length(target, KX_NAME("elts")) == 2;
        if (ok)
            for (nb::handle element : node_field(target, KX_NAME("elts"))) {
                if (ast::kind(element) != ast::Kind::Name) {
                    ok = false;
                    break;
                }
                names.push_back(ast::str_field(element, KX_NAME("id")));
            }
        if (!ok) raise_diag<Diag::enumerate_target>({ctx, for_node});
    } else {
        if (ast::kind(target) != ast::Kind::Name) raise_diag<Diag::for_target_not_name>({ctx, for_node});
        names.push_back(ast::str_field(target, KX_NAME("id")));
    }
    // Checked for both enumerate names before any label is drawn or code emitted for the loop.
    for (const std::string& name : names)
        if (ctx.param_temp(name)) raise_diag<Diag::parameter_shadowed>({ctx, for_node}, name);

    const std::string loop_label = ctx.label_gen.next_while_label();
    const std::string after_label = ctx.label_gen.next_after_while_label();
    const std::string continue_label = loop_label + "_continue";
    const bool has_else = field_length(for_node, KX_NAME("orelse")) > 0;
    // Where a failed test goes. Without an `else` clause this is after_label, which the lowering
    // then opens itself. With one, the lowering opens the else block, and after_label is opened
    // further down, once the clause has been compiled.
    const std::string exit_label = has_else ? ctx.label_gen.next_else_label() : after_label;

    // Built before any loop variable is defined, otherwise the snapshot would contain the targets
    // and they would never be retired. It is given after_label rather than exit_label, so that
    // leaving through the loop entry passes over the `else` clause.
    ForStatementFrame frame(ctx, for_node, after_label, continue_label);
    if (range.is_range) {
        // The bounds are compiled in source order, and the loop variable is defined only after all
        // three, so a bound cannot refer to the variable of its own loop.
        const std::int64_t start = compile_range_start(range.start, ctx);
        const std::int64_t stop = compile_range_stop(range.stop, ctx);
        const RangeStep step = compile_range_step(range.step, ctx);
        const std::int64_t loop_var = setup_loop_variable(names.front(), start, for_node, ctx);
        if (step.is_constant) {
            // A constant step is a literal or the default 1 of an omitted step. Zero can thus only
            // come from a literal here, which means range.step is a real node to point the message
            // at. A step known only at run time is tested by the counter-based loop instead.
            if (*step.constant_value == 0) raise_diag<Diag::range_step_zero>({ctx, range.step});
            compile_optimized_range_loop(ctx, loop_var, start, stop, step.temp, *step.constant_value, loop_label,
                                         continue_label, exit_label, for_node);
        } else {
            compile_counter_based_range_loop(ctx, loop_var, start, stop, step.temp, loop_label, continue_label,
                                             exit_label, for_node);
        }
    } else if (enumerate.is_enumerate) {
        compile_enumerate_for_loop(ctx, names[0], names[1], enumerate.list_node, for_node, loop_label,
                                   continue_label, exit_label);
    } else {
        compile_list_for_loop(ctx, names.front(), for_node, loop_label, continue_label, exit_label);
    }
    // The entry ends before the `else` clause, so a `break` or `continue` written there belongs to
    // the enclosing loop and not to this one.
    frame.pop_loop();
    if (has_else) {
        compile_for_else(for_node, ctx);
        ctx.start_block(after_label);
    }
    // Called explicitly on the normal path so that an error in the clean-up is reported; the
    // destructor would swallow it.
    frame.finish();
}

// --- range loops -----------------------------------------------------------------------------

void compile_optimized_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp,
                                  std::int64_t stop_temp, std::int64_t step_temp, std::int64_t step_value,
                                  const std::string& loop_label, const std::string& continue_label,
                                  const std::string& exit_label, nb::handle for_node) {
    // Hidden position, kept apart from loop_var_temp. The bounds were already evaluated, and only
    // the test and the step read stop_temp and step_temp from here on.
    const std::int64_t position = new_local_int(ctx);
    emit_move(ctx, start_temp, position);

    ctx.start_block(loop_label);
    // The sign of the step is known now, so one comparison is enough. For `range(5, 0, -2)` GT
    // lets 5, 3 and 1 through and fails at -1; for `range(0, 5, 2)` LT lets 0, 2 and 4 through and
    // fails at 6.
    const std::int64_t test =
        emit_binary(ctx, step_value > 0 ? Opcode::LT : Opcode::GT, position, stop_temp, bool_type_info());
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, test, exit_label);

    emit_range_body_and_step(ctx, position, loop_var_temp, step_temp, loop_label, continue_label, for_node);
    ctx.add_jump(loop_label);
    ctx.start_block(exit_label);
}

void compile_counter_based_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp,
                                      std::int64_t stop_temp, std::int64_t step_temp, const std::string& loop_label,
                                      const std::string& continue_label, const std::string& exit_label,
                                      nb::handle for_node) {
    const TypeInfo int_type = make_type_info(Runtime::Int);
    ctx.ensure_current_block();

    // A zero step traps before any iteration.
    const std::int64_t zero = load_structural_int(ctx, 0);
    // The jump passes over the trap when the step is not zero. The check has to precede the trip
    // count, which divides by |step|.
    const std::int64_t nonzero = emit_binary(ctx, Opcode::NE, step_temp, zero, bool_type_info());
    const std::string trap_label = loop_label + "_trap";
    const std::string aftertrap_label = loop_label + "_aftertrap";
    ctx.add_conditional_jump(Opcode::JUMP_IF_TRUE, nonzero, aftertrap_label);
    ctx.start_block(trap_label);
    ctx.add_instruction(
        Instruction(Opcode::TRAP).set(Operand::error_msg_index, ctx.register_string(diag_text<Diag::range_step_zero>())));
    ctx.start_block(aftertrap_label);
    const std::int64_t one = load_structural_int(ctx, 1);
    const std::int64_t minus_one = load_structural_int(ctx, -1);

    // sign = 1 if step > 0 else -1
    const std::int64_t sign = new_local_int(ctx);
    // Zero has been ruled out above, so "not positive" means negative.
    const std::int64_t positive = emit_binary(ctx, Opcode::GT, step_temp, zero, bool_type_info());
    emit_select(ctx, positive, one, minus_one, sign);

    // n = max(0, (sign * (stop - start) + |step| - 1) // |step|)
    const std::int64_t step_abs = emit_binary(ctx, Opcode::MULT, sign, step_temp, ssa_copy_of(ctx, step_temp));
    // Example for start 10, stop 0, step -3: sign -1, |step| 3, delta -10, distance 10, numerator
    // 12, count 4, giving 10, 7, 4, 1. Adding |step| - 1 before the floor division rounds up, so a
    // partial last stride still counts.
    const std::int64_t delta = emit_binary(ctx, Opcode::SUB, stop_temp, start_temp, int_type);
    const std::int64_t distance = emit_binary(ctx, Opcode::MULT, sign, delta, int_type);
    const std::int64_t step_abs_less_one = emit_binary(ctx, Opcode::SUB, step_abs, one, int_type);
    const std::int64_t numerator = emit_binary(ctx, Opcode::ADD, distance, step_abs_less_one, int_type);
    const std::int64_t raw_count = emit_binary(ctx, Opcode::FLOOR_DIV, numerator, step_abs, int_type);
    // A range that runs the wrong way gives a negative count. For start 0, stop 10, step -3 the
    // distance is -10, the numerator -8 and the floor quotient -3, which is clamped to 0 so that
    // the body never runs.
    const std::int64_t count = new_local_int(ctx);
    const std::int64_t not_negative = emit_binary(ctx, Opcode::GE, raw_count, zero, bool_type_info());
    emit_select(ctx, not_negative, raw_count, zero, count);

    // `k` counts iterations and alone decides when the loop ends; `position` only supplies the
    // values. The test is therefore the same LT for rising and falling ranges.
    const std::int64_t k = new_local_int(ctx);
    emit_move(ctx, zero, k);
    const std::int64_t position = new_local_int(ctx);
    emit_move(ctx, start_temp, position);

    ctx.start_block(loop_label);
    const std::int64_t test = emit_binary(ctx, Opcode::LT, k, count, bool_type_info());
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, test, exit_label);

    emit_range_body_and_step(ctx, position, loop_var_temp, step_temp, loop_label, continue_label, for_node);
    // Still in the continue block opened by the helper, so `continue` advances `k` together with
    // `position`. If only one of them moved, the values and the trip count would drift apart.
    const std::int64_t next_k = emit_binary(ctx, Opcode::ADD, k, one, ssa_copy_of(ctx, k));
    emit_move(ctx, next_k, k);
    ctx.add_jump(loop_label);
    ctx.start_block(exit_label);
}

// --- list and enumerate loops ----------------------------------------------------------------

namespace {

// The list is read by the length test and by every element read: a literal
// iterated here keeps the type it was built with.
void pin_list(ControlFlowContext& ctx, std::int64_t list_temp) {
    ctx.mark_temp_prevent_retyping(list_temp);
    ctx.compile_info(list_temp).fresh_list_literal = false;
}

// The test block reads the list's current length on every iteration (as the
// host's list iterator does), so the unchecked element read always reads an
// index in range, also when the body appends to or removes from the list.
void emit_position_test(ControlFlowContext& ctx, std::int64_t list_temp, std::int64_t length, std::int64_t counter,
                        const std::string& loop_label, const std::string& exit_label) {
    // `length` is one temp, rewritten in each pass. If a list of three is cut to one element
    // during the first pass, the next test compares 1 < 1 and the loop ends; if the body appends
    // to a list of one, it compares 1 < 2 and goes on.
    ctx.start_block(loop_label);
    ctx.add_instruction(Instruction(Opcode::LEN).set(Operand::src_temp, list_temp).set(Operand::temp, length));
    ctx.temp_types.set(length, make_type_info(Runtime::Int));
    const std::int64_t test = emit_binary(ctx, Opcode::LT, counter, length, bool_type_info());
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, test, exit_label);
}

// LIST_GET_S relies on the test just before it, so this belongs at the start of the body, ahead of
// any user code that could shorten the list.
void emit_element_read(ControlFlowContext& ctx, std::int64_t list_temp, std::int64_t counter,
                       const TypeInfo& element_type, std::int64_t value_var) {
    const std::int64_t element = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::LIST_GET_S)
                            .set(Operand::list_temp, list_temp)
                            .set(Operand::index_temp, counter)
                            .set(Operand::temp, element));
    ctx.temp_types.set(element, copy_type_info_with_storage(element_type));
    emit_move(ctx, element, value_var);
}

// Closes a list or enumerate loop: steps the counter in the block `continue` jumps to, returns to
// the length test, and leaves the exit block open for the caller.
void emit_step_and_exit(ControlFlowContext& ctx, std::int64_t counter, std::int64_t one,
                        const std::string& loop_label, const std::string& continue_label,
                        const std::string& exit_label) {
    ctx.start_block(continue_label);
    const std::int64_t next = emit_binary(ctx, Opcode::ADD, counter, one, ssa_copy_of(ctx, counter));
    emit_move(ctx, next, counter);
    ctx.add_jump(loop_label);
    ctx.start_block(exit_label);
}

}  // namespace

void compile_list_for_loop(ControlFlowContext& ctx, const std::string& loop_var_name, nb::handle for_node,
                           const std::string& loop_label, const std::string& continue_label,
                           const std::string& exit_label) {
    // The iterable is evaluated once, ahead of the test block; later passes use only list_temp.
    auto [list_temp, element_type] = compile_list_iterable(node_field(for_node, KX_NAME("iter")), ctx);
    pin_list(ctx, list_temp);
    // Defined without a starting value. The body's first instructions fill it, and for an empty
    // list it stays unwritten, which does no harm because the name is retired when the loop ends.
    const std::int64_t loop_var = setup_list_loop_variable(loop_var_name, element_type, for_node, ctx);
    const std::int64_t zero = load_structural_int(ctx, 0);
    const std::int64_t one = load_structural_int(ctx, 1);
    const std::int64_t length = ctx.get_temp();
    const std::int64_t counter = new_local_int(ctx);
    emit_move(ctx, zero, counter);

    emit_position_test(ctx, list_temp, length, counter, loop_label, exit_label);
    ctx.start_block(loop_label + "_body");
    emit_element_read(ctx, list_temp, counter, element_type, loop_var);
    compile_loop_body(for_node, ctx);
    emit_step_and_exit(ctx, counter, one, loop_label, continue_label, exit_label);
}

// `iter_node` is the argument of the enumerate call, not the iterable of the `for` node. Otherwise
// this follows the list loop with a second variable added.
void compile_enumerate_for_loop(ControlFlowContext& ctx, const std::string& index_var_name,
                                const std::string& value_var_name, nb::handle iter_node, nb::handle for_node,
                                const std::string& loop_label, const std::string& continue_label,
                                const std::string& exit_label) {
    auto [list_temp, element_type] = compile_list_iterable(iter_node, ctx);
    pin_list(ctx, list_temp);
    const std::int64_t zero = load_structural_int(ctx, 0);
    const std::int64_t one = load_structural_int(ctx, 1);
    // The index variable starts from the shared zero, while the value variable has no element to
    // start from until the first read.
    const std::int64_t index_var = setup_loop_variable(index_var_name, zero, for_node, ctx);
    const std::int64_t value_var = setup_list_loop_variable(value_var_name, element_type, for_node, ctx);
    const std::int64_t length = ctx.get_temp();
    const std::int64_t counter = new_local_int(ctx);
    emit_move(ctx, zero, counter);

    emit_position_test(ctx, list_temp, length, counter, loop_label, exit_label);
    ctx.start_block(loop_label + "_body");
    // The index is copied from the hidden counter in each pass, so the body may assign to its
    // index variable without changing which element comes next.
    emit_move(ctx, counter, index_var);
    emit_element_read(ctx, list_temp, counter, element_type, value_var);
    compile_loop_body(for_node, ctx);
    emit_step_and_exit(ctx, counter, one, loop_label, continue_label, exit_label);
}

}  // namespace kx
