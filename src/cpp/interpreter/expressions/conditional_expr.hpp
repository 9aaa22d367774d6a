// Conditional expressions `a if c else b`, lowered to blocks that merge into one
// result temp.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// An IfExp node; returns the list of its one result temp.
std::vector<std::int64_t> compile_ifexp(nb::handle node, ControlFlowContext& ctx);

}  // namespace kx
