// Methods of the built-in object types (the two random generator kinds):
// `rng.random()`, `rng.uniform(low, high)` compile to one CALL_BI named
// "<instance type>.<method>" with the receiver as first argument.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// `obj_temp` is the receiver, already compiled; `instance_type` its instance
// type ("KX!Generator" or "KX!KXNativeGenerator"). Arguments are bound to the
// method's parameters from the built-in method table and fitted to their
// types. Returns one result temp per output. Errors are ValueErrors at `node`.
std::vector<std::int64_t> compile_builtin_method_call(nb::handle node, const std::string& instance_type,
                                                      const std::string& method_name, std::int64_t obj_temp,
                                                      const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace kx
