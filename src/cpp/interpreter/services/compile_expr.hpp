// The callback through which a call compiler compiles its sub-expressions.
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/records/result_temps.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace kx {

using TempId = std::int64_t;

// Compiles one expression node into the current block and returns its result
// temps unchanged (no count or type check). Call compilers take their
// sub-expressions this way (ExpressionCompiler::callback()); a node compiler
// called on its own from the host is given one that calls back into the host.
using CompileExpr = std::function<ResultTemps(ObjectHandle)>;
// The same callback under the name the documentation gives it.
using compile_expr = CompileExpr;

}  // namespace kx
