#include "host/type_convert.hpp"

#include <nanobind/stl/string.h>

namespace kx::host {

namespace {

// Every key but eo_runtime_type, with the defaults of the type model.
// `lenient` reads only what the type model's rules look at: a list_level of None
// counts as 0, the ndarray keys are read on a "KX!NDArray" record only, and the
// union members, `compare` and the storage class are not read at all.
void read_type_fields(nb::handle mapping, TypeInfo& t, bool lenient) {
    if (nb::object v = get_optional(mapping, "instance_type"); v.is_valid()) t.instance_type = py_str(v);
    if (nb::object v = get_optional(mapping, "list_level"); v.is_valid() && !(lenient && v.is_none()))
        t.list_level = to_int64(v, "list_level");
    if (nb::object v = get_optional(mapping, "eo_can_be_none"); v.is_valid()) t.can_be_none = truthy(v);
    if (!lenient || t.is_ndarray()) {
        if (nb::object v = get_optional(mapping, "ndarray_dtype"); v.is_valid() && !v.is_none())
            t.ndarray_dtype = py_str(v);
        if (nb::object v = get_optional(mapping, "ndarray_rank"); v.is_valid() && !v.is_none())
            t.ndarray_rank = int_value(v, "ndarray_rank");
    }
    if (nb::object v = get_optional(mapping, "is_const"); v.is_valid()) t.is_const = truthy(v);
    if (lenient) return;
    if (nb::object v = get_optional(mapping, "eo_union_members"); v.is_valid() && !v.is_none())
        t.union_members = type_list_from_py(v);
    if (nb::object v = get_optional(mapping, "compare"); v.is_valid()) t.compare = truthy(v);
    if (nb::object v = get_optional(mapping, "storage_class"); v.is_valid() && !v.is_none()) {
        auto s = storage_class_from_name(py_str(v));
        if (!s) raise_value_error("unknown storage_class " + py_repr(v));
        t.storage_class = *s;
    }
}

}  // namespace

std::int64_t int_value(nb::handle value, std::string_view what) {
    nb::object as_int = nb::steal(PyNumber_Long(value.ptr()));
    if (!as_int.is_valid()) throw nb::python_error();
    return to_int64(as_int, what);
}

TypeInfo type_info_from_py(nb::handle mapping) {
    TypeInfo t;
    nb::object rt = get_item(mapping, "eo_runtime_type");
    std::string rt_name = py_str(rt);
    auto runtime = runtime_from_name(rt_name);
    if (!runtime) raise_value_error("unknown eo_runtime_type " + py_repr(rt));
    t.runtime = *runtime;
    read_type_fields(mapping, t, false);
    return t;
}

HostTypeRecord type_record_from_py(nb::handle mapping) {
    HostTypeRecord r;
    r.type.runtime = Runtime::Union;
    if (nb::object rt = get_optional(mapping, "eo_runtime_type"); rt.is_valid()) {
        r.has_runtime = true;
        r.runtime_text = py_str(rt);
        if (auto runtime = runtime_from_name(r.runtime_text)) {
            r.known_runtime = true;
            r.type.runtime = *runtime;
        }
    }
    read_type_fields(mapping, r.type, true);
    return r;
}

nb::dict type_info_to_py(const TypeInfo& t) {
    nb::dict d;
    d["eo_runtime_type"] = runtime_name(t.runtime);
    d["instance_type"] = t.instance_type;
    d["list_level"] = t.list_level;
    d["eo_can_be_none"] = t.can_be_none;
    if (t.ndarray_dtype) d["ndarray_dtype"] = *t.ndarray_dtype;
    if (t.ndarray_rank) d["ndarray_rank"] = *t.ndarray_rank;
    if (t.is_const) d["is_const"] = *t.is_const;
    if (t.union_members) d["eo_union_members"] = type_list_to_py(*t.union_members);
    if (t.compare) d["compare"] = *t.compare;
    if (t.storage_class) d["storage_class"] = storage_class_name(*t.storage_class);
    return d;
}

nb::list type_list_to_py(const std::vector<TypeInfo>& types) {
    nb::list out;
    for (const auto& t : types) out.append(type_info_to_py(t));
    return out;
}

std::vector<TypeInfo> type_list_from_py(nb::handle sequence) {
    std::vector<TypeInfo> out;
    for (nb::handle item : sequence) out.push_back(type_info_from_py(item));
    return out;
}

}  // namespace kx::host
