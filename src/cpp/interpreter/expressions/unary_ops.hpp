// Unary operators: `-x`, `+x`, `not x`.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// A UnaryOp node; returns the list of its one result temp.
ResultTemps compile_unaryop(nb::handle node, ExpressionCompiler& compiler);

}  // namespace kx
