/*
 * Adds value-producing instructions and records the type of each temp they write. emit_value takes
 * a new temp from the context, adds the instruction and stores the type under that temp.
 * emit_new_list builds on it, deriving the list's type first and marking the temp fresh
 * afterwards. The single-value check emits nothing.
 */
#include "interpreter/services/emission.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <utility>

namespace kx {

namespace {

// A list of lists or of ndarrays shares its elements with every list made from
// it by concatenation, repetition or a shallow copy, so such a result of a
// const list stays const.
bool elements_are_shared_containers(const TypeInfo& list_type) {
    // A list of lists of ints (level 2) qualifies; a list of ints (level 1) does not.
    if (list_type.list_level >= 2) return true;
    return list_type.list_level == 1 && list_type.runtime == Runtime::Object && list_type.is_ndarray();
}

}  // namespace

TempId emit_value(Instruction instr, TempInfo type, ControlFlowContext& ctx) {
    const TempId result = ctx.get_temp();
    ctx.add_instruction(std::move(instr.set(Operand::temp, result)));
    ctx.temp_types.set(result, std::move(type));
    return result;
}

namespace {

template <class Temps>
std::int64_t single_or_count_error(const Temps& temps, std::string_view context_name, nb::handle operand_node,
                                   ControlFlowContext& ctx) {
    if (temps.size() != 1) {
        // Raises, so front() below is reached only with exactly one temp, not with an empty
        // operand.
        ctx.error(operand_node, make_value_count_error(context_name, 1, static_cast<std::int64_t>(temps.size())));
    }
    return temps.front();
}

}  // namespace

std::int64_t require_single_value(const std::vector<std::int64_t>& temps, std::string_view context_name,
                                  nb::handle operand_node, ControlFlowContext& ctx) {
    return single_or_count_error(temps, context_name, operand_node, ctx);
}

std::int64_t require_single_value(const ResultTemps& temps, std::string_view context_name, nb::handle operand_node,
                                  ControlFlowContext& ctx) {
    return single_or_count_error(temps, context_name, operand_node, ctx);
}

// Whether the source is const is not looked at here: `keep_const` alone decides, and for a list of
// ints it has no effect.
TempInfo new_list_result_type(const TypeInfo& list_type, bool keep_const) {
    TempInfo result = copy_type_info_with_storage(list_type, StorageClass::Ssa);
    if (keep_const && elements_are_shared_containers(list_type)) {
        result.is_const = true;
    } else {
        result.is_const.reset();
    }
    return result;
}

std::int64_t emit_new_list(Instruction instr, const TypeInfo& list_type, bool keep_const,
                           ControlFlowContext& ctx) {
    // The type is copied before emit_value runs, so `list_type` may refer to an entry of
    // ctx.temp_types, which emit_value changes.
    const TempId result = emit_value(std::move(instr), new_list_result_type(list_type, keep_const), ctx);
    ctx.compile_info(result).fresh_list = true;
    return result;
}

}  // namespace kx
