/*
 * Supplies the pieces the `for` lowerings are built from: resolving a callee to a host object,
 * defining loop variables, and compiling range bounds and list iterables. The three range bounds
 * share compile_bound, which is driven by a small table row for each and also reports a value
 * known at compile time. Bounds and lists given as plain names are copied into temps where the
 * loop reads them again on later passes, so rebinding the name in the body does not affect the
 * running loop.
 */
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/intake/default_validator.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>

namespace kx {

// --- callees -------------------------------------------------------------------

nb::object resolve_callee_object(nb::handle callee, const ControlFlowContext& ctx) {
    // A callee that is not a plain or dotted name, such as the result of another call, has no
    // qualified name and resolves to None.
    const std::optional<QualifiedName> name = extract_qualified_name(callee);
    if (!name) return nb::none();
    // A parameter or a name bound anywhere in the body shadows the module's
    // object of that name for the whole function, as in the host.
    if (is_local_name(name->base_name, ctx)) return nb::none();
    std::optional<nb::object> obj = try_resolve_name_to_object(name->qualified_name, ctx);
    return obj ? *obj : nb::none();
}

// --- loop variables --------------------------------------------------------------

namespace {

// A loop variable must be a name with no visible variable behind it; taking over an existing one
// is refused rather than treated as an assignment.
void refuse_shadowing(const std::string& name, nb::handle for_node, ControlFlowContext& ctx) {
    if (ctx.lookup_variable(name) != nullptr)
        raise_diag<Diag::loop_variable_shadows>({ctx, for_node}, name);
}

// Defines the name in the current scope, which is the one around the loop, and gives it Local
// storage because it is rewritten in each pass. Without start_temp no instruction is emitted and
// the lowering must write the temp before the body reads it.
std::int64_t define_loop_variable(const std::string& name, const TypeInfo& type, ControlFlowContext& ctx,
                                  std::optional<std::int64_t> start_temp) {
    const std::int64_t temp = ctx.get_temp();
    if (start_temp)
        ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, *start_temp).set(Operand::temp, temp));
    TempInfo info = copy_type_info_with_storage(type, StorageClass::Local);
    // The scope receives `info` before it is moved into temp_types; in the other order it would
    // get a moved-from value.
    ctx.current_scope().define(name, temp, info);
    ctx.temp_types.set(temp, std::move(info));
    return temp;
}

}  // namespace

std::int64_t setup_loop_variable(const std::string& loop_var_name, std::int64_t start_temp, nb::handle for_node,
                                 ControlFlowContext& ctx) {
    const TypeInfo int_type = make_type_info(Runtime::Int);
    refuse_shadowing(loop_var_name, for_node, ctx);
    return define_loop_variable(loop_var_name, int_type, ctx, start_temp);
}

std::int64_t setup_list_loop_variable(const std::string& loop_var_name, const TypeInfo& element_type,
                                      nb::handle for_node, ControlFlowContext& ctx) {
    refuse_shadowing(loop_var_name, for_node, ctx);
    return define_loop_variable(loop_var_name, element_type, ctx, std::nullopt);
}

// --- range bounds ------------------------------------------------------------------

namespace {

struct BoundRow {
    std::int64_t default_value;  // used when the argument is omitted
    bool snapshot_names;         // a plain name is copied once with MV_TMP
    Diag not_int_message;
};

// The start is read only before the loop's test block, so a plain name needs no copy. Stop and
// step can be read again in later passes and are copied: with `n = 3`, `for i in range(n): n = 0`
// still runs three times.
constexpr BoundRow kStart{0, false, Diag::range_start_not_int};
constexpr BoundRow kStop{0, true, Diag::range_stop_not_int};
constexpr BoundRow kStep{1, true, Diag::range_step_not_int};

using host::absent;

std::int64_t load_int_constant(std::int64_t value, ControlFlowContext& ctx) {
    const std::int64_t temp = ctx.get_temp();
    const std::int64_t index = ctx.register_int(value);
    ctx.add_instruction(Instruction(Opcode::LOAD_CONST).set(Operand::const_index, index).set(Operand::temp, temp));
    ctx.temp_types.set(temp, copy_type_info_with_storage(make_type_info(Runtime::Int)));
    ctx.mark_temp_prevent_retyping(temp);
    return temp;
}

// An integer literal (`7`, `-7`, `-True`) that fits 64 bits; anything else,
// a literal out of range included, is compiled as an expression.
std::optional<std::int64_t> integer_literal(nb::handle node) {
    const AstConstant c = extract_constant_from_ast(node);
    if (!c.is_constant || c.source_type != "int" || !PyLong_Check(c.value.ptr())) return std::nullopt;
    // A result of -1 is both a valid value and the error signal, so only a pending exception makes
    // it a failure. Overflow raises nothing and is reported through the flag: 9223372036854775808
    // is one too large, and is left to the expression compiler.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(c.value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// The bound temp, and the literal's value when the bound is omitted or literal.
std::pair<std::int64_t, std::optional<std::int64_t>> compile_bound(nb::handle node, const BoundRow& row,
                                                                   ControlFlowContext& ctx) {
    // An omitted or literal bound returns its value beside the temp. The step needs it, as a known
    // sign selects the simpler loop form.
    if (absent(node)) return {load_int_constant(row.default_value, ctx), row.default_value};
    if (std::optional<std::int64_t> literal = integer_literal(node)) return {load_int_constant(*literal, ctx), literal};
    const std::int64_t temp = compile_expression(node, ctx, 1).front();
    if (!is_scalar_int(ctx.temp_types.at(temp))) ctx.error(node, format_diag(row.not_int_message, {}));
    // Only a bare name needs the copy, since its temp may be the variable's own, which the body
    // can write to.
    if (!row.snapshot_names || ast::kind(node) != ast::Kind::Name) return {temp, std::nullopt};
    const std::int64_t copy = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::MV_TMP).set(Operand::src_temp, temp).set(Operand::temp, copy));
    ctx.temp_types.set(copy, copy_type_info_with_storage(ctx.temp_types.at(temp)));
    return {copy, std::nullopt};
}

}  // namespace

std::int64_t compile_range_start(nb::handle start_node, ControlFlowContext& ctx) {
    return compile_bound(start_node, kStart, ctx).first;
}

std::int64_t compile_range_stop(nb::handle stop_node, ControlFlowContext& ctx) {
    // An absent stop is an internal error and not a user mistake, as is_range_call fills the stop
    // for every call it accepts. The default in kStop is therefore not used.
    if (absent(stop_node)) host::raise_assertion_error(diag_text<Diag::range_stop_absent>());
    return compile_bound(stop_node, kStop, ctx).first;
}

RangeStep compile_range_step(nb::handle step_node, ControlFlowContext& ctx) {
    // is_constant is true exactly when constant_value is set, so the caller may dereference the
    // value after testing the flag. An omitted step counts as the constant 1.
    auto [temp, value] = compile_bound(step_node, kStep, ctx);
    return RangeStep{temp, value.has_value(), value};
}

// --- lists -----------------------------------------------------------------------------

std::pair<std::int64_t, TypeInfo> compile_list_iterable(nb::handle iter_node, ControlFlowContext& ctx) {
    std::int64_t list_temp = compile_expression(iter_node, ctx, 1).front();
    const TypeInfo list_type = ctx.temp_types.at(list_temp);
    // The empty and placeholder list types are tested before the general check so that each gets
    // its own message.
    if (is_empty_list_signalling_value(list_type))
        raise_diag<Diag::for_over_empty_list>({ctx, iter_node});
    if (is_placeholder_list_type(list_type))
        raise_placeholder_list_type_error(list_type, diag_text<Diag::subject_list_iteration>(),
                                          ErrorPlace{iter_node, ctx.func_name, ctx.source_lines, ctx.filename});
    if (!is_list(list_type))
        raise_diag<Diag::for_over_non_list>({ctx, iter_node}, format_type_info(list_type));
    // Copies the temp of a named list, so that `xs = other` in the body does not switch the loop
    // to another list.
    if (ast::kind(iter_node) == ast::Kind::Name) {
        const std::int64_t copy = ctx.get_temp();
        ctx.add_instruction(Instruction(Opcode::MV_TMP).set(Operand::src_temp, list_temp).set(Operand::temp, copy));
        ctx.temp_types.set(copy, copy_type_info_with_storage(list_type));
        list_temp = copy;
    }
    // The element type is the list type with one level taken off: level 2, a list of lists, yields
    // elements of level 1, and level 1 yields level 0, a single value.
    TypeInfo element = make_type_info(list_type.runtime, list_type.instance_type, list_type.list_level - 1,
                                      list_type.can_be_none, list_type.ndarray_dtype, list_type.ndarray_rank);
    // Constness carries over to elements that are themselves lists or ndarrays, since writing into
    // them would change the contents of the constant list. Other elements are left without the
    // flag.
    if (list_type.const_flag() && (element.list_level >= 1 || element.instance_type == kNDArrayName))
        element.is_const = true;
    return {list_temp, std::move(element)};
}

}  // namespace kx
