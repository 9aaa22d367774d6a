// Truth tests: whether a value may serve as a truth value, and the condition
// temp of a conditional jump or ASSERT.
#include "interpreter/services/conditions.hpp"
#include "host/interned_names.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>

namespace kx {

namespace {

// Why a value was refused. When `placeholder` is set, `message` stays empty, because the raising
// helper makes its own text from the type.
struct TruthRefusal {
    bool placeholder = false;  // reported by the underspecified-list error
    std::string message;
};

// Decides without raising, so that both overloads below share one rule and differ only in how they
// report. The checks run in order and the first match gives the refusal; nullopt means the value
// is accepted. With a null `registry` the __len__ check is skipped, so an object of such a class
// passes.
std::optional<TruthRefusal> truth_refusal(const TypeInfo& t, std::string_view enum_error_message,
                                          const DataclassRegistry* registry) {
    if (is_placeholder_list_type(t)) return TruthRefusal{true, {}};
    if (t.runtime == Runtime::Enum) {
        const std::string desc = format_type_info(t);
        if (!enum_error_message.empty()) {
            // The caller's message goes through Python's str.format, so a literal brace in it must
            // be doubled. For a type displayed as Color, "{type_desc} is an enum" becomes "Color
            // is an enum". The length is passed because a string_view need not end in a null
            // character.
            nb::str tmpl(enum_error_message.data(), enum_error_message.size());
            return TruthRefusal{false, nb::cast<std::string>(tmpl.attr(KX_NAME("format"))(nb::arg("type_desc") = desc))};
        }
        return TruthRefusal{false, diag_text<Diag::truth_enum>(desc)};
    }
    if (t.instance_type == kGeneratorName)
        return TruthRefusal{false, diag_text<Diag::truth_generator>(format_type_info(t))};
    // Python's own truth test of these values is not a plain presence test:
    // numpy raises for an array of more than one element, and a class with
    // __len__ is false when empty.
    if (t.list_level == 0 && t.runtime == Runtime::Object && t.is_ndarray())
        return TruthRefusal{false, diag_text<Diag::truth_ndarray>(format_type_info(t))};
    if (registry && is_user_defined_object(t) && registry->has_user_dunder(t.instance_type, "__len__"))
        return TruthRefusal{false, diag_text<Diag::truth_len>(format_type_info(t))};
    return std::nullopt;
}

}  // namespace

void validate_can_interpret_as_bool(const TypeInfo* type, ObjectHandle error_node, std::string_view func_name,
                                    ObjectHandle source_lines, std::optional<std::string> filename,
                                    std::string_view enum_error_message, const DataclassRegistry* registry) {
    if (!type) raise_compile_error(func_name, source_lines, error_node, diag_text<Diag::type_unknown>(), filename);
    auto refusal = truth_refusal(*type, enum_error_message, registry);
    if (!refusal) return;
    // Tested before `message` is used, since a placeholder refusal carries an empty one.
    if (refusal->placeholder)
        raise_placeholder_list_type_error(*type, diag_text<Diag::subject_truthiness_check>(),
                                          ErrorPlace{error_node, std::string(func_name), source_lines, filename});
    raise_compile_error(func_name, source_lines, error_node, refusal->message, filename);
}

void validate_can_interpret_as_bool(TempId temp, ControlFlowContext& ctx, ObjectHandle error_node,
                                    std::string_view enum_error_message) {
    const TempInfo* type = ctx.temp_types.find(temp);
    if (!type) raise_diag<Diag::type_unknown>({ctx, error_node});
    auto refusal = truth_refusal(*type, enum_error_message, ctx.dataclass_registry);
    if (!refusal) return;
    if (refusal->placeholder)
        raise_placeholder_list_type_error(*type, diag_text<Diag::subject_truthiness_check>(),
                                          ErrorPlace{error_node, ctx.func_name, ctx.source_lines, ctx.filename});
    ctx.error(error_node, refusal->message);
}

TempId ensure_condition_is_bool(TempId condition_temp, ControlFlowContext& ctx, ObjectHandle condition_node) {
    const TempInfo* type = ctx.temp_types.find(condition_temp);
    if (!type) raise_diag<Diag::value_untyped>({ctx, condition_node}, "condition");
    // Such a scalar already serves as a condition, so no instruction is added and the temp keeps
    // its type: an Int is not narrowed to Bool.
    if (is_scalar_int_or_bool(*type)) return condition_temp;
    // Raises on a refused value, so the CAST below is emitted only for an accepted one. If temp 7
    // is accepted, the CAST reads 7, writes a new temp such as 8, and 8 is returned.
    validate_can_interpret_as_bool(condition_temp, ctx, condition_node);
    return emit_value(Instruction(Opcode::CAST).set(Operand::src_temp, condition_temp),
                      copy_type_info_with_storage(bool_type_info()), ctx);
}

}  // namespace kx
