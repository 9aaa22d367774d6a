// Element types of numpy arrays ("KX!NDArray") and the typing of a[i, j, ...].
#pragma once

#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string_view>

namespace kx {

// The supported dtypes with their element type and backend name suffix.
struct NdarrayDtype {
    std::string_view name;    // "bool_", "int64", "float32", "float64"
    Runtime scalar;           // Bool, Int, Float, Float
    std::string_view suffix;  // "bool", "i64", "f32", "f64"
};
// The table row of `dtype_name`, or null when the dtype is not supported.
const NdarrayDtype* find_ndarray_dtype(std::string_view dtype_name);

// Scalar type of one element; ValueError "Unsupported ndarray dtype '<d>'.
// Supported dtypes: bool_, int64, float32, float64" otherwise.
TypeInfo ndarray_dtype_to_scalar_type(std::string_view dtype_name);

// Type selected by `num_indices` indices: the element scalar when every dimension
// is indexed, else an ndarray of the remaining rank (never const); ValueError
// "Too many indices for ndarray rank <r>: got <n>" when there are too many.
TypeInfo ndarray_index_result_type(const TypeInfo& array_type, std::int64_t num_indices);

}  // namespace kx
