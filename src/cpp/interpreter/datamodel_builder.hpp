// Hand-off of the user type model. This header holds the discovery of every
// dataclass reachable from a set of roots, the first step of every class
// registration.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

namespace kx {

namespace nb = nanobind;

// The roots, every dataclass reachable from them through field annotations
// (Final, optional and list wrappers removed) and the `existing` classes,
// sorted by __name__ (stable). `type_bindings` is a mapping or a null handle.
// TypeError for a root that is not a dataclass or an unresolvable name.
std::vector<nb::object> discover_dataclasses(const std::vector<nb::object>& roots,
                                             const std::vector<nb::object>& existing,
                                             nb::handle type_bindings);

}  // namespace kx
