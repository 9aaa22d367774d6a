// Enum constructor calls `Color(i)`: one CAST of an Int or Bool into a new temp
// of the enum's type, registering the enum class on its first use.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;
struct CallSite;

// `enum_qualified_name` is the callee as written ("Color", "shapes.Color"):
// used in messages and as the qualified name at registration. Errors are laid
// out at `site`; the CAST record goes through site.apply_labels when set.
std::vector<std::int64_t> compile_enum_constructor_call(nb::handle node, nb::handle enum_class,
                                                        const std::string& enum_qualified_name,
                                                        const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                        const CallSite& site);

}  // namespace kx
