// Unary operators: `-x`, `+x`, `not x`.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace kx {

class ControlFlowContext;

// Compiles one expression node into the current block and returns its result temps.
using CompileExprFn = std::function<std::vector<std::int64_t>(nb::handle)>;

// A UnaryOp node; returns the list of its one result temp.
std::vector<std::int64_t> compile_unaryop(nb::handle node, ControlFlowContext& ctx,
                                          const CompileExprFn& compile_expr);

}  // namespace kx
