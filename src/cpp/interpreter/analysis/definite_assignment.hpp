// Definite assignment of hand-written initialisers and recognition of the
// receiver escaping a statement.
#pragma once

#include "host/host.hpp"
#include "interpreter/context/control_flow_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kx {

// Checks a compiled hand-written __init__ (after fall-through edges are in
// place); raises the first violation as the formatted ValueError.
void analyze_custom_init(const ControlFlowContext& ctx, nb::handle func_ast,
                         const std::vector<std::string>& live_labels);

// The first use of the receiver `self_name` in the statement's own
// expressions that escapes it, or a null object. `base_name` enables the
// `Base.m(self_name, ...)` hand-off form; `super(...).m(...)` is always recognised.
nb::object statement_escapes_self(nb::handle stmt, const std::optional<std::string>& base_name,
                                  const std::string& self_name = "self");
// The hand-off receiver arguments of a base-class call, or nullopt when `node`
// is none. `method` receives the called method's name.
std::optional<std::vector<nb::object>> base_call_self_arg(nb::handle node,
                                                          const std::optional<std::string>& base_name,
                                                          const std::string& self_name = "self",
                                                          std::string* method = nullptr);
bool is_super_call(nb::handle node);

}  // namespace kx
