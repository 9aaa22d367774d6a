// Binary operator expressions: scalar arithmetic with Float widening, and the
// list operators `xs + ys` and `xs * n` / `n * xs`.
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <array>
#include <cctype>
#include <string>

namespace kx {

namespace {

// Operator node kind -> (opcode, result rule), tested in this order. The
// remaining operator kinds (MatMult, shifts, bitwise) have no row.
constexpr std::array<BinopDescriptor, 7> kBinopDescriptor{{
    {ast::Kind::Add, Opcode::ADD, ResultRule::FloatIfAny},
    {ast::Kind::Sub, Opcode::SUB, ResultRule::FloatIfAny},
    {ast::Kind::Mult, Opcode::MULT, ResultRule::FloatIfAny},
    {ast::Kind::Div, Opcode::DIV, ResultRule::AlwaysFloat},
    {ast::Kind::FloorDiv, Opcode::FLOOR_DIV, ResultRule::FloatIfAny},
    {ast::Kind::Mod, Opcode::MOD, ResultRule::FloatIfAny},
    {ast::Kind::Pow, Opcode::POW, ResultRule::FloatIfAny},
}};

// Turns a missing table row into a reported error, so callers always receive a usable row. The
// dereference at the end relies on ctx.error leaving by exception and not returning.
const BinopDescriptor& resolve_binop_descriptor(nb::handle op_node, nb::handle error_node,
                                                ControlFlowContext& ctx) {
    const BinopDescriptor* row = find_binop_descriptor(op_node);
    if (row == nullptr) ctx.error(error_node, unsupported_binop_message(op_node));
    return *row;
}

std::string lower(std::string s) {
    // std::tolower is defined only for unsigned char values and EOF, so a char that may be
    // negative is converted first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An integer literal under any number of unary signs (`-1`, `-(+1)`, `- -1`)
// whose value is negative: the exponent whose power of an Int base CPython
// computes as a Float.
bool is_negative_int_literal(nb::handle node) {
    // exponent_node hands over an empty object for nodes that carry no exponent; that counts as
    // not negative.
    if (!node.is_valid()) return false;
    nb::object value_node = nb::borrow(node);
    // Only the parity of the minus signs matters. For `-(+1)` the minus sets this to true, the
    // plus leaves it, and 1 > 0 then gives true; for `- -1` it flips twice, and 1 < 0 gives false.
    bool negated = false;
    while (ast::kind(value_node) == ast::Kind::UnaryOp) {
        const ast::Kind sign = ast::kind(ast::field(value_node, KX_NAME("op")));
        // `not` and `~` are unary operators too, but they are not signs, so `~1` is not treated as
        // a negative literal.
        if (sign != ast::Kind::USub && sign != ast::Kind::UAdd) return false;
        if (sign == ast::Kind::USub) negated = !negated;
        value_node = ast::field(value_node, KX_NAME("operand"));
    }
    if (ast::kind(value_node) != ast::Kind::Constant) return false;
    nb::object value = ast::field(value_node, KX_NAME("value"));
    if (!PyLong_Check(value.ptr())) return false;  // bool is an int subclass: -True is -1
    // The comparison is done on host integers, so a literal too large for 64 bits needs no
    // narrowing. Under an odd number of minus signs the inner value must be positive for the whole
    // to be negative; zero fails both tests, so `-0` is not negative.
    return PyObject_RichCompareBool(value.ptr(), nb::int_(0).ptr(), negated ? Py_GT : Py_LT) == 1;
}

// The exponent node of a power: the right operand of a BinOp, the value of an
// augmented assignment.
nb::object exponent_node(nb::handle error_node) {
    // The node used for error positions is also where the exponent is found, so callers of
    // emit_numeric_binop must pass the BinOp or AugAssign itself for the negative power check to
    // work.
    switch (ast::kind(error_node)) {
        case ast::Kind::BinOp: return ast::field(error_node, KX_NAME("right"));
        case ast::Kind::AugAssign: return ast::field(error_node, KX_NAME("value"));
        default: return nb::object();
    }
}

}  // namespace

const char* result_rule_name(ResultRule rule) {
    return rule == ResultRule::AlwaysFloat ? "always_float" : "float_if_any";
}

// The span views a constant array of static storage, so row pointers taken from it stay valid for
// the whole run.
std::span<const BinopDescriptor> binop_descriptor_table() { return kBinopDescriptor; }

const BinopDescriptor* find_binop_descriptor(nb::handle op_node) {
    const ast::Kind k = ast::kind(op_node);
    for (const auto& row : binop_descriptor_table()) {
        if (row.kind == k) return &row;
    }
    return nullptr;
}

// The kind is spelled as the host's node class name, so `a @ b` is reported as MatMult.
std::string unsupported_binop_message(nb::handle op_node) {
    return diag_text<Diag::unsupported_binary_operation>(
        nb::cast<std::string>(op_node.type().attr(KX_NAME("__name__"))));
}

ResultTemps compile_binop(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    nb::object left_node = ast::field(node, KX_NAME("left"));
    nb::object right_node = ast::field(node, KX_NAME("right"));
    nb::object op_node = ast::field(node, KX_NAME("op"));
    // Both operands first, in source order: an error inside the right operand
    // wins over a count error of the left one.
    const auto left_temps = compiler.compile(left_node);
    const auto right_temps = compiler.compile(right_node);
    const std::int64_t left = require_single_value(left_temps, "Binary operation left operand", left_node, ctx);
    const std::int64_t right =
        require_single_value(right_temps, "Binary operation right operand", right_node, ctx);

    const TempInfo* left_type = ctx.temp_types.find(left);
    const TempInfo* right_type = ctx.temp_types.find(right);
    const ast::Kind op = ast::kind(op_node);
    // Only the left operand selects concatenation. With a list only on the right, as in `1 + xs`,
    // control falls through to the scalar path, which rejects the operand types.
    if (op == ast::Kind::Add && left_type && is_list(*left_type)) {
        // left_type points into the temp type map, which fitting and emission can extend, so the
        // helper gets a local copy that outlives such changes.
        const TypeInfo lt = *left_type;
        return {emit_list_concat(left, right, lt, node, ctx)};
    }
    if (op == ast::Kind::Mult) {
        // The left side is tested first, so `xs * ys` takes ys as the count and is refused by the
        // count check in emit_list_repeat.
        if (left_type && is_list(*left_type)) {
            const TypeInfo lt = *left_type;
            return {emit_list_repeat(left, right, lt, node, ctx)};
        }
        if (right_type && is_list(*right_type)) {
            const TypeInfo rt = *right_type;
            // Both operands are already compiled in source order; swapping them here changes only
            // their roles in the instruction, not the order of evaluation.
            return {emit_list_repeat(right, left, rt, node, ctx)};
        }
    }
    return {emit_numeric_binop(op_node, node, left, right, ctx)};
}

std::int64_t emit_numeric_binop(nb::handle op_node, nb::handle error_node, std::int64_t left_temp,
                                std::int64_t right_temp, ControlFlowContext& ctx) {
    // The operator is resolved before the operand types are looked at, so an unsupported operator
    // is reported even when the operands are unsuitable as well.
    const BinopDescriptor& desc = resolve_binop_descriptor(op_node, error_node, ctx);
    const TempInfo* lt = ctx.temp_types.find(left_temp);
    const TempInfo* rt = ctx.temp_types.find(right_temp);
    if (lt == nullptr || rt == nullptr) {
        ctx.error(error_node, diag_text<Diag::cannot_determine_types_operation>(lower(opcode_name(desc.opcode))));
    }
    if (!is_scalar_numeric(*lt) || !is_scalar_numeric(*rt)) {
        ctx.error(error_node, diag_text<Diag::binary_operation_requires_scalar_int>(format_type_info(*lt),
                                                                                    format_type_info(*rt)));
    }
    // Read before any fitting: fitting may add entries to the type map.
    const bool left_float = is_scalar_float(*lt);
    const bool right_float = is_scalar_float(*rt);
    // With Int operands, `7 / 2` is Float by its rule and both sides are converted, while `7 // 2`
    // stays Int. `7 // 2.0` is Float because of its right side, and only the left is converted.
    const bool float_result = desc.rule == ResultRule::AlwaysFloat || left_float || right_float;
    // An Int (or Bool) result: Bool and Int share Int storage and CPython gives
    // an int for every such operation, so the result is Int, never Bool.
    if (desc.opcode == Opcode::POW && !float_result && is_negative_int_literal(exponent_node(error_node))) {
        ctx.error(error_node, diag_text<Diag::int_negative_literal_power>());
    }
    if (float_result) {
        const TypeInfo float_type = make_type_info(Runtime::Float);
        if (!left_float) left_temp = handle_typemismatch_if_needed(left_temp, float_type, ctx, error_node);
        if (!right_float) right_temp = handle_typemismatch_if_needed(right_temp, float_type, ctx, error_node);
    }
    const std::int64_t result = ctx.get_temp();
    ctx.add_instruction(Instruction(desc.opcode)
                            .set(Operand::left_temp, left_temp)
                            .set(Operand::right_temp, right_temp)
                            .set(Operand::temp, result));
    // An enclosing expression looks up this temp's type, so it must be recorded before the temp is
    // returned.
    ctx.temp_types.set(result, make_type_info(float_result ? Runtime::Float : Runtime::Int));
    return result;
}

// The result takes the left operand's list type, and the right operand is fitted to it when the
// two differ by more than constness. left_type must not refer into the temp type map, because
// fitting may change that map while the reference is still needed.
std::int64_t emit_list_concat(std::int64_t left_temp, std::int64_t right_temp, const TypeInfo& left_type,
                              nb::handle node, ControlFlowContext& ctx) {
    const TempInfo* rt = ctx.temp_types.find(right_temp);
    if (rt == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_types_list_concat>());
    const TypeInfo right_type = *rt;
    if (!is_list(right_type)) {
        ctx.error(node, diag_text<Diag::list_requires_two_list_operands>(format_type_info(left_type),
                                                                         format_type_info(right_type)));
    }
    if (!types_match_ignoring_const(right_type, left_type)) {
        TypeInfo target = left_type;
        // Constness and storage class belong to the left operand's own value; they are cleared so
        // that the right operand is not asked to match them.
        target.is_const.reset();
        target.storage_class.reset();
        right_temp = handle_typemismatch_if_needed(right_temp, target, ctx, node, "list + right operand");
    }
    // Looked up again because fitting may have replaced right_temp with another temp, whose
    // constness can differ from that of the copy taken above.
    const TempInfo* fitted = ctx.temp_types.find(right_temp);
    const bool any_const = left_type.const_flag() || (fitted != nullptr && fitted->const_flag());
    return emit_new_list(Instruction(Opcode::LIST_CONCAT)
                             .set(Operand::left_temp, left_temp)
                             .set(Operand::right_temp, right_temp),
                         left_type, any_const, ctx);
}

// Operands arrive by role, so `xs * 3` and `3 * xs` produce the same instruction. The result keeps
// the list's type, and its constness comes from the list alone.
std::int64_t emit_list_repeat(std::int64_t list_temp, std::int64_t count_temp, const TypeInfo& list_type,
                              nb::handle node, ControlFlowContext& ctx) {
    const TempInfo* ct = ctx.temp_types.find(count_temp);
    if (ct == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_types_list_repeat>());
    if (!is_scalar_int_or_bool(*ct)) {
        ctx.error(node, diag_text<Diag::list_requires_integer_count>(format_type_info(*ct)));
    }
    // A Bool count passes the check above, so `xs * True` is accepted; it is fitted to Int here
    // before it becomes the instruction's count.
    count_temp = handle_typemismatch_if_needed(count_temp, make_type_info(Runtime::Int), ctx, node, "list * count");
    return emit_new_list(Instruction(Opcode::LIST_REPEAT)
                             .set(Operand::list_temp, list_temp)
                             .set(Operand::count_temp, count_temp),
                         list_type, list_type.const_flag(), ctx);
}

}  // namespace kx
