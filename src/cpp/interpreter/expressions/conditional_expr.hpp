// Conditional expressions `a if c else b`, lowered to blocks that merge into one
// result temp.
#pragma once

#include "host/host.hpp"
#include "interpreter/records/result_temps.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;
class ExpressionCompiler;

// An IfExp node; returns the list of its one result temp.
// A block must be current (the expression entry opens one); otherwise this is
// an AssertionError.
ResultTemps compile_ifexp(nb::handle node, ExpressionCompiler& compiler);

// Whether a branch value is a scalar number (Int, Float or Bool), whose fitting
// to the unified type may need a CAST.
bool may_need_numeric_cast(const TypeInfo& type);

}  // namespace kx
