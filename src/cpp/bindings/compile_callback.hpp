// The host callable handed to a node compiler as its `compile_expr` callback.
#pragma once

#include "host/result_temps_cast.hpp"
#include "interpreter/expressions/expression_compiler.hpp"

namespace kx::bind {

// Wraps `fn` (one expression node -> list of result temps). A result that is
// not a list counts as no value, so the node compiler reports its value-count
// error; a list item that is not an int is the host's TypeError.
kx::CompileExpr compile_expr_from_py(nb::handle fn);

// Runs the node compiler `node_compiler` on `node` on its own (under the
// nesting guard), its sub-expressions compiled by the host callable `fn`.
std::vector<kx::TempId> compile_node_with_py(kx::ExprNodeCompiler node_compiler, nb::handle node, nb::handle fn,
                                             kx::ControlFlowContext& ctx);

// Runs the node compiler `node_compiler` on `node` on its own, its
// sub-expressions compiled through the node table.
std::vector<kx::TempId> compile_node(kx::ExprNodeCompiler node_compiler, nb::handle node, kx::ControlFlowContext& ctx);

}  // namespace kx::bind
