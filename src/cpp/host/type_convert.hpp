// Conversion of TypeInfo records between the core's value type and the host's
// dict form, done once at the boundary.
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

namespace kx::host {

// Read a TypeInfo/TempInfo mapping. A missing `eo_runtime_type` is the host's
// KeyError; the other keys take their defaults; flags use Python truthiness.
TypeInfo type_info_from_py(nb::handle mapping);

// Build the dict form. Keys in this order: eo_runtime_type, instance_type,
// list_level, eo_can_be_none, then the optional keys that are set:
// ndarray_dtype, ndarray_rank, is_const, eo_union_members, compare, storage_class.
nb::dict type_info_to_py(const TypeInfo& t);

// int(value) of the host (its conversion errors included), as a signed 64-bit int.
std::int64_t int_value(nb::handle value, std::string_view what);

nb::list type_list_to_py(const std::vector<TypeInfo>& types);
std::vector<TypeInfo> type_list_from_py(nb::handle sequence);

}  // namespace kx::host

namespace kx::host {

// A type record from the host read leniently, for entry points whose rules accept
// any category text or none: `type` holds the record's fields, with the category
// Union standing in when the text is not one of the six categories or is absent.
struct HostTypeRecord {
    TypeInfo type;
    std::string runtime_text;    // text form of eo_runtime_type ("" when absent)
    bool has_runtime = false;    // eo_runtime_type present
    bool known_runtime = false;  // and one of the six category names
};
// Reads like type_info_from_py, except that an absent or unknown eo_runtime_type
// is kept as above, a list_level of None counts as 0, the ndarray keys are read
// only when `instance_type` is "KX!NDArray", and union members, `compare` and the
// storage class are left unread (the record's rules never look at them).
HostTypeRecord type_record_from_py(nb::handle mapping);

}  // namespace kx::host
