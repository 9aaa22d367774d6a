// The one entry through which every expression of a function body is compiled.
//
// compile_expression builds one ExpressionCompiler (expressions/node_compiler.hpp)
// for the whole tree; the compiler routes each node by its kind, through one
// table, to the node compiler of that kind.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

class ControlFlowContext;

// Compile `expr` into the current block of `ctx` (opening "entry" when no block
// is current) and return its result temps. With expected_count set, a result of
// another size is refused with the value-count error; every result temp must be
// typed in ctx.temp_types. Errors are Python ValueErrors (nb::python_error).
ResultTemps compile_expression(nb::handle expr, ControlFlowContext& ctx,
                     std::optional<std::size_t> expected_count = std::nullopt);

}  // namespace kx
