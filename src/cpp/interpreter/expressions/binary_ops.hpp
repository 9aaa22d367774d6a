// Arithmetic on scalar numbers and the list operators `+` (concatenation) and
// `*` (repetition) of binary operator expressions.
#pragma once

#include "host/host.hpp"
#include "interpreter/types.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace kx {

class ControlFlowContext;

// Compiles one expression node into the current block and returns its result temps.
using CompileExprFn = std::function<std::vector<std::int64_t>(nb::handle)>;

// A BinOp node: both operands compiled left to right, then one typed instruction.
std::vector<std::int64_t> compile_binop(nb::handle node, ControlFlowContext& ctx,
                                        const CompileExprFn& compile_expr);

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
