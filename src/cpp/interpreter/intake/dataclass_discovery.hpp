// The dataclasses a function's signature names, collected from its resolved
// type hints before the signature is read; classes outside the language's
// kinds are refused here.
#pragma once

#include "host/host.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kx {

// Parameters in declaration order, then the return annotation; one entry per
// occurrence. `func_name` names the function in messages (its __name__ when
// absent); `type_bindings` supplies names for annotations written as strings.
std::vector<nb::object> collect_dataclasses_from_function(nb::handle func_obj,
                                                          const std::optional<std::string>& func_name,
                                                          nb::handle type_bindings);

// A class deriving from enum.Enum.
bool is_enum_type(nb::handle py_type);

// The roots, every dataclass reachable from them through field annotations
// (Final, optional and list wrappers removed) and the `existing` classes,
// sorted by __name__ (stable). `type_bindings` is a mapping or a null handle.
// TypeError for a root that is not a dataclass or an unresolvable name.
std::vector<nb::object> discover_dataclasses(const std::vector<nb::object>& roots,
                                             const std::vector<nb::object>& existing,
                                             nb::handle type_bindings);

}  // namespace kx
