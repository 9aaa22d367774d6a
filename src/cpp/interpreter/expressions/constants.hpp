// Literal constants: None, True/False, integers and floats, each compiled into
// one instruction of the current block (LOAD_NONE_REF or LOAD_CONST) whose value
// lives in the program's constant pools.
#pragma once

#include "host/host.hpp"
#include "interpreter/records/result_temps.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;
class ExpressionCompiler;

// A `Constant` node (or any node with a `value`): one new temp typed by the
// value's kind. Strings, bytes, complex numbers and `...` are refused, as is an
// integer outside signed 64-bit.
ResultTemps compile_constant(nb::handle node, ExpressionCompiler& compiler);

// The same for a value that did not come from a literal of the source (a module
// constant): errors quote `error_node`; `constant_name` names the value in the
// range error.
std::vector<std::int64_t> compile_constant_value(nb::handle value, nb::handle error_node,
                                                 const std::string& constant_name, ControlFlowContext& ctx);

}  // namespace kx
