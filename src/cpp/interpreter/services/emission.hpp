// Emission helpers shared by every compiler: a new value with its type, new
// lists, and the single-value check of an operand.
#pragma once

#include "host/host.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/records/result_temps.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kx {

class ControlFlowContext;

using TempId = std::int64_t;

// Adds `instr` writing a new temp (its `temp` operand) typed `type`; returns
// the new temp.
TempId emit_value(Instruction instr, TempInfo type, ControlFlowContext& ctx);

// The one temp of an operand, or the value-count error (context_name, 1,
// received) laid out at operand_node.
std::int64_t require_single_value(const std::vector<std::int64_t>& temps, std::string_view context_name,
                                  nb::handle operand_node, ControlFlowContext& ctx);
std::int64_t require_single_value(const ResultTemps& temps, std::string_view context_name, nb::handle operand_node,
                                  ControlFlowContext& ctx);
// The same, with a context name that is built text made only for the error.
template <class MakeName>
    requires std::is_invocable_r_v<std::string, MakeName&>
std::int64_t require_single_value(const ResultTemps& temps, MakeName&& make_name, nb::handle operand_node,
                                  ControlFlowContext& ctx) {
    if (temps.size() == 1) return temps.front();
    return require_single_value(temps, std::string_view(make_name()), operand_node, ctx);
}

// The type of a new list made from a list of type `list_type` (storage "ssa"):
// const only when `keep_const` holds and its elements are lists or arrays
// shared with the source.
TempInfo new_list_result_type(const TypeInfo& list_type, bool keep_const);

// Adds `instr` (a list-producing record) writing a new fresh "ssa" list temp of
// `list_type`. The new list is shallow, so it stays const only when `keep_const`
// holds and its elements are lists or arrays shared with the source.
std::int64_t emit_new_list(Instruction instr, const TypeInfo& list_type, bool keep_const,
                           ControlFlowContext& ctx);

}  // namespace kx
