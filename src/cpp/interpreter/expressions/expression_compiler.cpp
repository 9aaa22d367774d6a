/*
 * Runs one compiler over the whole tree and leaves the value-count check to its entry method.
 */
#include "interpreter/expressions/expression_compiler.hpp"

namespace kx {

ResultTemps compile_expression(nb::handle expr, ControlFlowContext& ctx,
                     std::optional<std::size_t> expected_count) {
    ExpressionCompiler compiler(ctx, expr);
    return compiler.compile_entry(expected_count);
}

}  // namespace kx
