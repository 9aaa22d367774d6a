// Short-circuit `and` / `or`, lowered to blocks that merge into one result temp.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// `values` is the BoolOp node's operand list, `node` the BoolOp itself.
std::vector<std::int64_t> compile_and_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);
std::vector<std::int64_t> compile_or_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);

}  // namespace kx
