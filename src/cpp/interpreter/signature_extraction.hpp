// Reading annotations into Morvel types.
#pragma once

#include "interpreter/types.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

namespace nb = nanobind;

class EnumRegistry;
class DataclassRegistry;

// ---- Annotation typing -------------------------------------------------------

extern const char* const kFinalMisplacedMsg;

// The one gate from an evaluated annotation object to a TypeInfo. Registers the
// enums it meets with `enum_registry` and the class of an InterpreterImpl marker
// with `dataclass_registry` (either may be null where not needed). ValueError
// for every annotation outside the language.
TypeInfo infer_parameter_type(nb::handle py_type, EnumRegistry* enum_registry,
                              DataclassRegistry* dataclass_registry, bool top_level = true,
                              bool allow_union = false);

bool is_final_annotation(nb::handle py_type);
bool is_numpy_generator(nb::handle py_type);
bool is_kxnative_generator(nb::handle py_type);
bool is_numpy_ndarray_type(nb::handle py_type, nb::handle origin);
// The dtype name from an ndarray annotation's type arguments (a tuple).
std::string extract_numpy_ndarray_dtype_name(nb::handle ndarray_args);
std::optional<std::int64_t> extract_ndarray_rank_from_annotated_metadata(nb::handle metadata_items);
bool extract_const_from_annotated_metadata(nb::handle metadata_items);
// The `impl` of the first InterpreterImpl marker; a null object when none.
nb::object extract_impl_from_annotated_metadata(nb::handle metadata_items);

}  // namespace kx
