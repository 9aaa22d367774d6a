// Subscripts in reading position: list elements, whole-list copies `xs[:]`,
// array elements and sub-arrays, and array shape reads `a.shape[k]`.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// A `Subscript` node in reading position.
ResultTemps compile_subscript(nb::handle node, ExpressionCompiler& compiler);

// Finish a subscript whose base is already compiled into `base_temp`, whatever
// the base's kind (user object, array, list or a refused one).
std::vector<std::int64_t> compile_subscript_of(nb::handle node, std::int64_t base_temp,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx);

// `a.shape[k]` on the compiled array `array_temp` (its type already tested):
// the index is compiled and checked, then one CALL_BI of "KX!numpy.shape_get".
std::vector<std::int64_t> compile_ndarray_shape_get(nb::handle node, std::int64_t array_temp,
                                                    const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace kx
