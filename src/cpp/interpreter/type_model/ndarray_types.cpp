/*
 * Maps dtype names to element types through one small table and works out which type an indexing
 * expression selects. Full indexing goes through the same table lookup as the scalar conversion,
 * while partial indexing keeps the dtype and lowers the rank.
 */
#include "interpreter/type_model/ndarray_types.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include "host/host.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

namespace {

constexpr NdarrayDtype kDtypes[] = {
    {"bool_", Runtime::Bool, "bool"},
    {"int64", Runtime::Int, "i64"},
    {"float32", Runtime::Float, "f32"},
    {"float64", Runtime::Float, "f64"},
};

}  // namespace

const NdarrayDtype* find_ndarray_dtype(std::string_view dtype_name) {
    // The returned pointer refers to the static table, so it stays valid and is not to be freed.
    for (const NdarrayDtype& d : kDtypes)
        if (d.name == dtype_name) return &d;
    return nullptr;
}

TypeInfo ndarray_dtype_to_scalar_type(std::string_view dtype_name) {
    const NdarrayDtype* d = find_ndarray_dtype(dtype_name);
    if (d == nullptr)
        raise_diag<Diag::ndarray_dtype_unknown>({}, dtype_name);
    return make_type_info(d->scalar);
}

TypeInfo ndarray_index_result_type(const TypeInfo& array_type, std::int64_t num_indices) {
    const std::string dtype = array_type.ndarray_dtype.value_or(std::string());
    const std::int64_t rank = array_type.rank_or_default();
    // Rank 3 with one index leaves rank 2; rank 2 with two indices leaves 0, a scalar; rank 2 with
    // three gives -1 and is refused.
    const std::int64_t remaining = rank - num_indices;
    if (remaining < 0)
        raise_diag<Diag::ndarray_too_many_indices>({}, std::to_string(rank), std::to_string(num_indices));
    if (remaining == 0) return ndarray_dtype_to_scalar_type(dtype);
    return make_type_info(Runtime::Object, kNDArrayName, 0, false, dtype, remaining);
}

}  // namespace kx
