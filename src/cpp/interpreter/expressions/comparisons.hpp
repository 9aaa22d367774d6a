// Comparisons (==, !=, <, <=, >, >=, is, is not, in, not in) with their identity
// and ordering rules, and list membership.
#pragma once

#include "host/ast_view.hpp"
#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// One row of the comparison opcode table (`in` and `not in` have none: they
// are list membership).
struct ComparisonOpcode {
    ast::Kind kind;  // operator node kind
    Opcode opcode;
};
std::span<const ComparisonOpcode> comparison_opcode_table();

// A Compare node with exactly one operator; returns the list of its Bool result temp.
ResultTemps compile_compare(nb::handle node, ExpressionCompiler& compiler);

// Raises the ValueError of `msg` laid out at `node`, with `notes`.
[[noreturn]] void order_error(nb::handle node, ControlFlowContext& ctx, const std::string& msg,
                              const std::vector<std::string>& notes = {});

// Refuses operand types that <, <=, >, >= may not order; emits nothing.
void check_ordering_operands(const TypeInfo& left_type, const TypeInfo& right_type,
                             nb::handle node, ControlFlowContext& ctx);

// `x in xs` / `x not in xs` over already compiled operands.
std::vector<std::int64_t> compile_list_membership(nb::handle node, nb::handle op,
                                                  std::int64_t value_temp, std::int64_t list_temp,
                                                  const TypeInfo& list_type,
                                                  ControlFlowContext& ctx);

}  // namespace kx
