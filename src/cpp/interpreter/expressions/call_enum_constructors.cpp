// Enum constructors: check the call, compile its one integer argument,
// register the enum when it is new, then emit the one CAST.
#include "interpreter/expressions/call_enum_constructors.hpp"
#include "host/ast_view.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

// The keyword and count checks read only the AST, so a call refused there has compiled nothing.
// The registry is touched after the argument's type is accepted, so this function never registers
// an enum for a call it refuses.
std::vector<std::int64_t> compile_enum_constructor_call(nb::handle node, nb::handle enum_class,
                                                        const std::string& enum_qualified_name,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                        const CallSite& site) {
    const std::string quoted = "'" + enum_qualified_name + "'";
    if (nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0)
        site.error(node, diag_text<Diag::enum_constructor_does_not_support>(quoted));
    nb::object args = ast::field(node, KX_NAME("args"));
    if (nb::len(args) != 1) site.error(node, diag_text<Diag::enum_constructor_requires_exactly_one>(quoted));

    nb::object arg = args[0];
    // Compiling the argument first puts its instructions ahead of the CAST that reads its temp. An
    // expression that yields no value or several is refused at the argument, not at the whole
    // call.
    const std::vector<std::int64_t> values = compile_expr(arg);
    if (values.size() != 1)
        site.error(arg, make_value_count_error(diag_text<Diag::subject_enum_constructor>(), 1,
                                               static_cast<std::int64_t>(values.size())));
    const std::int64_t source = values.front();
    const TempInfo* source_type = ctx.temp_types.find(source);
    if (source_type == nullptr) site.error(node, diag_text<Diag::cannot_determine_type_argument_to_enum>(quoted));
    if (!is_scalar_int_or_bool(*source_type))
        site.error(arg, diag_text<Diag::enum_constructor_requires_integer_argument>(quoted,
                                                                                    format_type_info(*source_type)));

    const ClassQuestions classes(ctx);
    if (!classes.has_enum_registry())
        site.error(node, diag_text<Diag::enum_constructor_needs_enum_registry>(quoted));
    // Registration is skipped for a class already known, so repeated calls share one entry.
    if (!classes.is_enum_registered(enum_class)) classes.register_enum(enum_class, enum_qualified_name);

    // The type is named by the class's `__name__`, while registration uses the callee as written:
    // `shapes.Color(1)` registers "shapes.Color" but types its result "Color".
    TypeInfo result_type = make_type_info(Runtime::Enum, host::str_attr(enum_class, KX_NAME("__name__")), 0, false);
    const std::int64_t result = ctx.get_temp();
    Instruction record(Opcode::CAST);
    record.set(Operand::src_temp, source).set(Operand::temp, result);
    // Labels must go on before the move below, which hands the record over to the context.
    if (site.apply_labels) site.apply_labels(record);
    ctx.add_instruction(std::move(record));
    // Without this entry, later code that looks up the result temp would find no type, as the
    // check on `source` above does.
    ctx.temp_types.set(result, std::move(result_type));
    return {result};
}

}  // namespace kx
