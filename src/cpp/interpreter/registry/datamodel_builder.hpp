// Hand-off of the user type model to the backend: the data model that
// describes every enum, the generator kind and every registered class.
#pragma once

#include <nanobind/nanobind.h>

namespace kx {

namespace nb = nanobind;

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
