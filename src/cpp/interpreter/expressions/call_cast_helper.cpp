// Cast calls: check the call, compile its one argument, check the argument's
// type against the target, then emit the one CAST.
#include "interpreter/expressions/call_cast_helper.hpp"
#include "host/ast_view.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/services/conditions.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <optional>

namespace kx {

namespace {

// Both the compiler of the call and cast_result_type read these rows, so the emitted cast and the
// type reported for it cannot disagree.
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

// compile_cast_call dereferences this result, which it may do only after it has refused a cast
// name without a row.
std::optional<TypeInfo> cast_result_type(const std::string& cast_type) {
    const CastRow* row = cast_row(cast_type);
    if (row == nullptr) return std::nullopt;
    return make_type_info(row->result);
}

std::vector<std::int64_t> compile_cast_call(nb::handle node, const std::string& cast_type,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // The shape of the call is checked before the argument is compiled, so a refused call leaves
    // no argument code behind.
    if (nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0)
        ctx.error(node, diag_text<Diag::call_does_not_support_keyword>(cast_type));
    nb::object args = ast::field(node, KX_NAME("args"));
    if (nb::len(args) != 1) ctx.error(node, diag_text<Diag::call_requires_exactly_one_argument>(cast_type));

    nb::object arg = args[0];
    const std::vector<std::int64_t> values = compile_expr(arg);
    // An expression can yield any number of temps, but CAST reads exactly one.
    if (values.size() != 1)
        ctx.error(arg, make_value_count_error(diag_text<Diag::subject_cast_function>(cast_type), 1,
                                              static_cast<std::int64_t>(values.size())));
    const std::int64_t source = values.front();
    const TempInfo* source_type = ctx.temp_types.find(source);
    if (source_type == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_type_argument_to_call>(cast_type));

    const CastRow* row = cast_row(cast_type);
    // bool() has its own test of whether the value can be read as a truth value. Its row has
    // numeric_argument_only false, so the scalar-number check below does not apply to it.
    if (row != nullptr && row->result == Runtime::Bool)
        validate_can_interpret_as_bool(source, ctx, node, diag_row_text(Diag::bool_cast_of_enum));
    if (row != nullptr && row->numeric_argument_only && !is_scalar_numeric(*source_type))
        ctx.error(node, diag_text<Diag::call_convert_scalar_int_bool>(cast_type, format_type_info(*source_type)));
    // An unknown name skips both checks above and stops here. Past this line row is not null,
    // which makes the dereference of cast_result_type valid.
    if (row == nullptr) ctx.error(node, diag_text<Diag::unknown_cast_type>(cast_type));

    // The result always gets its own temp: int(x) of a value that is already an int still emits a
    // CAST, and the source temp keeps its type.
    const std::int64_t result = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, source).set(Operand::temp, result));
    ctx.temp_types.set(result, *cast_result_type(cast_type));
    return {result};
}

}  // namespace kx
