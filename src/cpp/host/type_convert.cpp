/*
 * Reads host mappings into TypeInfo records and writes them back as dicts. The strict and the
 * lenient reader share one field reader, which fills a record whose category the caller has
 * already set. Strict reading recurses through the union members, passing a nesting depth down,
 * and raises on a category or storage class it doesn't know; lenient reading keeps the category
 * text beside the record and doesn't recurse. Writing recurses the same way and leaves out
 * optional fields that are unset, so an absent key stays absent on a round trip.
 */
#include "host/type_convert.hpp"
#include "host/interned_names.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/string.h>

namespace kx::host {

namespace {

// Union members nest one level in every record the compiler makes; a deeper
// nesting (or a record that holds itself) is refused before it exhausts the stack.
constexpr int kMaxMemberNesting = 32;

std::vector<TypeInfo> member_list_from_py(nb::handle sequence, int depth);
TypeInfo strict_type_info_from_py(nb::handle mapping, int depth);

// Every key but eo_runtime_type, with the defaults of the type model; `depth` is
// the union-member nesting of the record being read.
// `lenient` reads only what the type model's rules look at: a list_level of None
// counts as 0, the ndarray keys are read on a "KX!NDArray" record only, and the
// union members, `compare` and the storage class are not read at all.
void read_type_fields(nb::handle mapping, TypeInfo& t, bool lenient, int depth = 0) {
    // Read before the ndarray keys, since the lenient test for an ndarray record below depends on
    // it.
    if (nb::object v = get_optional(mapping, KX_NAME("instance_type")); v.is_valid()) t.instance_type = py_str(v);
    // A None that is skipped leaves the record's default in place; in strict reading None goes on
    // to to_int64 like any other value.
    if (nb::object v = get_optional(mapping, KX_NAME("list_level")); v.is_valid() && !(lenient && v.is_none()))
        t.list_level = to_int64(v, "list_level");
    if (nb::object v = get_optional(mapping, KX_NAME("eo_can_be_none")); v.is_valid()) t.can_be_none = truthy(v);
    if (!lenient || t.is_ndarray()) {
        if (nb::object v = get_optional(mapping, KX_NAME("ndarray_dtype")); v.is_valid() && !v.is_none())
            t.ndarray_dtype = py_str(v);
        // The rank goes through int(), so a text "2" is read as 2, while list_level is handed to
        // to_int64 unconverted.
        if (nb::object v = get_optional(mapping, KX_NAME("ndarray_rank")); v.is_valid() && !v.is_none())
            t.ndarray_rank = int_value(v, "ndarray_rank");
    }
    // None is not skipped for this flag: it reads as false, the field is then set, and the key is
    // written back as False.
    if (nb::object v = get_optional(mapping, KX_NAME("is_const")); v.is_valid()) t.is_const = truthy(v);
    if (lenient) return;
    // An empty sequence still sets the field, to an empty list; only a missing key or None leaves
    // it unset.
    if (nb::object v = get_optional(mapping, KX_NAME("eo_union_members")); v.is_valid() && !v.is_none())
        t.union_members = member_list_from_py(v, depth + 1);
    if (nb::object v = get_optional(mapping, KX_NAME("compare")); v.is_valid()) t.compare = truthy(v);
    if (nb::object v = get_optional(mapping, KX_NAME("storage_class")); v.is_valid() && !v.is_none()) {
        auto s = storage_class_from_name(py_str(v));
        if (!s) raise_value_error(diag_text<Diag::unknown_storage_class>(py_repr(v)));
        t.storage_class = *s;
    }
}

}  // namespace

// Converts as int() does, so 2.9 gives 2 and "7" gives 7, before to_int64 takes the result; `what`
// names the value for that step.
std::int64_t int_value(nb::handle value, std::string_view what) {
    nb::object as_int = nb::steal(PyNumber_Long(value.ptr()));
    if (!as_int.is_valid()) throw nb::python_error();
    return to_int64(as_int, what);
}

namespace {

// The category is checked first, so an unknown one raises before any other key is read.
TypeInfo strict_type_info_from_py(nb::handle mapping, int depth) {
    TypeInfo t;
    nb::object rt = get_item(mapping, KX_NAME("eo_runtime_type"));
    std::string rt_name = py_str(rt);
    auto runtime = runtime_from_name(rt_name);
    if (!runtime) raise_value_error(diag_text<Diag::unknown_runtime_type_record>(py_repr(rt)));
    t.runtime = *runtime;
    read_type_fields(mapping, t, false, depth);
    return t;
}

std::vector<TypeInfo> member_list_from_py(nb::handle sequence, int depth) {
    // Checked before any item is read. A lone record is at depth 0 and its members at depth 1, so
    // lists at depth 32 are read and one at depth 33 raises.
    if (depth > kMaxMemberNesting)
        raise_value_error(diag_text<Diag::union_members_too_deep>(std::to_string(kMaxMemberNesting)));
    std::vector<TypeInfo> out;
    for (nb::handle item : sequence) out.push_back(strict_type_info_from_py(item, depth));
    return out;
}

}  // namespace

TypeInfo type_info_from_py(nb::handle mapping) { return strict_type_info_from_py(mapping, 0); }

HostTypeRecord type_record_from_py(nb::handle mapping) {
    HostTypeRecord r;
    // Stands unless a known name replaces it below: the text "Foo" leaves Union here, with
    // has_runtime true and known_runtime false.
    r.type.runtime = Runtime::Union;
    if (nb::object rt = get_optional(mapping, KX_NAME("eo_runtime_type")); rt.is_valid()) {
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

namespace {

// The runtime and storage-class texts as interned strs, one per enum value.
nb::handle runtime_text(Runtime r) {
    switch (r) {
        case Runtime::Int: return KX_NAME("Int");
        case Runtime::Bool: return KX_NAME("Bool");
        case Runtime::Float: return KX_NAME("Float");
        case Runtime::Object: return KX_NAME("Object");
        case Runtime::Enum: return KX_NAME("Enum");
        case Runtime::Union: return KX_NAME("Union");
    }
    // Reached only by a value outside the enumerators above.
    return KX_NAME("Union");
}

nb::handle storage_class_text(StorageClass s) {
    switch (s) {
        case StorageClass::Ssa: return KX_NAME("ssa");
        case StorageClass::Local: return KX_NAME("local");
        case StorageClass::Parameter: return KX_NAME("parameter");
    }
    return KX_NAME("ssa");
}

void set_key(nb::dict& d, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw nb::python_error();
}

// Takes the new reference of a C API call directly: a null result means that call failed, and its
// pending Python error is thrown here. The cast to a handle picks the other overload; without it
// this one would call itself.
void set_key(nb::dict& d, nb::handle key, nb::object value) {
    if (!value.is_valid()) throw nb::python_error();
    set_key(d, key, nb::handle(value));
}

nb::object int_object(std::int64_t v) { return nb::steal(PyLong_FromLongLong(v)); }

nb::handle bool_object(bool v) { return v ? Py_True : Py_False; }

}  // namespace

nb::dict type_info_to_py(const TypeInfo& t) {
    nb::dict d;
    set_key(d, KX_NAME("eo_runtime_type"), runtime_text(t.runtime));
    // The length is passed, so a text with a zero byte in it is kept whole; bytes that are not
    // valid UTF-8 raise the host's decoding error through set_key.
    set_key(d, KX_NAME("instance_type"),
            nb::steal(PyUnicode_DecodeUTF8(t.instance_type.data(), static_cast<Py_ssize_t>(t.instance_type.size()),
                                           nullptr)));
    set_key(d, KX_NAME("list_level"), int_object(t.list_level));
    set_key(d, KX_NAME("eo_can_be_none"), bool_object(t.can_be_none));
    if (t.ndarray_dtype) d[KX_NAME("ndarray_dtype")] = *t.ndarray_dtype;
    if (t.ndarray_rank) set_key(d, KX_NAME("ndarray_rank"), int_object(*t.ndarray_rank));
    if (t.is_const) set_key(d, KX_NAME("is_const"), bool_object(*t.is_const));
    if (t.union_members) set_key(d, KX_NAME("eo_union_members"), type_list_to_py(*t.union_members));
    if (t.compare) set_key(d, KX_NAME("compare"), bool_object(*t.compare));
    if (t.storage_class) set_key(d, KX_NAME("storage_class"), storage_class_text(*t.storage_class));
    return d;
}

nb::list type_list_to_py(const std::vector<TypeInfo>& types) {
    nb::list out;
    for (const auto& t : types) out.append(type_info_to_py(t));
    return out;
}

// Depth 0 puts the listed records level with a lone record, so their own members get the same
// nesting allowance.
std::vector<TypeInfo> type_list_from_py(nb::handle sequence) { return member_list_from_py(sequence, 0); }

}  // namespace kx::host
