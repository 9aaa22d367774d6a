// The one entry through which every expression of a function body is compiled.
//
// compile_expression hands the node to a dispatcher built once per call; the
// dispatcher routes each node by its kind to the compiler of that kind and is
// itself passed to those compilers (as a CompileExpr) for their sub-expressions.
// Every compiler returns the list of its result temps, each typed in
// ctx.temp_types.
#pragma once

#include "host/host.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kx {

class ControlFlowContext;

// The dispatcher of one compile_expression call: compiles one expression node
// into the current block and returns its result temps unchanged (no count or
// type check). Handed to the field-read, subscript, arithmetic, comparison,
// unary-operator and call compilers.
using CompileExpr = std::function<std::vector<std::int64_t>(nb::handle)>;
// The same callback under the name the documentation gives it.
using compile_expr = CompileExpr;

// Compile `expr` into the current block of `ctx` (opening "entry" when no block
// is current) and return its result temps. With expected_count set, a result of
// another size is refused with the value-count error; every result temp must be
// typed in ctx.temp_types. Errors are Python ValueErrors (nb::python_error).
std::vector<std::int64_t> compile_expression(nb::handle expr, ControlFlowContext& ctx,
                                             std::optional<std::size_t> expected_count = std::nullopt);

}  // namespace kx
