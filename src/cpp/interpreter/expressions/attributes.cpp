#include "interpreter/expressions/attributes.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

ResultTemps compile_attribute(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    ConstantPathHint* hint = &compiler.field_chain();
    const bool told_no_constant = hint != nullptr && hint->no_constant_for == node.ptr();
    if (hint != nullptr) hint->no_constant_for = nullptr;

    // A dotted path whose leftmost name is not local may denote a module
    // constant or an enum member; it then stands for the whole path. The path
    // is spelled out only when the module knows its leftmost name.
    bool leftmost_rules_out = told_no_constant;
    if (!told_no_constant) {
        const std::optional<std::string> leftmost = chain_base_name(node);
        leftmost_rules_out =
            !leftmost || is_local_name(*leftmost, ctx) || lookup_in_function_module(*leftmost, ctx).is_none();
        if (!leftmost_rules_out) {
            const std::optional<QualifiedName> q = extract_qualified_name(node);
            if (std::optional<std::vector<std::int64_t>> constant = try_compile_constant(node, q->qualified_name, ctx))
                return *constant;
        }
    }
    nb::object base_node = ast::field(node, KX_NAME("value"));
    // The base of this read has the same leftmost name and nothing is compiled
    // before it: when that name rules a constant out here, it does there too.
    if (hint != nullptr && leftmost_rules_out && ast::kind(base_node) == ast::Kind::Attribute)
        hint->no_constant_for = base_node.ptr();
    const ResultTemps base = compiler.compile(base_node);
    if (base.size() != 1)
        ctx.error(base_node, make_value_count_error(diag_text<Diag::subject_field_access>(), 1,
                                                    static_cast<std::int64_t>(base.size())));
    return compile_attribute_on_temp(node, base.front(), ctx);
}

std::string property_note(nb::handle attribute_node, const std::string& class_name) {
    const std::string call = host::py_str(host::module_attr("ast", "unparse")(attribute_node)) + "()";
    return diag_text<Diag::note_property_not_compiled>(ast::str_field(attribute_node, KX_NAME("attr")), class_name,
                                                       call);
}

ResultTemps compile_attribute_on_temp(nb::handle node, std::int64_t obj_temp, ControlFlowContext& ctx) {
    const TempInfo* found = ctx.temp_types.find(obj_temp);
    if (found == nullptr) ctx.error(node, diag_text<Diag::cannot_determine_type_object>());
    const TypeInfo obj_type = *found;
    const std::string attr = nb::cast<std::string>(ast::field(node, KX_NAME("attr")));

    if (attr == "value" && is_scalar_enum(obj_type))
        return generate_call_bi_instruction("value", {make_type_info(Runtime::Int)}, {obj_temp}, ctx);
    if (attr == "shape" && obj_type.runtime == Runtime::Object && obj_type.list_level == 0 && obj_type.is_ndarray())
        ctx.error(node, diag_text<Diag::bare_shape_not_supported_morvel>());
    if (!is_scalar_object(obj_type))
        ctx.error(node, diag_text<Diag::field_access_expected_scalar_object>(format_type_info(obj_type)));

    // The registry refuses an unknown class or field with its own plain
    // message; the type lookup comes first, so its message is the one seen.
    const ClassQuestions classes(ctx);
    TypeInfo field_type;
    try {
        field_type = classes.field_type(obj_type.instance_type, attr);
    } catch (nb::python_error& e) {
        if (host::is_own_refusal(e) && classes.is_property(obj_type.instance_type, attr)) {
            attach_location_note(e.value(), ctx.func_name, ctx.source_lines, node, ctx.filename);
            host::add_note(e.value(), property_note(node, obj_type.instance_type));
        }
        throw;
    }
    const std::int64_t field_index = classes.field_index(obj_type.instance_type, attr);

    const std::int64_t field_temp = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::LOAD_FIELD)
                            .set(Operand::obj_temp, obj_temp)
                            .set(Operand::field_index, field_index)
                            .set(Operand::temp, field_temp));
    ctx.temp_types.set(field_temp, std::move(field_type));
    return {field_temp};
}

}  // namespace kx
