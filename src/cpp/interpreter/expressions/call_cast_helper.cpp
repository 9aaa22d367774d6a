// Cast calls: check the call, compile its one argument, check the argument's
// type against the target, then emit the one CAST.
#include "interpreter/expressions/call_cast_helper.hpp"
#include "host/interned_names.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/operand_converter.hpp"
#include "interpreter/conditions.hpp"
#include "interpreter/type_utils.hpp"

#include <optional>

namespace kx {

namespace {

constexpr std::string_view kBoolOfEnum =
    "bool() cannot convert {type_desc} to bool: enum values are always truthy in Python, making this cast misleading";

struct CastRow {
    const char* cast_type;
    Runtime result;
    bool numeric_argument_only;  // int() and float() take scalar numbers only
};
constexpr CastRow kCasts[] = {
    {"int", Runtime::Int, true},
    {"float", Runtime::Float, true},
    {"bool", Runtime::Bool, false},
};

const CastRow* cast_row(const std::string& cast_type) {
    for (const CastRow& row : kCasts)
        if (cast_type == row.cast_type) return &row;
    return nullptr;
}

}  // namespace

std::vector<std::int64_t> compile_cast_call(nb::handle node, const std::string& cast_type,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    if (nb::len(nb::object(node.attr(KX_NAME("keywords")))) != 0)
        ctx.error(node, cast_type + "() does not support keyword arguments");
    nb::object args = node.attr(KX_NAME("args"));
    if (nb::len(args) != 1) ctx.error(node, cast_type + "() requires exactly one argument");

    nb::object arg = args[0];
    const std::vector<std::int64_t> values = compile_expr(arg);
    if (values.size() != 1)
        ctx.error(arg, make_value_count_error("Cast function " + cast_type + "()", 1,
                                              static_cast<std::int64_t>(values.size())));
    const std::int64_t source = values.front();
    const TempInfo* source_type = ctx.temp_types.find(source);
    if (source_type == nullptr) ctx.error(node, "Cannot determine type of argument to " + cast_type + "()");

    const CastRow* row = cast_row(cast_type);
    if (row != nullptr && row->result == Runtime::Bool) validate_can_interpret_as_bool(source, ctx, node, kBoolOfEnum);
    if (row != nullptr && row->numeric_argument_only && !is_scalar_numeric(*source_type))
        ctx.error(node, cast_type + "() can only convert scalar Int/Bool/Float types, got " +
                            format_type_info(*source_type));
    if (row == nullptr) ctx.error(node, "Unknown cast type: " + cast_type);

    const std::int64_t result = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, source).set(Operand::temp, result));
    ctx.temp_types.set(result, make_type_info(row->result));
    return {result};
}

}  // namespace kx
