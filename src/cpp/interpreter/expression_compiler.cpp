/*
 * Compiles one expression through a dispatcher that lives on the stack and is gone after the
 * return.
 */
#include "interpreter/expression_compiler.hpp"

namespace kx {

std::vector<std::int64_t> compile_expression(nb::handle expr, ControlFlowContext& ctx,
                                             std::optional<std::size_t> expected_count) {
    ExpressionCompiler compiler(ctx, expr);
    return compiler.compile_entry(expected_count);
}

}  // namespace kx
