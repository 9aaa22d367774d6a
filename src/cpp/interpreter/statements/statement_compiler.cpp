/*
 * Turns Python statements into instructions in the blocks of the shared ControlFlowContext.
 * compile_statements walks a body and compile_statement opens a block, records the statement and
 * picks its handler from a table; the compound handlers come back to compile_statements for their
 * bodies. A plain or annotated assignment compiles its value first, then analyzes the target, then
 * passes both to finalize_assignment, which converts the value and emits the store. An augmented
 * assignment analyzes and reads its target first. The handlers share the context's temp types and
 * its set of pending world results, so a temp's type has to be recorded before a later step asks
 * for it.
 */
#include "interpreter/statements/statement_compiler.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/statements/assignment_compiler.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/context/statement_frame.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/statements/assert_helpers.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/statements/if_statement.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kx {

// ---------------------------------------------------------------------------
// World-aware right-hand sides.

ResultTemps compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                    std::optional<std::size_t> expected_count) {
    // Only a right-hand side that is itself an attribute call raises the flag: `r = w.step(x)`
    // does, while `r = step(x)` and `r = w.step(x) + 1` leave it false.
    ctx.world_call_allowed = ast::kind(value_node) == ast::Kind::Call &&
                             ast::kind(ast::field(value_node, KX_NAME("func"))) == ast::Kind::Attribute;
    // Clears the flag on every way out, a thrown refusal included. return_unpack_notes swallows
    // refusals and compilation goes on to build a message, so a flag left set would leak into
    // later expressions. It resets to false and does not restore an earlier value.
    struct Close {
        ControlFlowContext& ctx;
        ~Close() { ctx.world_call_allowed = false; }
    } close{ctx};
    return compile_expression(value_node, ctx, expected_count);
}

// ---------------------------------------------------------------------------
// Finalizing an assignment: fit the value to the target and emit the store.

namespace {

// A field the record's kind requires; a record built without it (from the
// host) is refused instead of being read.
template <class T>
const T& need(const std::optional<T>& value, const AssignmentTargetInfo& target, const char* field) {
    // The refusal names the target's kind and the absent field and carries no source position,
    // because it reports a malformed record and not a mistake in the compiled function.
    if (!value)
        raise_diag<Diag::assignment_target_missing>({}, target_kind_name(target.kind), field);
    return *value;
}

// The class questions of a field write; `use` completes the refusal when
// there is no registry at all: "dataclass_registry is required for <use>".
ClassQuestions field_questions(const ControlFlowContext& ctx, const char* use) {
    const ClassQuestions classes(ctx);
    if (!classes.has_registry()) raise_diag<Diag::class_registry_required>({}, use);
    return classes;
}

// Writes a field in three stages: the record is checked for completeness, then the const and Final
// rules are applied, and only then is the value converted and stored. Nothing is emitted for a
// write that the rules refuse.
void store_field(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const ClassQuestions facts = field_questions(ctx, "field assignments");
    const TempId obj = need(target.obj_temp, target, "obj_temp");
    const std::string& field = need(target.field_name, target, "field_name");
    const std::string& cls = need(target.obj_class, target, "obj_class");
    // A const object is never written, not even by its own hand-written
    // initialiser: const objects are built only by the generated constructor.
    if (is_temp_const(ctx.temp_types.find(obj), ctx.dataclass_registry_obj))
        raise_diag<Diag::const_object_field_assigned>({ctx, stmt}, field);
    // The receiver of a hand-written __init__ is still being built: its Final
    // fields are initialised there.
    const bool construction = ctx.da_marks.has_value() && ctx.da_self_temp == obj;
    // The exemption depends on the receiver's temp, not on being inside `__init__` alone: there
    // `self.n = 1` may set a Final `n`, but `other.n = 1` on a second object of the same class is
    // refused.
    if (facts.field_is_final(cls, field) && !construction)
        raise_diag<Diag::final_field_rebound>({ctx, stmt}, field, cls);
    const TypeInfo field_type = facts.field_type(cls, field);
    const std::int64_t field_index = facts.field_index(cls, field);
    // A conversion may emit instructions of its own and give back another temp, so it runs before
    // the STORE_FIELD is added, and the store takes `stored` and not `value_temp`.
    const TempId stored = handle_typemismatch_if_needed(value_temp, field_type, ctx, stmt, "field '" + field + "'");
    ctx.add_instruction(Instruction(Opcode::STORE_FIELD)
                            .set(Operand::obj_temp, obj)
                            .set(Operand::field_index, field_index)
                            .set(Operand::temp, stored));
}

// Handles new and existing variables alike, since by now both have a temp with a recorded type. A
// world result takes a separate path that never converts; any other value is fitted to the
// variable's type and moved.
void store_variable(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const TempId var = need(target.target_temp, target, "target_temp");
    const std::string& name = need(target.var_name, target, "var_name");
    // Tested by name and only for an existing variable: parameters are read-only, so `n = n + 1`
    // on a parameter `n` is refused before the value is converted.
    if (target.kind == TargetKind::ExistingVar && ctx.param_temp(name))
        raise_diag<Diag::parameter_assigned>({ctx, stmt}, name);
    const TypeInfo var_type = ctx.temp_types.at(var);
    // A pending world result may only initialise a new variable.
    if (ctx.world_result_temps.count(value_temp)) {
        if (target.kind == TargetKind::ExistingVar)
            raise_diag<Diag::world_result_to_existing_variable>({ctx, stmt}, name);
        // The result is not readable before sync_worlds(), so it cannot be
        // converted: it must fit the variable's type as it is. An
        // incompatible one is a type mismatch like any other value.
        const std::string context = "variable '" + name + "'";
        // Getting back a temp other than `value_temp` means that the value fits only after a
        // conversion, which would have to read it too early.
        if (check_value_fit(value_temp, var_type, ctx, stmt, context) != value_temp)
            raise_diag<Diag::world_result_not_convertible>({ctx, stmt}, format_type_info(ctx.temp_types.at(value_temp)),
                                                           format_type_info(var_type), context);
        // The pending mark is dropped once the result is handed over to the variable, so
        // `value_temp` no longer counts as a world result in the checks of later statements.
        ctx.world_result_temps.erase(value_temp);
        ctx.add_instruction(
            Instruction(Opcode::MOVE_WORLD_RESULT).set(Operand::src_temp, value_temp).set(Operand::temp, var));
        return;
    }
    const TempId stored = handle_typemismatch_if_needed(value_temp, var_type, ctx, stmt, "variable '" + name + "'");
    // When the value already sits in the variable's own temp, a MOVE would copy it onto itself, so
    // none is emitted.
    if (stored != var)
        ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, stored).set(Operand::temp, var));
}

// The presence of `ndarray_temp` decides between the two containers. An array takes a list of
// indices, one instruction for all dimensions, whereas a list takes a single index temp.
void store_element(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const TypeInfo& element_type = need(target.element_type, target, "element_type");
    if (target.ndarray_temp) {
        const TempId stored = handle_typemismatch_if_needed(value_temp, element_type, ctx, stmt, "ndarray element");
        // A record without index temps gives an empty index list here and is not refused, unlike
        // one without its array, element type or list temps.
        ctx.add_instruction(Instruction(Opcode::ARRAY_SET)
                                .set(Operand::array_temp, need(target.ndarray_temp, target, "ndarray_temp"))
                                .set(Operand::index_temps, target.index_temps.value_or(std::vector<std::int64_t>{}))
                                .set(Operand::value_temp, stored));
        return;
    }
    const TempId stored = handle_typemismatch_if_needed(value_temp, element_type, ctx, stmt, "list element");
    ctx.add_instruction(Instruction(Opcode::LIST_SET)
                            .set(Operand::list_temp, need(target.list_temp, target, "list_temp"))
                            .set(Operand::index_temp, need(target.index_temp, target, "index_temp"))
                            .set(Operand::value_temp, stored));
}

}  // namespace

// The common end of plain, annotated and numeric augmented assignments. The target must already be
// analyzed and the value's type recorded; conversion to the target's type happens in the store
// chosen here, so callers pass the value unconverted.
void finalize_assignment(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx,
                         nb::handle stmt_node) {
    const bool element_or_field = target.kind == TargetKind::Attribute || target.kind == TargetKind::Subscript ||
                                  target.kind == TargetKind::UserSubscript;
    // Checked ahead of the dispatch so that the field, list, array and user container stores need
    // not consider pending results; only store_variable has a path for them.
    if (element_or_field && ctx.world_result_temps.count(value_temp))
        raise_diag<Diag::world_result_stored>({ctx, stmt_node});
    switch (target.kind) {
        case TargetKind::Attribute: return store_field(target, value_temp, ctx, stmt_node);
        case TargetKind::NewVar:
        case TargetKind::ExistingVar: return store_variable(target, value_temp, ctx, stmt_node);
        case TargetKind::UserSubscript: return compile_user_container_write(target, value_temp, ctx, stmt_node);
        case TargetKind::Subscript: return store_element(target, value_temp, ctx, stmt_node);
    }
}

// ---------------------------------------------------------------------------
// The statements.

namespace {

std::size_t py_len(nb::handle seq) { return nb::len(seq); }

// Evaluates the whole right-hand side before it looks at a target, as Python does, and asks it for
// exactly as many values as there are targets: one for `x = v`, two for `x, y = f()`.
void compile_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object targets = ast::field(stmt, KX_NAME("targets"));
    // A chained assignment such as `a = b = v` arrives as one statement with two targets.
    if (py_len(targets) != 1) raise_diag<Diag::multiple_assignment_targets>({ctx, stmt});
    nb::object target = targets[0];
    std::vector<nb::object> target_list;
    if (ast::kind(target) == ast::Kind::Tuple) {
        for (nb::handle element : ast::field(target, KX_NAME("elts"))) {
            if (ast::kind(element) == ast::Kind::Tuple)
                raise_diag<Diag::nested_tuple_unpacking>({ctx, stmt});
            target_list.push_back(nb::borrow(element));
        }
        // `() = f()` would unpack a call's result into nothing; CPython raises
        // for any value there, so it has no meaning to compile.
        if (target_list.empty())
            raise_diag<Diag::empty_tuple_target>({ctx, stmt});
    } else {
        target_list.push_back(target);
    }
    const ResultTemps values = compile_world_aware_rhs(ast::field(stmt, KX_NAME("value")), ctx, target_list.size());
    // Each target is analyzed only after the store to the one before it. In `i, xs[i] = f()` the
    // new `i` is therefore stored first and then used as the index, which is Python's order;
    // analyzing all the targets up front would change that.
    for (std::size_t i = 0; i < target_list.size(); ++i) {
        const AssignmentTargetInfo info = analyze_assignment_target(target_list[i], nb::none(), values[i], ctx, stmt);
        finalize_assignment(info, values[i], ctx, stmt);
    }
}

// Accepts only a plain name with a value. The value is compiled before the annotation is handed to
// the target analysis, and the conversion to the declared type is left to finalize_assignment.
void compile_ann_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object target = ast::field(stmt, KX_NAME("target"));
    const ast::Kind kind = ast::kind(target);
    if (kind == ast::Kind::Tuple)
        raise_diag<Diag::annotated_tuple_unpacking>({ctx, stmt});
    if (kind != ast::Kind::Name)
        raise_diag<Diag::annotated_field_assignment>({ctx, stmt});
    nb::object value = ast::field(stmt, KX_NAME("value"));
    // A bare declaration such as `x: int` has no value to put in a temp, so it is refused and does
    // not declare an empty variable.
    if (value.is_none())
        raise_diag<Diag::annotated_without_value>({ctx, stmt}, ast::str_field(target, KX_NAME("id")));
    const TempId value_temp = compile_world_aware_rhs(value, ctx, 1).front();
    const AssignmentTargetInfo info = analyze_assignment_target(target, ast::field(stmt, KX_NAME("annotation")), value_temp, ctx, stmt);
    finalize_assignment(info, value_temp, ctx, stmt);
}

// Read the target's current value into a temp (a variable's own temp costs
// nothing).
TempId read_target_value(const AssignmentTargetInfo& target, ControlFlowContext& ctx, nb::handle stmt) {
    switch (target.kind) {
        case TargetKind::ExistingVar: return need(target.target_temp, target, "target_temp");
        case TargetKind::Attribute: {
            const ClassQuestions facts = field_questions(ctx, "augmented field assignments");
            const std::string& cls = need(target.obj_class, target, "obj_class");
            const std::string& field = need(target.field_name, target, "field_name");
            const TypeInfo field_type = facts.field_type(cls, field);
            const std::int64_t field_index = facts.field_index(cls, field);
            const TempId left = ctx.get_temp();
            ctx.add_instruction(Instruction(Opcode::LOAD_FIELD)
                                    .set(Operand::obj_temp, need(target.obj_temp, target, "obj_temp"))
                                    .set(Operand::field_index, field_index)
                                    .set(Operand::temp, left));
            // The loaded temp needs a type before it is used: compile_aug_assign looks it up to
            // choose between the list operations and the numeric ones.
            ctx.temp_types.set(left, copy_type_info_with_storage(field_type));
            return left;
        }
        case TargetKind::UserSubscript: return compile_user_container_read(target, ctx, stmt);
        case TargetKind::Subscript: {
            const TempId left = ctx.get_temp();
            if (target.ndarray_temp) {
                ctx.add_instruction(Instruction(Opcode::ARRAY_GET)
                                        .set(Operand::array_temp, need(target.ndarray_temp, target, "ndarray_temp"))
                                        .set(Operand::index_temps,
                                             target.index_temps.value_or(std::vector<std::int64_t>{}))
                                        .set(Operand::temp, left));
            } else {
                ctx.add_instruction(Instruction(Opcode::LIST_GET)
                                        .set(Operand::list_temp, need(target.list_temp, target, "list_temp"))
                                        .set(Operand::index_temp, need(target.index_temp, target, "index_temp"))
                                        .set(Operand::temp, left));
            }
            ctx.temp_types.set(left, copy_type_info_with_storage(need(target.element_type, target, "element_type")));
            return left;
        }
        // A name with no variable yet has no current value to read, so it leaves the switch and
        // reaches the refusal below.
        case TargetKind::NewVar: break;
    }
    raise_diag<Diag::augassign_unsupported_target>({ctx, stmt});
}

// `target op= value` in CPython's order: the target's object and index, then
// the read of its current value, then the value, the operation and the store.
void compile_aug_assign(nb::handle stmt, ControlFlowContext& ctx) {
    // The value temp is -1 because no value exists yet. The record keeps the temps of the object
    // and index, and both the read and the store use them, so in `xs[f()] += 1` the call to `f` is
    // compiled once.
    const AssignmentTargetInfo target =
        analyze_assignment_target(ast::field(stmt, KX_NAME("target")), nb::none(), -1, ctx, stmt, false, true);
    ctx.ensure_current_block();
    const TempId left = read_target_value(target, ctx, stmt);
    const TempId value = compile_expression(ast::field(stmt, KX_NAME("value")), ctx, 1).front();
    nb::object op = ast::field(stmt, KX_NAME("op"));
    const TempInfo* left_found = ctx.temp_types.find(left);
    // Lists are changed in place through `left`, as Python's `+=` and `*=` do, so other references
    // to the same list see the change. No new list is made, and finalize_assignment is not called.
    if (left_found && is_list(*left_found)) {
        const TypeInfo left_type = *left_found;
        const std::string op_name = ast::class_name(op);
        // Comes before the operator is examined, so a const list is refused as const even with an
        // operator that lists do not support.
        if (is_temp_const(left_found, ctx.dataclass_registry_obj))
            raise_diag<Diag::augassign_const_list>({ctx, stmt}, op_name);
        const ast::Kind op_kind = ast::kind(op);
        if (op_kind == ast::Kind::Add) {
            // The right side has to fit the type of the whole list, not of one element.
            const TempId other = handle_typemismatch_if_needed(value, left_type, ctx, stmt, "list += argument");
            ctx.add_instruction(
                Instruction(Opcode::LIST_EXTEND).set(Operand::list_temp, left).set(Operand::other_temp, other));
        } else if (op_kind == ast::Kind::Mult) {
            const TempInfo* count_type = ctx.temp_types.find(value);
            // A bool is let through as a count, as in Python, and the conversion below makes it an
            // Int: `xs *= True` repeats once. Floats and lists are refused here, with their type
            // in the message.
            if (!count_type || !is_scalar_int_or_bool(*count_type))
                raise_diag<Diag::list_repeat_count_not_int>(
                    {ctx, stmt}, count_type ? format_type_info(*count_type) : std::string("unknown"));
            const TempId count =
                handle_typemismatch_if_needed(value, make_type_info(Runtime::Int), ctx, stmt, "list *= count");
            ctx.add_instruction(Instruction(Opcode::LIST_REPEAT_INPLACE)
                                    .set(Operand::list_temp, left)
                                    .set(Operand::count_temp, count));
        } else {
            raise_diag<Diag::list_augassign_unsupported>({ctx, stmt}, op_name);
        }
        // CPython stores the (same) list back through __setitem__.
        if (target.kind == TargetKind::UserSubscript) compile_user_container_write(target, left, ctx, stmt);
        return;
    }
    // Every operand that is not a list goes this way. The result is a value of its own, so it
    // still has to be stored, with the target's conversion and its Final and const rules applied.
    const TempId result = emit_numeric_binop(op, stmt, left, value, ctx);
    finalize_assignment(target, result, ctx, stmt);
}

namespace {

// `count` names for the values of `value` that the function does not use
// (as a parameter, a variable or a name in `value`): a, b, c, ... then v1, v2, ...
std::string unpack_names(std::size_t count, nb::handle value, const ControlFlowContext& ctx) {
    // Names inside `value` are excluded as well, so that the suggested unpacking does not rebind
    // something that the expression itself reads.
    const std::vector<std::string> in_value = ast::name_ids(value);
    auto is_free = [&](const std::string& name) {
        return !ctx.param_temp(name) && ctx.lookup_variable(name) == nullptr &&
               std::find(in_value.begin(), in_value.end(), name) == in_value.end();
    };
    std::string names;
    std::size_t found = 0;
    for (std::size_t k = 0; found < count; ++k) {
        // The index 25 gives `z`, 26 gives `v1` and 27 gives `v2`. With `a` already taken and two
        // names wanted, the loop skips `a` and picks `b` and `c`.
        const std::string name = k < 26 ? std::string(1, static_cast<char>('a' + k)) : "v" + std::to_string(k - 25);
        if (!is_free(name)) continue;
        names = found == 0 ? name : diag_text<Diag::note_return_names_listed>(names, name);
        ++found;
    }
    return names;
}

// The note on `return pair(xs)` where the signature expects the values that
// `pair(xs)` gives: unpack them into variables and return those. Told by
// compiling the value as the right-hand side of that unpacking (the refusal
// follows at once, so what it emits is never used); a value that does not
// compile, or gives another number of values, gets no note.
std::vector<std::string> return_unpack_notes(nb::handle value, std::size_t expected, ControlFlowContext& ctx) {
    return host::or_empty_on_refusal([&]() -> std::vector<std::string> {
        // No expected count is passed, so that the expression reports how many values it really
        // gives, and that number can be compared here.
        if (compile_world_aware_rhs(value, ctx, std::nullopt).size() != expected) return {};
        return {diag_text<Diag::note_return_unpack_values>(ast::unparse(value), std::to_string(expected),
                                                           unpack_names(expected, value, ctx))};
    });
}

}  // namespace

// Compares the number of returned expressions with the signature before compiling any of them for
// the return, then converts each to its declared output type. A single RETURN carries all the
// temps in signature order.
void compile_return(nb::handle stmt, ControlFlowContext& ctx) {
    const std::vector<TypeInfo>& outputs = ctx.sig_outputs;
    nb::object value = ast::field(stmt, KX_NAME("value"));
    if (outputs.empty()) {
        // A function without outputs may say `return` or `return None`; both give a RETURN with no
        // temps. Any other value is refused, even another constant.
        const bool none_constant = !value.is_none() && ast::kind(value) == ast::Kind::Constant &&
                                   ast::field(value, KX_NAME("value")).is_none();
        if (!value.is_none() && !none_constant)
            raise_diag<Diag::return_value_from_void>({ctx, stmt});
        ctx.add_instruction(Instruction(Opcode::RETURN).set(Operand::temps, std::vector<std::int64_t>{}));
        return;
    }
    if (value.is_none()) {
        std::string types;
        for (const TypeInfo& t : outputs) types += (types.empty() ? "" : ", ") + format_type_info(t);
        raise_diag<Diag::return_without_value>({ctx, stmt}, std::to_string(outputs.size()), types);
    }
    std::vector<nb::object> nodes;
    // A tuple is taken apart into one node per output, so `return a, b` has two. `return ()` has
    // none and fails the count check below, since at least one output is declared at this point.
    if (ast::kind(value) == ast::Kind::Tuple) {
        for (nb::handle e : ast::field(value, KX_NAME("elts"))) nodes.push_back(nb::borrow(e));
    } else {
        nodes.push_back(value);
    }
    if (nodes.size() != outputs.size()) {
        std::vector<std::string> notes;
        // The note is tried only for one expression standing where several values are expected,
        // the one case in which unpacking could help.
        if (nodes.size() == 1 && outputs.size() > 1) notes = return_unpack_notes(value, outputs.size(), ctx);
        raise_diag<Diag::return_value_count>(DiagSite(ctx, stmt).with_notes(notes), std::to_string(nodes.size()),
                                             std::to_string(outputs.size()));
    }
    std::vector<std::int64_t> temps;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Each expression must give exactly one value, and it is compiled without the world call
        // permission that right-hand sides get.
        const TempId temp = compile_expression(nodes[i], ctx, 1).front();
        temps.push_back(handle_typemismatch_if_needed(temp, outputs[i], ctx, nodes[i], "return value"));
    }
    ctx.add_instruction(Instruction(Opcode::RETURN).set(Operand::temps, std::move(temps)));
}

void compile_assert(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object test = ast::field(stmt, KX_NAME("test"));
    const TempId value = compile_expression(test, ctx, 1).front();
    const TempId condition = ensure_condition_is_bool(value, ctx, test);
    // The message is fixed at compile time: it is registered as a string object, and the
    // instruction carries only its index.
    const std::int64_t index = ctx.register_string_object(extract_assert_message(stmt, ctx));
    ctx.add_instruction(
        Instruction(Opcode::ASSERT).set(Operand::condition_temp, condition).set(Operand::error_msg_index, index));
}

void compile_expression_statement(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object value = ast::field(stmt, KX_NAME("value"));
    // A docstring or other bare string has no effect, so it emits nothing. Other expressions are
    // compiled for their effects and their result temps are dropped.
    if (ast::kind(value) == ast::Kind::Constant && PyUnicode_Check(ast::field(value, KX_NAME("value")).ptr())) return;
    compile_world_aware_rhs(value, ctx);
}

// Emits nothing, but needs its row in the table: a kind without one is refused as unsupported.
void compile_pass(nb::handle, ControlFlowContext&) {}

// One row per statement kind. `nests`: a compound statement, compiled under
// the nesting guard.
struct StatementRow {
    ast::Kind kind;
    StatementNodeCompiler compile;
    bool nests;
};

// The first row of a matching kind wins, so each kind should appear once. A new statement whose
// handler compiles a nested body needs `nests` set, because the depth guard is taken only for
// those rows.
constexpr StatementRow kStatementTable[] = {
    {ast::Kind::Assign, compile_assign, false},
    {ast::Kind::AnnAssign, compile_ann_assign, false},
    {ast::Kind::AugAssign, compile_aug_assign, false},
    {ast::Kind::Pass, compile_pass, false},
    {ast::Kind::Expr, compile_expression_statement, false},
    {ast::Kind::Return, compile_return, false},
    {ast::Kind::Assert, compile_assert, false},
    {ast::Kind::If, compile_if_statement, true},
    {ast::Kind::While, compile_while_loop, true},
    {ast::Kind::For, compile_for_loop, true},
    {ast::Kind::Break, compile_break, false},
    {ast::Kind::Continue, compile_continue, false},
};

}  // namespace

// Supplies the guard with the refusal to raise, placed at the statement that goes too deep, so
// that deep nesting ends in a diagnostic.
host::NestingGuard statement_nesting_guard(nb::handle node, ControlFlowContext& ctx) {
    return host::NestingGuard([&] { raise_diag<Diag::statements_nested_too_deeply>({ctx, node}); });
}

void compile_statement(nb::handle stmt, ControlFlowContext& ctx) {
    ctx.ensure_current_block();
    if (!ctx.current_block) host::raise_assertion_error(diag_text<Diag::no_block_for_statement>());
    // Recorded before anything of the statement is emitted, so the instruction count is the
    // position of its first instruction: with five instructions already in the block, the mark
    // holds 5. Marks are kept only while `da_marks` is set.
    if (ctx.da_marks)
        ctx.da_marks->push_back(
            DaMark{nb::borrow(stmt), ctx.current_block->label, ctx.current_block->instructions.size()});
    // Named so that it lives until the handler has finished; an unnamed temporary would be
    // destroyed at once.
    const StatementFrame frame(ctx, stmt);
    const ast::Kind kind = ast::kind(stmt);
    for (const StatementRow& row : kStatementTable) {
        if (row.kind != kind) continue;
        if (!row.nests) return row.compile(stmt, ctx);
        // Held across the handler call, so the bodies compiled inside it count as one level
        // deeper.
        const host::NestingGuard depth = statement_nesting_guard(stmt, ctx);
        return row.compile(stmt, ctx);
    }
    raise_diag<Diag::unsupported_statement>({ctx, stmt}, ast::class_name(stmt));
}

// Compiles in source order and stops at the first exception. A refusal from a nested body passes
// through this handler once per enclosing statement list, innermost first.
void compile_statements(nb::handle stmts, ControlFlowContext& ctx) {
    for (nb::handle stmt : stmts) {
        try {
            compile_statement(stmt, ctx);
        } catch (nb::python_error& e) {
            // Only the compiler's own refusals get the location note; any other Python exception
            // goes on unchanged. The bare `throw` passes on the same exception object, so the note
            // stays with it.
            if (host::is_own_refusal(e))
                attach_location_note(e.value(), ctx.func_name, ctx.source_lines, stmt, ctx.filename);
            throw;
        }
    }
}

}  // namespace kx
