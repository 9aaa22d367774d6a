// Bindings of the type model and diagnostics: type_utils, type_mangling,
// ndarray_types, error_helpers and docs_urls. Records cross as plain dicts and are
// read once here with the type model's defaults; the work is done by the C++ API.

#include "bindings/registry.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/docs_urls.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/type_model/ndarray_types.hpp"
#include "interpreter/type_model/type_mangling.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

namespace {

using kx::host::HostTypeRecord;
using kx::host::type_record_from_py;

// Adapts Python calls to the C++ type model and error formatters, then registers the wrappers in
// submodules of the root module. Typically a wrapper reads a dict into a HostTypeRecord, calls the
// kx function on its TypeInfo and converts the result back. The record also keeps the category's
// text and whether that category was present and known, which decides between a KeyError, the
// native rule and a comparison by text. Some comparisons go back to the dicts, because the
// converted record no longer shows whether a key was absent or held a default.
nb::object none_or_str(const std::optional<std::string>& s) {
    return s ? nb::object(nb::str(s->c_str(), s->size())) : nb::none();
}

// A record whose category is required: a missing eo_runtime_type is the KeyError.
HostTypeRecord required_record(nb::handle mapping) {
    // Only presence is demanded: a category that is present but unknown to the C++ side passes,
    // and its text stays in runtime_text for the caller to use.
    HostTypeRecord r = type_record_from_py(mapping);
    if (!r.has_runtime) kx::host::raise_key_error(nb::str("eo_runtime_type"));
    return r;
}

// Formats with the category's text as given, so a category without a C++ counterpart can still be
// shown. A record lacking the category raises KeyError.
std::string display(nb::handle mapping) {
    HostTypeRecord r = required_record(mapping);
    return kx::format_type_info_as(r.runtime_text, r.type);
}

// Bundles the location arguments for the C++ error functions. Only the function name and file name
// become optional text; the node and source lines are passed on as Python objects.
kx::ErrorPlace error_place(nb::handle node, nb::handle func_name, nb::handle source_lines, nb::handle filename) {
    return kx::ErrorPlace{node, kx::host::optional_message_text(func_name), source_lines, kx::host::optional_message_text(filename)};
}

// mapping.get(key), None when absent.
nb::object get_or_none(nb::handle mapping, const char* key) {
    // An absent key comes back as an invalid object, which must be replaced before its pointer is
    // used in a comparison.
    nb::object v = kx::host::get_optional(mapping, key);
    return v.is_valid() ? v : nb::none();
}

// Makes a shallow copy: the new dict can gain or lose keys without touching the caller's mapping,
// but the values are shared.
nb::dict copy_to_dict(nb::handle mapping) {
    // PyDict_Copy handles dicts and their subclasses; other inputs go through a call to dict(),
    // which accepts any mapping.
    PyObject* d = PyDict_Check(mapping.ptr()) ? PyDict_Copy(mapping.ptr())
                                              : PyObject_CallOneArg((PyObject*)&PyDict_Type, mapping.ptr());
    // Both calls return a new reference, or null with a Python error set, so the result is stolen
    // and not borrowed.
    if (!d) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

// ---- type_utils ----------------------------------------------------------------

nb::dict make_type_info_py(nb::handle runtime, nb::handle instance_type, nb::handle list_level,
                           nb::handle can_be_none, nb::handle ndarray_dtype, nb::handle ndarray_rank) {
    // The check runs before the dict is built, so a refused combination of category, instance type
    // and noneability yields no record.
    kx::check_noneable(kx::host::py_str(runtime), kx::host::py_str(instance_type), kx::host::truthy(can_be_none));
    nb::dict d;
    d["eo_runtime_type"] = runtime;
    d["instance_type"] = instance_type;
    d["list_level"] = list_level;
    d["eo_can_be_none"] = can_be_none;
    // A None dtype or rank leaves its key out, so records that are not arrays carry no array keys.
    if (!ndarray_dtype.is_none()) d["ndarray_dtype"] = ndarray_dtype;
    if (!ndarray_rank.is_none()) d["ndarray_rank"] = ndarray_rank;
    return d;
}

// Works on a copy, so the caller's record keeps its storage class. None means removing the key,
// not storing None under it.
nb::dict copy_type_info_with_storage_py(nb::handle type_info, nb::handle storage_class) {
    nb::dict d = copy_to_dict(type_info);
    if (storage_class.is_none()) {
        // Deleting a missing key would raise KeyError, hence the test.
        if (d.contains("storage_class")) nb::del(d["storage_class"]);
    } else {
        d["storage_class"] = storage_class;
    }
    return d;
}

// Reduces a temp record to its type keys and fills in defaults; other keys, storage_class among
// them, are dropped. A record holding just a category and a storage class comes out with the
// category, instance_type "", list_level 0 and eo_can_be_none False.
nb::dict extract_type_info_py(nb::handle temp_info) {
    nb::dict d;
    // The category has no fallback, unlike the keys that follow.
    d["eo_runtime_type"] = kx::host::get_item(temp_info, "eo_runtime_type");
    auto copy_or = [&](const char* key, nb::object fallback) {
        nb::object v = kx::host::get_optional(temp_info, key);
        d[key] = v.is_valid() ? v : fallback;
    };
    copy_or("instance_type", nb::str(""));
    copy_or("list_level", nb::int_(0));
    copy_or("eo_can_be_none", nb::bool_(false));
    // Array keys are copied only when present and get no default, so their absence survives the
    // extraction.
    for (const char* key : {"ndarray_dtype", "ndarray_rank"})
        if (nb::object v = kx::host::get_optional(temp_info, key); v.is_valid()) d[key] = v;
    // A false is_const is left out, so it gives the same result as an absent one; any true value
    // is stored as True.
    if (nb::object v = kx::host::get_optional(temp_info, "is_const"); v.is_valid() && kx::host::truthy(v))
        d["is_const"] = true;
    return d;
}

// Predicates: a record whose category is absent or unknown matches no category;
// the scalar family needs the category once the list level is 0.
template <bool (*Pred)(const kx::TypeInfo&), bool NeedsRuntimeAtLevel0>
bool predicate_py(nb::handle type_info) {
    // Pred and the flag are template arguments, so each registration gets its own plain function.
    // With the flag set, a record of list_level 0 without a category raises KeyError, while one of
    // list_level 1 goes on to Pred.
    HostTypeRecord r = type_record_from_py(type_info);
    if (NeedsRuntimeAtLevel0 && r.type.list_level == 0 && !r.has_runtime)
        kx::host::raise_key_error(nb::str("eo_runtime_type"));
    return Pred(r.type);
}

// The set of built-in object names is read from the built-in methods registry at
// each call, so a set the registry module holds at that moment is the one asked.
bool is_builtin_object_py(nb::handle type_info) {
    HostTypeRecord r = type_record_from_py(type_info);
    // Other categories are answered here without looking up the registry module. The list level is
    // not consulted, so a list of objects is judged by its instance type.
    if (r.type.runtime != kx::Runtime::Object) return false;
    nb::object names = kx::host::module("kestrix.interpreter.builtin_methods_registry").attr("BUILTIN_OBJECT_TYPES");
    nb::str name(r.type.instance_type.c_str(), r.type.instance_type.size());
    // The sequence protocol works with whatever container the registry holds; -1 means the test
    // itself raised.
    int has = PySequence_Contains(names.ptr(), name.ptr());
    if (has < 0) throw nb::python_error();
    return has != 0;
}

// a.get(key, fallback) == b.get(key, fallback), compared by the host.
bool stored_values_equal(nb::handle a, nb::handle b, const char* key, nb::handle fallback) {
    // The fallback stands in for an absent key on either side. With fallback False, an absent key
    // equals a stored False but not a stored True.
    nb::object va = kx::host::get_optional(a, key), vb = kx::host::get_optional(b, key);
    int eq = PyObject_RichCompareBool(va.is_valid() ? va.ptr() : fallback.ptr(),
                                      vb.is_valid() ? vb.ptr() : fallback.ptr(), Py_EQ);
    if (eq < 0) throw nb::python_error();
    return eq != 0;
}

// A record that does not mention noneability counts as not noneable, so it matches one that stores
// False.
bool same_stored_noneability(nb::handle a, nb::handle b) {
    return stored_values_equal(a, b, "eo_can_be_none", Py_False);
}

bool types_match_exactly_py(nb::handle a, nb::handle b) {
    // Both records are converted before anything is compared, so a malformed one raises even when
    // the categories already differ.
    HostTypeRecord ra = type_record_from_py(a), rb = type_record_from_py(b);
    // The category is compared as stored, an absent one reading as None.
    return stored_values_equal(a, b, "eo_runtime_type", Py_None) && kx::types_match_exactly(ra.type, rb.type) &&
           same_stored_noneability(a, b);
}

// Structural keys compared as stored: an absent key equals only an absent key or None.
bool types_match_ignoring_const_py(nb::handle a, nb::handle b) {
    // No type defaults are applied here, unlike in types_match_exactly_py: a record without
    // list_level does not match one that stores 0, because None differs from 0. is_const and
    // storage_class are not in the list and so cannot cause a mismatch.
    for (const char* key :
         {"eo_runtime_type", "instance_type", "list_level", "eo_can_be_none", "ndarray_dtype", "ndarray_rank"}) {
        // The objects from get_or_none are temporaries that live until the end of this statement,
        // which keeps the raw pointers valid during the comparison.
        int eq = PyObject_RichCompareBool(get_or_none(a, key).ptr(), get_or_none(b, key).ptr(), Py_EQ);
        if (eq < 0) throw nb::python_error();
        if (!eq) return false;
    }
    return true;
}

// Hands the stripped type and the flag for whether it was optional back to Python as a pair.
nb::tuple unwrap_optional_py(nb::handle tp) {
    auto [inner, optional] = kx::host::unwrap_optional(tp);
    return nb::make_tuple(inner, optional);
}

// The program's registry when `registry` is one (asked directly), else null.
kx::DataclassRegistry* native_registry(nb::handle registry) {
    // try_cast reports a failed conversion by returning false, so a registry written in Python
    // gives null here and the caller takes its generic path.
    kx::DataclassRegistry* native = nullptr;
    if (registry.is_valid() && !registry.is_none() && nb::try_cast<kx::DataclassRegistry*>(registry, native))
        return native;
    return nullptr;
}

// A temp missing from the table counts as not const and raises no KeyError; its record is read
// only after that test.
bool is_temp_const_py(nb::handle temp, nb::handle temp_types, nb::handle registry) {
    int has = PySequence_Contains(temp_types.ptr(), temp.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return false;
    HostTypeRecord r = type_record_from_py(temp_types[temp]);
    // The overload taking the native pointer reads the C++ registry directly; the one below
    // receives the Python object as it came, None included.
    if (kx::DataclassRegistry* native = native_registry(registry)) return kx::is_temp_const(&r.type, native);
    return kx::is_temp_const(&r.type, registry);
}

nb::tuple sortable_list_category_py(nb::handle list_type, nb::handle registry) {
    HostTypeRecord r = type_record_from_py(list_type);
    kx::DataclassRegistry* native = native_registry(registry);
    // The native path needs both a C++ registry and a known category. Otherwise the category's
    // text goes along with the record, even when the registry itself is native.
    kx::SortableListCategory s = native && r.known_runtime ? kx::sortable_list_category(r.type, native)
                                                           : kx::sortable_list_category_as(r.runtime_text, r.type, registry);
    return nb::make_tuple(none_or_str(s.category), none_or_str(s.reason));
}

// Recognises the special records standing for None and for an empty list. known_runtime is tested
// first so that the predicates are not asked about a category the C++ side could not map.
bool is_marker_record(const HostTypeRecord& r) {
    return r.known_runtime &&
           (kx::is_none_signalling_value(r.type) || kx::is_empty_list_signalling_value(r.type));
}

// Works in three stages: a lone ordinary operand is returned at once, then every operand is
// validated and collected, and last the C++ API merges them. The location arguments serve only the
// errors of that merge.
nb::dict find_common_type_py(nb::handle types, nb::handle context_name, nb::handle error_node, nb::handle func_name,
                             nb::handle source_lines, nb::handle filename) {
    std::vector<nb::object> items;
    // Taking owned references in one pass lets `types` be any iterable, a generator included, even
    // though the items are read again below.
    for (nb::handle item : types) items.push_back(nb::borrow(item));
    // A lone operand needs no merging, so it keeps its category even when the C++ side does not
    // know it. A lone None or empty-list marker still goes through find_common_type.
    if (items.size() == 1 && !is_marker_record(type_record_from_py(items[0])))
        return extract_type_info_py(items[0]);
    std::vector<kx::TypeInfo> operands;
    operands.reserve(items.size());
    for (const nb::object& item : items) {
        // From here a missing category is a KeyError, raised before the test for an unknown one.
        HostTypeRecord r = required_record(item);
        // Operands are classified in order, so the first scalar of no known
        // category is the one refused, before later operands are read.
        bool list_like = r.type.list_level >= 1 || r.type.instance_type == kx::kEmptyListName;
        // An unknown category is refused at any list level, but Union only for a scalar: a Union
        // record with list_level 1 passes, and with list_level 0 it raises unless its instance
        // type is the empty-list name.
        if (!r.known_runtime || (!list_like && r.type.runtime == kx::Runtime::Union))
            kx::host::raise_value_error(kx::diag_text<kx::Diag::unknown_runtime_type>(r.runtime_text));
        // The type is moved out, so r must not be read after this.
        operands.push_back(std::move(r.type));
    }
    // An explicit None gets the same wording as the registered default.
    std::string context = context_name.is_none() ? std::string("values") : kx::host::py_str(context_name);
    kx::TypeInfo common =
        kx::find_common_type(operands, context, error_place(error_node, func_name, source_lines, filename));
    return kx::host::type_info_to_py(common);
}

void raise_placeholder_list_type_error_py(nb::handle type_info, nb::handle context_name, nb::handle error_node,
                                          nb::handle func_name, nb::handle source_lines, nb::handle filename) {
    // The type is rendered to text here, so a record with a category unknown to C++ can still be
    // named in the error. One with no category at all raises KeyError in display instead.
    kx::raise_placeholder_list_type_error_for(display(type_info), kx::host::py_str(context_name),
                                              error_place(error_node, func_name, source_lines, filename));
}

nb::str ndarray_dtype_py(nb::handle t) {
    // Read without required_record, so a record lacking its category is accepted, as it is for the
    // rank and the identity key below.
    std::string dtype = kx::ndarray_dtype_of(type_record_from_py(t).type);
    return nb::str(dtype.data(), dtype.size());
}

std::int64_t ndarray_rank_py(nb::handle t) { return kx::ndarray_rank_of(type_record_from_py(t).type); }

// The key crosses as a plain tuple in the order instance type, dtype, rank, which Python callers
// can compare or unpack.
nb::tuple object_identity_key_py(nb::handle t) {
    kx::ObjectIdentityKey k = kx::object_identity_key(type_record_from_py(t).type);
    return nb::make_tuple(k.instance_type, k.dtype, k.rank);
}

// ---- type_mangling -------------------------------------------------------------

// mapping.get(key) as text, `fallback` when absent.
std::string text_or(nb::handle mapping, nb::handle key, const char* fallback) {
    // Works on the stored value and not on a HostTypeRecord, so the caller chooses the fallback
    // text for each key.
    nb::object v = kx::host::get_optional(mapping, key);
    return v.is_valid() ? kx::host::py_str(v) : std::string(fallback);
}

// The token reads its fields as the host would: texts by str(), flags by truth,
// and the list level as int() of the value, an absent or false value being 0.
std::string type_token_py(nb::handle t) {
    kx::TokenFields f;
    // A record without a category still gets a token, with "?" in that place, where
    // required_record would raise.
    f.runtime = text_or(t, KX_NAME("eo_runtime_type"), "?");
    f.instance_type = text_or(t, KX_NAME("instance_type"), "");
    // Dtype and rank are read only for arrays, so stray array keys on another record do not alter
    // its token. The rank stays text, and a missing one counts as "1".
    if (f.instance_type == kx::kNDArrayName) {
        f.dtype = text_or(t, KX_NAME("ndarray_dtype"), "");
        f.rank = text_or(t, KX_NAME("ndarray_rank"), "1");
    }
    // Truth is tested before the integer conversion, so a stored None or empty text leaves the
    // level at its default and does not reach int_value.
    if (nb::object level = kx::host::get_optional(t, KX_NAME("list_level")); level.is_valid() && kx::host::truthy(level)) {
        f.list_level = kx::host::int_value(level, "list_level");
    }
    // An absent key gives an invalid object, so validity has to be tested before its truth; the
    // noneability flag below follows the same order.
    nb::object is_const = kx::host::get_optional(t, KX_NAME("is_const"));
    f.is_const = is_const.is_valid() && kx::host::truthy(is_const);
    nb::object none = kx::host::get_optional(t, KX_NAME("eo_can_be_none"));
    f.can_be_none = none.is_valid() && kx::host::truthy(none);
    return kx::type_token_of(f);
}

// Appends one token per parameter, each led by "$", in call order: base "f" with tokens A and B
// gives "f$A$B". None and an empty sequence both leave the base name unchanged.
std::string mangle_py(nb::handle base_name, nb::handle param_specs) {
    std::string name = kx::host::py_str(base_name);
    if (param_specs.is_none()) return name;
    for (nb::handle param : param_specs) name += "$" + type_token_py(param);
    return name;
}

// ---- error_helpers -------------------------------------------------------------

std::string format_error_with_context_py(nb::handle func_name, nb::handle source_lines, nb::handle node,
                                         nb::handle message, nb::handle filename) {
    // The node and source lines go through as Python objects, while the function name and message
    // are turned into text; the file name may be missing.
    return kx::format_error_with_context(kx::host::py_str(func_name), source_lines, node,
                                         kx::host::py_str(message), kx::host::optional_message_text(filename));
}

void attach_location_note_py(nb::handle exc, nb::handle func_name, nb::handle source_lines, nb::handle node,
                             nb::handle filename) {
    kx::attach_location_note(exc, kx::host::py_str(func_name), source_lines, node, kx::host::optional_message_text(filename));
}

// Decides in three steps: the C++ rule when both categories are known, then equality of the
// category texts, then the empty-list case. Either record lacking a category raises KeyError
// first.
bool is_subtype_py(nb::handle actual, nb::handle expected) {
    HostTypeRecord a = required_record(actual), e = required_record(expected);
    // Noneability is compared on the original mappings, with an absent key read as False, and the
    // result is handed to the C++ rule as a flag.
    const bool same_none = same_stored_noneability(actual, expected);
    // With both categories known this answer is final, and the fallbacks below are not tried.
    if (a.known_runtime && e.known_runtime) return kx::is_subtype(a.type, e.type, same_none);
    // A category this core does not know fits only itself, and a list slot takes [].
    if (a.runtime_text == e.runtime_text && kx::is_subtype(a.type, e.type, same_none)) return true;
    // An empty-list marker is thus accepted where the expected record has an unknown category and
    // list_level 1, but not where its list_level is 0.
    return a.known_runtime && kx::is_empty_list_signalling_value(a.type) && e.type.list_level >= 1;
}

}  // namespace

// The bool given to predicate_py is part of the Python behaviour: true makes a level-0 record
// without a category raise KeyError, false lets the predicate answer it. The list, marker and
// placeholder checks use false.
KX_BINDINGS("type_utils") {
    nb::module_ m = kx::bind::submodule(root, "type_utils");
    m.def("extract_type_info", &extract_type_info_py, nb::arg("temp_info"));
    // Leaving the argument out stores "ssa", while passing None removes the key; the two are not
    // the same.
    m.def("copy_type_info_with_storage", &copy_type_info_with_storage_py, nb::arg("type_info"),
          nb::arg("storage_class").none() = nb::str("ssa"));
    // Built once at registration, so readers of the attribute share one object, and changing it in
    // place would be seen by all of them.
    m.attr("BOOL_TYPE_INFO") = kx::host::type_info_to_py(kx::bool_type_info());
    m.def("make_type_info", &make_type_info_py, nb::arg("eo_runtime_type"), nb::arg("instance_type") = nb::str(""),
          nb::arg("list_level") = nb::int_(0), nb::arg("eo_can_be_none") = nb::bool_(false), nb::arg("ndarray_dtype").none() = nb::none(),
          nb::arg("ndarray_rank").none() = nb::none());
    m.def("is_scalar_int", &predicate_py<kx::is_scalar_int, true>, nb::arg("type_info"));
    m.def("is_scalar_bool", &predicate_py<kx::is_scalar_bool, true>, nb::arg("type_info"));
    m.def("is_scalar_int_or_bool", &predicate_py<kx::is_scalar_int_or_bool, true>, nb::arg("type_info"));
    m.def("is_scalar_float", &predicate_py<kx::is_scalar_float, true>, nb::arg("type_info"));
    m.def("is_scalar_object", &predicate_py<kx::is_scalar_object, true>, nb::arg("type_info"));
    m.def("is_scalar_numeric", &predicate_py<kx::is_scalar_numeric, true>, nb::arg("type_info"));
    m.def("is_list", &predicate_py<kx::is_list, false>, nb::arg("type_info"));
    // Takes the temp and the whole table, where the predicates around it take a single record.
    m.def("is_temp_const", &is_temp_const_py, nb::arg("temp"), nb::arg("temp_types"),
          nb::arg("dataclass_registry").none());
    m.def("find_common_type", &find_common_type_py, nb::arg("types"), nb::arg("context_name").none() = nb::str("values"),
          nb::arg("error_node").none() = nb::none(), nb::arg("func_name").none() = nb::none(),
          nb::arg("source_lines").none() = nb::none(), nb::arg("filename").none() = nb::none());
    m.def("format_type_info", &display, nb::arg("type_info"));
    m.def("object_certainly_not_none", &predicate_py<kx::object_certainly_not_none, false>, nb::arg("type_info"));
    m.def("_types_match_exactly", &types_match_exactly_py, nb::arg("type1"), nb::arg("type2"));
    m.def("_is_user_defined_object", &predicate_py<kx::is_user_defined_object, true>, nb::arg("type_info"));
    m.def("is_builtin_object", &is_builtin_object_py, nb::arg("type_info"));
    m.def("is_empty_list_signalling_value", &predicate_py<kx::is_empty_list_signalling_value, false>,
          nb::arg("type_info"));
    m.def("is_none_signalling_value", &predicate_py<kx::is_none_signalling_value, false>, nb::arg("type_info"));
    m.def("is_placeholder_list_type", &predicate_py<kx::is_placeholder_list_type, false>, nb::arg("type_info"));
    m.def("raise_placeholder_list_type_error", &raise_placeholder_list_type_error_py, nb::arg("type_info"),
          nb::arg("context_name").none(), nb::arg("error_node").none() = nb::none(),
          nb::arg("func_name").none() = nb::none(), nb::arg("source_lines").none() = nb::none(),
          nb::arg("filename").none() = nb::none());
    m.def("types_match_ignoring_const", &types_match_ignoring_const_py, nb::arg("a"), nb::arg("b"));
    m.def("is_scalar_enum", &predicate_py<kx::is_scalar_enum, true>, nb::arg("type_info"));
    m.def("sortable_list_category", &sortable_list_category_py, nb::arg("list_type"),
          nb::arg("dataclass_registry").none());
    m.def("_unwrap_optional", &unwrap_optional_py, nb::arg("tp").none());
    m.def("_ndarray_dtype", &ndarray_dtype_py, nb::arg("type_info"));
    m.def("_ndarray_rank", &ndarray_rank_py, nb::arg("type_info"));
    m.def("_object_identity_key", &object_identity_key_py, nb::arg("type_info"));
}

KX_BINDINGS("type_mangling") {
    nb::module_ m = kx::bind::submodule(root, "type_mangling");
    m.def("type_token", &type_token_py, nb::arg("t"));
    m.def("mangle", &mangle_py, nb::arg("base_name"), nb::arg("param_specs").none());
    // The result is copied into a std::string, so it does not depend on the lifetime of the
    // argument's text.
    m.def("base_of", [](std::string_view name) { return std::string(kx::base_of(name)); }, nb::arg("mangled_name"));
}

KX_BINDINGS("ndarray_types") {
    nb::module_ m = kx::bind::submodule(root, "ndarray_types");
    m.def("ndarray_dtype_to_scalar_type",
          [](std::string_view dtype_name) {
              return kx::host::type_info_to_py(kx::ndarray_dtype_to_scalar_type(dtype_name));
          },
          nb::arg("dtype_name"));
    m.def("ndarray_index_result_type",
          [](nb::handle array_type, std::int64_t num_indices) {
              // Only the dtype and the rank are read, whatever the record's name.
              kx::TypeInfo array = kx::make_object(kx::kNDArrayName);
              // A missing dtype or rank keeps the value make_object gave it; only keys that are
              // present override it.
              if (nb::object v = kx::host::get_optional(array_type, "ndarray_dtype"); v.is_valid())
                  array.ndarray_dtype = kx::host::py_str(v);
              if (nb::object v = kx::host::get_optional(array_type, "ndarray_rank"); v.is_valid())
                  array.ndarray_rank = kx::host::int_value(v, "ndarray_rank");
              // The index count is passed on as it came; the rule relating it to the rank lies in
              // the C++ function.
              return kx::host::type_info_to_py(kx::ndarray_index_result_type(array, num_indices));
          },
          nb::arg("array_type"), nb::arg("num_indices"));
}

KX_BINDINGS("error_helpers") {
    nb::module_ m = kx::bind::submodule(root, "error_helpers");
    m.def("format_error_with_context", &format_error_with_context_py, nb::arg("func_name").none(),
          nb::arg("source_lines").none(), nb::arg("node").none(), nb::arg("message").none(),
          nb::arg("filename").none() = nb::none());
    m.def("attach_location_note", &attach_location_note_py, nb::arg("exc").none(), nb::arg("func_name").none(),
          nb::arg("source_lines").none(), nb::arg("node").none(), nb::arg("filename").none() = nb::none());
    m.def(
        "_attach_definition_note",
        [](nb::handle exc, nb::handle obj, nb::handle display_name) {
            // The display name is turned into text here, while the exception and the object stay
            // Python objects for the C++ side to work on.
            kx::attach_definition_note(exc, obj, kx::host::message_text(display_name));
        },
        nb::arg("exc").none(), nb::arg("obj").none(), nb::arg("display_name").none());
    // The refusals that the compile driver makes in Python, raised as every
    // other refusal is: as the front end's own, their text as it was given.
    m.def(
        "_refuse", [](nb::handle message) { kx::host::raise_own(nb::handle(PyExc_ValueError)(message)); },
        nb::arg("message").none());
    m.def(
        "_definition_place", [](nb::handle func) { return kx::function_definition_place(func); },
        nb::arg("func").none());
    m.def("format_type_mismatch_error",
          [](nb::handle func_name, nb::handle source_lines, nb::handle node, nb::handle var_name,
             nb::handle expected_type, nb::handle actual_type, nb::handle filename) {
              // var_name is optional text here, so the message can be made without one; the field,
              // uninitialized and redeclaration formatters below convert their name
              // unconditionally.
              return kx::format_type_mismatch_error(kx::host::py_str(func_name), source_lines, node,
                                                    kx::host::optional_message_text(var_name), kx::host::py_str(expected_type),
                                                    kx::host::py_str(actual_type), kx::host::optional_message_text(filename));
          },
          nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("var_name").none(), nb::arg("expected_type").none(), nb::arg("actual_type").none(),
          nb::arg("filename").none() = nb::none());
    m.def("format_field_type_error",
          [](nb::handle func_name, nb::handle source_lines, nb::handle node, nb::handle field_name,
             nb::handle expected_type, nb::handle actual_type, nb::handle filename) {
              return kx::format_field_type_error(kx::host::py_str(func_name), source_lines, node,
                                                 kx::host::py_str(field_name), kx::host::py_str(expected_type),
                                                 kx::host::py_str(actual_type), kx::host::optional_message_text(filename));
          },
          nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("field_name").none(), nb::arg("expected_type").none(), nb::arg("actual_type").none(),
          nb::arg("filename").none() = nb::none());
    m.def("format_uninitialized_error",
          [](nb::handle func_name, nb::handle source_lines, nb::handle node, nb::handle var_name,
             nb::handle filename) {
              return kx::format_uninitialized_error(kx::host::py_str(func_name), source_lines, node,
                                                    kx::host::py_str(var_name), kx::host::optional_message_text(filename));
          },
          nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("var_name").none(), nb::arg("filename").none() = nb::none());
    m.def("format_parameter_redeclaration_error",
          [](nb::handle func_name, nb::handle source_lines, nb::handle node, nb::handle param_name,
             nb::handle filename) {
              return kx::format_parameter_redeclaration_error(kx::host::py_str(func_name), source_lines, node,
                                                              kx::host::py_str(param_name),
                                                              kx::host::optional_message_text(filename));
          },
          nb::arg("func_name").none(), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("param_name").none(), nb::arg("filename").none() = nb::none());
    m.def("format_type_info", &display, nb::arg("type_info"));
    // Bound to the same function as format_type_info, so a field record also needs
    // eo_runtime_type, or a KeyError is raised.
    m.def("format_field_type", &display, nb::arg("field_info"));
    m.def("is_subtype", &is_subtype_py, nb::arg("actual_type_info"), nb::arg("expected_type_info"));
    m.def("make_value_count_error",
          [](nb::handle context_name, nb::handle expected_count, nb::handle received_count) {
              // Counts are compared by Python equality and not converted to integers, so a text
              // such as "at least 2" is allowed: it equals neither 0 nor 1 and is printed as
              // given.
              auto equals = [](nb::handle value, long number) {
                  int eq = PyObject_RichCompareBool(value.ptr(), nb::int_(number).ptr(), Py_EQ);
                  if (eq < 0) throw nb::python_error();
                  return eq != 0;
              };
              // The two flags tell the formatter that nothing was received and that exactly one
              // value was expected. Expected 1 and received 0 sets both; expected 3 and received 2
              // sets neither.
              return kx::make_value_count_error(kx::host::py_str(context_name), kx::host::py_str(expected_count),
                                                kx::host::py_str(received_count), equals(received_count, 0),
                                                equals(expected_count, 1));
          },
          nb::arg("context_name").none(), nb::arg("expected_count").none(), nb::arg("received_count").none());
}

KX_BINDINGS("docs_urls") {
    nb::module_ m = kx::bind::submodule(root, "docs_urls");
    // The constants are copied into strings, which become ordinary Python str attributes of the
    // module.
    m.attr("DOCS_BASE") = std::string(kx::DOCS_BASE);
    m.attr("MORVEL_REFERENCE") = std::string(kx::MORVEL_REFERENCE);
    m.attr("TROUBLESHOOTING") = std::string(kx::TROUBLESHOOTING);
    // Without a url the note uses the reference address. Its default is built from data and size,
    // because a string view need not end in a null byte.
    m.def("add_docs_note",
          [](nb::handle exc, nb::handle url) { kx::add_docs_note(exc, kx::host::py_str(url)); },
          nb::arg("exc").none(), nb::arg("url").none() = nb::str(kx::MORVEL_REFERENCE.data(), kx::MORVEL_REFERENCE.size()));
}
