// The plain resolver of module-level numbers: (value, "Int" | "Float" | "Bool")
// for a name of the function's module. It knows no enums and emits nothing;
// the expression compilers use constants_resolver instead.
#pragma once

#include "host/host.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kx {

class ControlFlowContext;

std::optional<std::pair<nb::object, std::string>> try_resolve_constant(const std::string& name,
                                                                       const ControlFlowContext& ctx);

}  // namespace kx
