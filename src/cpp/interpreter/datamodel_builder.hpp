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

// ---- Data model hand-off --------------------------------------------------------

namespace kx {

// A new backend DataModel (kestrix._core) describing every enum, the generator
// kind and every class with its fields of `registry` (a DataclassRegistry
// object), in the backend's call order. Class indices are always asked of the
// data model itself.
nb::object build_datamodel_from_registry(nb::handle registry);

// Registers `classes` (and every class they reach) in a fresh class registry;
// returns that registry when `frontend_only` is true (its truth value is asked
// after registration), else the data model built from it.
nb::object build_datamodel_from_dataclasses(nb::handle classes, nb::handle frontend_only);

}  // namespace kx
