// Arithmetic on scalar numbers and the list operators `+` (concatenation) and
// `*` (repetition) of binary operator expressions.
#pragma once

#include "host/ast_view.hpp"
#include "host/host.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;

// How the type of an arithmetic result is chosen: Float when either operand
// is Float (otherwise Int), or always Float.
enum class ResultRule : std::uint8_t { FloatIfAny, AlwaysFloat };
const char* result_rule_name(ResultRule rule);  // "float_if_any", "always_float"

// One row of the arithmetic operator table.
struct BinopDescriptor {
    ast::Kind kind;  // operator node kind
    Opcode opcode;
    ResultRule rule;
};

// The arithmetic operator table, in lookup order; operator kinds without a row
// are refused.
std::span<const BinopDescriptor> binop_descriptor_table();

// The row of the operator node's kind, or null when the kind has none.
const BinopDescriptor* find_binop_descriptor(nb::handle op_node);
// "Unsupported binary operation: <kind>" for an operator node without a row.
std::string unsupported_binop_message(nb::handle op_node);

// A BinOp node: both operands compiled left to right, then one typed instruction.
ResultTemps compile_binop(nb::handle node, ExpressionCompiler& compiler);

// Scalar arithmetic over two already computed temps (also used by augmented
// assignment, which passes its statement as error_node). Returns the result temp.
std::int64_t emit_numeric_binop(nb::handle op_node, nb::handle error_node, std::int64_t left_temp,
                                std::int64_t right_temp, ControlFlowContext& ctx);

// `xs + ys`: a new list in a new temp (LIST_CONCAT).
std::int64_t emit_list_concat(std::int64_t left_temp, std::int64_t right_temp,
                              const TypeInfo& left_type, nb::handle node, ControlFlowContext& ctx);

// `xs * n` / `n * xs`: a new list in a new temp (LIST_REPEAT).
std::int64_t emit_list_repeat(std::int64_t list_temp, std::int64_t count_temp,
                              const TypeInfo& list_type, nb::handle node, ControlFlowContext& ctx);

}  // namespace kx
