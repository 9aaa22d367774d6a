// The host callable handed to a node compiler as its `compile_expr` callback.
#pragma once

#include "interpreter/expression_compiler.hpp"

namespace kx::bind {

// Wraps `fn` (one expression node -> list of result temps). A result that is
// not a list counts as no value, so the node compiler reports its value-count
// error; a list item that is not an int is the host's TypeError.
kx::CompileExpr compile_expr_from_py(nb::handle fn);

}  // namespace kx::bind
