// Subscripts in reading position: list elements, whole-list copies `xs[:]`,
// array elements and sub-arrays, and array shape reads `a.shape[k]`.
#pragma once

#include "host/host.hpp"
#include "interpreter/expression_compiler.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// A `Subscript` node in reading position.
std::vector<std::int64_t> compile_subscript(nb::handle node, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx);

}  // namespace kx
