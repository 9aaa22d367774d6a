// Python bindings of the class and enum registries and default validation.
#include "bindings/registry.hpp"
#include "host/host.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/intake/default_validator.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <set>
#include <string>
#include <vector>

using namespace nb::literals;

namespace {

using kx::DataclassRegistry;
using kx::DefaultValue;
using kx::EnumRegistry;
using kx::TypeInfo;
namespace host = kx::host;
using kx::bind::gc_slots;

// Turns the null object that C++ lookups use for "nothing found" into Python's None. A null handle
// is not a Python object, so the bindings below that may find nothing pass their result through
// here before it goes out.
nb::object or_none(nb::object o) { return o.is_valid() ? o : nb::none(); }

// The declared type of a default from the host: the three core keys must be
// present (the host's KeyError otherwise); the category is taken as text.
kx::DefaultTarget default_target_from_py(nb::handle mapping) {
    // The three core keys are read in a fixed order, so a mapping that lacks several of them
    // reports the first missing one: eo_runtime_type, then list_level, then eo_can_be_none.
    kx::DefaultTarget t;
    t.runtime = host::py_str(host::get_item(mapping, "eo_runtime_type"));
    // The second argument gives the conversion the key's name, alongside the value it has to turn
    // into an integer.
    t.list_level = host::to_int64(host::get_item(mapping, "list_level"), "list_level");
    t.can_be_none = host::truthy(host::get_item(mapping, "eo_can_be_none"));
    // An absent key and a key holding None are treated alike: instance_type stays unset. Otherwise
    // the value is taken as text, as the category is.
    if (nb::object v = host::get_optional(mapping, "instance_type"); v.is_valid() && !v.is_none())
        t.instance_type = host::py_str(v);
    return t;
}

// Moves the record into a new Python object, so each call gives a distinct instance.
// get_field_default uses it when the registry has no stored default object to share.
nb::object default_object(DefaultValue d) { return nb::cast(std::move(d)); }

// Turns an index received from Python into one that is valid for the class tables, or raises
// ValueError with the offending number in its text. With three classes registered, 0 to 2 pass,
// while 3 and -1 are refused.
std::size_t checked_index(const DataclassRegistry& r, nb::handle i) {
    std::int64_t v = host::to_int64(i, "class index");
    // The sign is tested while the value is still signed; once cast to std::size_t, -1 would be a
    // huge positive number. The cast on the right is therefore reached only for values of zero or
    // more.
    if (v < 0 || static_cast<std::size_t>(v) >= r.class_count())
        host::raise_value_error(kx::diag_text<kx::Diag::class_index_not_registered>(std::to_string(v)));
    return static_cast<std::size_t>(v);
}

// ---- host views of the class registry's tables ------------------------------------------------
// Each read builds fresh containers from the registry's C++ tables; the field
// type dicts and the DefaultValue objects are the stored ones, so they keep
// their identity from one read to the next.

nb::object optional_text(const std::optional<std::string>& s) {
    // Absent text becomes a null object rather than None, because by_canonical_name reads null as
    // "leave this class out". An empty but present string is still a valid object and keeps its
    // entry.
    return s ? nb::object(nb::str(s->c_str())) : nb::object();
}

// Copies the texts in their order, so a position in the Python list is the same position in the
// C++ vector. An empty vector gives an empty list, not None.
nb::list text_list(const std::vector<std::string>& texts) {
    nb::list out;
    for (const std::string& t : texts) out.append(t);
    return out;
}

// Indices become Python ints, so they can be compared with the values of _class_to_index and used
// to index the per-class lists.
nb::set index_set(const std::set<std::size_t>& indices) {
    nb::set out;
    for (std::size_t i : indices) out.add(nb::int_(i));
    return out;
}

// A list with value(i) for every registered class, in index order.
template <class Value>
nb::list per_class_list(const DataclassRegistry& r, Value value) {
    // List position and class index are the same number, which is why no class is ever skipped
    // here: leaving one out would shift those after it. A value that has nothing to show must
    // still give an object, such as an empty list.
    nb::list out;
    for (std::size_t i = 0; i < r.class_count(); ++i) out.append(value(i));
    return out;
}

// A dict from class object to value(i) for every registered class.
template <class Value>
nb::dict by_class(const DataclassRegistry& r, Value value) {
    // Keys are the class objects themselves, so two classes that share a bare name keep separate
    // entries. Insertion follows the index, and Python dicts preserve it when iterated.
    nb::dict out;
    for (std::size_t i = 0; i < r.class_count(); ++i) out[r.class_at(i)] = value(i);
    return out;
}

// A dict from canonical name to value(i) over the first `n` classes, leaving
// out the classes for which value(i) gives a null object.
template <class Value>
nb::dict by_canonical_name(const DataclassRegistry& r, std::size_t n, Value value) {
    // The bound n lets a result table that is shorter than the class table be shown: with five
    // classes and three results, only indices 0 to 2 are visited. The second test covers the
    // opposite case, where classes have gone but results remain, so canonical_name_at is not asked
    // for an index past the end.
    nb::dict out;
    for (std::size_t i = 0; i < n && i < r.class_count(); ++i) {
        // Holding the value as a plain nb::object lets one template serve callbacks that return
        // ints, bools, sets or possibly null objects.
        nb::object v = value(i);
        if (v.is_valid()) out[r.canonical_name_at(i).c_str()] = v;
    }
    return out;
}

// borrow takes a new reference for the list and leaves the registry's own reference untouched, so
// the list stays usable even if the registry later drops the class.
nb::list classes_view(const DataclassRegistry& r) {
    return per_class_list(r, [&](std::size_t i) { return nb::borrow(r.class_at(i)); });
}

nb::dict class_to_index_view(const DataclassRegistry& r) {
    return by_class(r, [](std::size_t i) { return nb::int_(i); });
}

nb::dict class_to_canonical_name_view(const DataclassRegistry& r) {
    return by_class(r, [&](std::size_t i) { return nb::str(r.canonical_name_at(i).c_str()); });
}

// A class maps to a list here, since the registry can hold several qualified names for one class,
// whereas it has a single canonical name.
nb::dict class_to_qualified_names_view(const DataclassRegistry& r) {
    return by_class(r, [&](std::size_t i) { return text_list(r.qualified_names_at(i)); });
}

// Passes the full class count as the bound and never yields a null object, so no registered class
// is left out of this map.
nb::dict class_name_to_index_view(const DataclassRegistry& r) {
    return by_canonical_name(r, r.class_count(), [](std::size_t i) { return nb::int_(i); });
}

nb::list class_field_names_view(const DataclassRegistry& r) {
    return per_class_list(r, [&](std::size_t i) { return text_list(r.field_names_at(i)); });
}

// The inverse of _class_field_names, one dict per class: fields x, y, z give {x: 0, y: 1, z: 2}.
// The positions also index that class's entries in the field type, final flag and default lists.
nb::list class_field_to_index_view(const DataclassRegistry& r) {
    return per_class_list(r, [&](std::size_t i) {
        nb::dict m;
        const auto& names = r.field_names_at(i);
        for (std::size_t p = 0; p < names.size(); ++p) m[names[p].c_str()] = p;
        return m;
    });
}

// The C++ type table supplies only the number of fields; the objects come from py_field_type.
// Reading this view does not settle constness first, which get_field_type does.
nb::list class_field_types_view(const DataclassRegistry& r) {
    return per_class_list(r, [&](std::size_t i) {
        nb::list types;
        for (std::size_t p = 0; p < r.field_types_at(i).size(); ++p) types.append(r.py_field_type(i, p));
        return types;
    });
}

// One bool per field, at the field's own position, so the inner list lines up with the class's
// list of field names.
nb::list class_field_finals_view(const DataclassRegistry& r) {
    return per_class_list(r, [&](std::size_t i) {
        nb::list finals;
        for (bool b : r.field_finals_at(i)) finals.append(nb::bool_(b));
        return finals;
    });
}

// AttributeError before the first registration, as for an attribute never set.
nb::list class_validated_defaults_view(const DataclassRegistry& r) {
    if (!r.has_validated_defaults()) {
        // The Python error has to be set before the throw, because nb::python_error picks up the
        // error that is current when it is constructed. As an AttributeError raised from a
        // property, it makes hasattr answer False and lets getattr fall back on its default.
        PyErr_SetString(PyExc_AttributeError,
                        kx::diag_text<kx::Diag::registry_without_validated_defaults>().c_str());
        throw nb::python_error();
    }
    // Once defaults exist, a class without fields still gets its own empty list, which keeps the
    // outer positions equal to the class indices.
    return per_class_list(r, [&](std::size_t i) {
        nb::list defaults;
        for (const nb::object& d : r.field_default_objects_at(i)) defaults.append(d);
        return defaults;
    });
}

// Attaches the table views as properties without setters. Adding to or removing from a returned
// container changes only that copy, but the field type dicts and DefaultValue objects inside are
// shared, so changing one of those in place reaches the registry.
void bind_class_table_views(nb::class_<DataclassRegistry>& cls) {
    using R = DataclassRegistry;
    cls.def_prop_ro("_classes", &classes_view)
        .def_prop_ro("_class_to_index", &class_to_index_view)
        .def_prop_ro("_class_to_canonical_name", &class_to_canonical_name_view)
        .def_prop_ro("_class_to_qualified_names", &class_to_qualified_names_view)
        .def_prop_ro("_class_name_to_index", &class_name_to_index_view)
        .def_prop_ro("_class_field_names", &class_field_names_view)
        .def_prop_ro("_class_field_to_index", &class_field_to_index_view)
        .def_prop_ro("_class_field_types", &class_field_types_view)
        .def_prop_ro("_class_field_finals", &class_field_finals_view)
        .def_prop_ro("_class_validated_defaults", &class_validated_defaults_view)
        .def_prop_ro("_const_class_indices", [](const R& r) { return index_set(r.const_class_indices()); })
        .def_prop_ro("_world_class_indices", [](const R& r) { return index_set(r.world_class_indices()); })
        .def_prop_ro("_class_has_user_eq",
                     [](const R& r) {
                         // User-written facts are bounded by the class count, not by a result
                         // table, so they cover every registered class whether or not equality or
                         // order has been computed.
                         return by_canonical_name(r, r.class_count(),
                                                  [&](std::size_t i) { return nb::bool_(r.user_eq_at(i)); });
                     })
        .def_prop_ro("_class_has_user_hash",
                     [](const R& r) {
                         return by_canonical_name(r, r.class_count(),
                                                  [&](std::size_t i) { return nb::bool_(r.user_hash_at(i)); });
                     })
        .def_prop_ro("_class_user_dunders",
                     [](const R& r) {
                         // The set is wrapped as a valid object even when it is empty, so a class
                         // without such methods appears with an empty set instead of being left
                         // out.
                         return by_canonical_name(r, r.class_count(), [&](std::size_t i) {
                             nb::set names;
                             for (const std::string& d : r.user_dunders_at(i)) names.add(nb::str(d.c_str()));
                             return nb::object(names);
                         });
                     })
        .def_prop_ro("_class_eq_eligible",
                     [](const R& r) {
                         // This view and the four after it take their bound from a result table
                         // and do not trigger the computation that fills it. Classes without a
                         // result yet are simply missing, so a reader that needs complete answers
                         // has to finalize first.
                         return by_canonical_name(r, r.eq_results().size(), [&](std::size_t i) {
                             return nb::bool_(r.eq_results()[i].eligible);
                         });
                     })
        .def_prop_ro("_class_eq_ineligible_reason",
                     [](const R& r) {
                         // A class appears here only when its result carries a reason, so a
                         // missing name can mean either "no reason" or "no result yet".
                         // _class_eq_eligible tells the two apart.
                         return by_canonical_name(r, r.eq_results().size(), [&](std::size_t i) {
                             return optional_text(r.eq_results()[i].reason);
                         });
                     })
        .def_prop_ro("_class_eq_reaches_cycle",
                     [](const R& r) {
                         return by_canonical_name(r, r.eq_results().size(), [&](std::size_t i) {
                             return nb::bool_(r.eq_results()[i].reaches_cycle);
                         });
                     })
        .def_prop_ro("_class_order_info",
                     [](const R& r) {
                         // Classes whose result holds no order info are left out rather than
                         // mapped to None; the others map to a (category, count) tuple.
                         return by_canonical_name(r, r.order_results().size(), [&](std::size_t i) {
                             const auto& info = r.order_results()[i].info;
                             return info ? nb::object(nb::make_tuple(info->category, info->count)) : nb::object();
                         });
                     })
        .def_prop_ro("_class_order_reason", [](const R& r) {
            // Complements _class_order_info from the same result table: only classes with a
            // recorded reason are listed.
            return by_canonical_name(r, r.order_results().size(),
                                     [&](std::size_t i) { return optional_text(r.order_results()[i].reason); });
        });
}

}  // namespace

// Exposes the default record and the validation functions. The wrappers convert loosely typed host
// arguments to C++ values and then hand over to the kx functions, so the validation rules
// themselves are not here.
KX_BINDINGS("default_validator") {
    nb::module_ m = kx::bind::submodule(root, "default_validator");
    auto default_value_class = nb::class_<DefaultValue>(m, "DefaultValue");
    default_value_class
        .def(
            "__init__",
            [](DefaultValue* self, nb::handle has_default, nb::object value) {
                // nanobind passes __init__ storage that holds no object yet, so the record is
                // built in place; assigning to *self would treat raw memory as a live value.
                // has_default goes by truthiness, so 1 is stored as true.
                new (self) DefaultValue{host::truthy(has_default), std::move(value)};
            },
            "has_default"_a, "value"_a = nb::none())
        .def_rw("has_default", &DefaultValue::has_default)
        .def_rw("value", &DefaultValue::value)
        // A plain record: equal when its two fields are.
        .def(
            "__eq__",
            [](const DefaultValue& a, nb::handle other) -> nb::object {
                // NotImplemented lets Python try the other operand's comparison and then fall back
                // to identity, so comparing with an unrelated object such as 3 normally gives
                // False instead of an error.
                if (!nb::isinstance<DefaultValue>(other)) return nb::borrow(Py_NotImplemented);
                const DefaultValue& b = nb::cast<const DefaultValue&>(other);
                // The flags are compared first, so the values' own Python equality, which may run
                // user code or raise, is used only when the flags agree. It follows Python's
                // rules: a default of 1 equals a default of True.
                return nb::bool_(a.has_default == b.has_default && a.value.equal(b.value));
            },
            nb::is_operator())
        // Copied, deep-copied and pickled by its two fields.
        .def("__getstate__", [](const DefaultValue& d) { return nb::make_tuple(d.has_default, d.value); })
        .def("__setstate__", [](DefaultValue& d, const nb::tuple& state) {
            // The length is checked before anything is constructed or indexed, so a malformed
            // state raises TypeError with the storage still untouched.
            if (state.size() != 2) host::raise_type_error(kx::diag_text<kx::Diag::default_value_state_malformed>());
            // As in __init__, the target is raw storage and needs placement new. borrow gives the
            // record its own reference, since the state tuple may be freed after the call.
            new (&d) DefaultValue{host::truthy(state[0]), nb::borrow(state[1])};
        });
    // Compared by value, so (like a mutable dataclass) not hashable.
    default_value_class.attr("__hash__") = nb::none();

    m.def(
        "validate_default_from_ast",
        [](nb::handle default_ast, nb::handle expected_type, const std::string& context_name) {
            // Without a default the type is not consulted.
            if (default_ast.is_none()) return DefaultValue{};
            // The mapping is converted only on this path, so one that lacks a core key raises
            // KeyError when there is a default to check, and goes unnoticed when there is none.
            return kx::validate_default_from_ast(default_ast, default_target_from_py(expected_type), context_name);
        },
        "default_ast"_a.none(), "expected_type"_a, "context_name"_a = "parameter");
    m.def(
        "validate_dataclass_field_default",
        [](nb::handle field, nb::handle expected_type, const std::string& class_name) {
            // Returning early gives the same result as a parameter without a default: an empty
            // record, with expected_type never read.
            if (!kx::field_has_default(field)) return DefaultValue{};
            return kx::validate_dataclass_field_default(field, default_target_from_py(expected_type), class_name);
        },
        "field"_a, "expected_type"_a, "class_name"_a);
    m.def(
        "_extract_constant_from_ast",
        [](nb::handle node) {
            kx::AstConstant c = kx::extract_constant_from_ast(node);
            // The source type means something only for a constant, so for other nodes the third
            // item of the tuple is None. The first item is the one to test; the value is passed on
            // in both cases.
            nb::object kind = c.is_constant ? nb::object(nb::str(c.source_type.c_str())) : nb::none();
            return nb::make_tuple(c.is_constant, c.value, kind);
        },
        "node"_a.none());
    m.def(
        "_extract_constant_from_value",
        [](nb::handle value) {
            // Unlike the AST variant there is no is_constant flag: the pair of kind and shown
            // value goes out as it is.
            auto [kind, shown] = kx::extract_constant_from_value(value);
            return nb::make_tuple(kind, shown);
        },
        "value"_a.none());
    m.def(
        "_validate_and_coerce_default",
        [](nb::handle value, const std::string& source_type, const std::string& target_runtime_type,
           nb::handle list_level, nb::handle eo_can_be_none, const std::string& context_name,
           const std::string& error_repr) {
            // list_level and eo_can_be_none arrive as raw handles and are converted here, the
            // first as an integer and the second by truthiness, so None counts as false for the
            // latter.
            return kx::validate_and_coerce_default(value, source_type, target_runtime_type,
                                                   host::to_int64(list_level, "list_level"),
                                                   host::truthy(eo_can_be_none), context_name, error_repr);
        },
        "value"_a.none(), "source_type"_a, "target_runtime_type"_a, "list_level"_a, "eo_can_be_none"_a.none(),
        "context_name"_a, "error_repr"_a);
}

// Exposes the enum registry with its tables as read-only properties rebuilt on each read.
// Arguments marked none() let None through to the C++ methods; without that mark nanobind rejects
// None for a named argument before the method runs.
KX_BINDINGS("enum_registry") {
    nb::module_ m = kx::bind::submodule(root, "enum_registry");
    nb::class_<EnumRegistry>(m, "EnumRegistry", nb::type_slots(gc_slots<EnumRegistry>()))
        .def(nb::init<>())
        .def(
            "register_enum",
            [](EnumRegistry& r, nb::handle enum_class, std::optional<std::string> qualified_name) {
                // None from Python arrives as an empty optional, which leaves it to the registry
                // to deal with an enum given without a qualified name.
                r.register_enum(enum_class, std::move(qualified_name));
            },
            "enum_class"_a.none(), "qualified_name"_a = nb::none())
        .def("is_registered", &EnumRegistry::is_registered, "enum_class"_a.none())
        .def("get_qualified_name", &EnumRegistry::get_qualified_name, "enum_class"_a.none())
        .def("get_member_count", &EnumRegistry::get_member_count, "enum_class"_a.none())
        .def_prop_ro("_registered_enums",
                     [](const EnumRegistry& r) {
                         // Serves as an ordered set: the enum classes are the keys, in index
                         // order, and the None values carry no information.
                         nb::dict out;
                         for (std::size_t i = 0; i < r.size(); ++i) out[r.enum_at(i)] = nb::none();
                         return out;
                     })
        .def_prop_ro("_enum_to_qualified_name",
                     [](const EnumRegistry& r) {
                         nb::dict out;
                         // The optional is dereferenced without a test. This relies on each enum
                         // that enum_at lists also having a name under get_qualified_name; a
                         // change that lets the registry hold unnamed enums must change this loop
                         // too.
                         for (std::size_t i = 0; i < r.size(); ++i)
                             out[r.enum_at(i)] = *r.get_qualified_name(r.enum_at(i));
                         return out;
                     })
        .def_prop_ro("_enum_to_member_count", [](const EnumRegistry& r) {
            nb::dict out;
            // Counts are read by index, whereas the name view above looks each enum up by its
            // class object.
            for (std::size_t i = 0; i < r.size(); ++i) out[r.enum_at(i)] = r.member_count_at(i);
            return out;
        });
    m.def("_validate_enum", &kx::validate_enum, "enum_class"_a.none());
}

// Exposes the class registry. Most methods bind straight to the C++ member; a lambda appears where
// arguments need conversion, where a null or empty result must become None, or where calls have to
// run in a certain order.
KX_BINDINGS("dataclass_registry") {
    nb::module_ m = kx::bind::submodule(root, "dataclass_registry");
    m.def("_user_defined_eq", [](nb::handle cls) { return or_none(kx::user_defined_eq(cls)); }, "cls"_a);
    m.def("_user_defined_hash", [](nb::handle cls) { return or_none(kx::user_defined_hash(cls)); }, "cls"_a);

    using R = DataclassRegistry;
    // Dynamic attributes and weak references: the synthetic modules of generated
    // code are kept on the registry and leave the module table when it goes.
    auto cls = nb::class_<R>(m, "DataclassRegistry", nb::type_slots(gc_slots<R>()), nb::dynamic_attr(),
                             nb::is_weak_referenceable());
    // Adds the table views to this same Python type, so they sit beside the methods defined below.
    bind_class_table_views(cls);
    // Bound without a constructor or members: Python code can hold a savepoint and hand it back,
    // but cannot build one or look inside.
    nb::class_<R::Savepoint>(m, "ClassSavepoint", "The class and enum tables' sizes when a request began.");
    // The registry is constructed in the raw storage nanobind supplies, and is given
    // kx::type_field_annotation as the function it uses for annotations.
    cls
        .def("__init__", [](R* self) { new (self) R(&kx::type_field_annotation); })
        .def("_mark", &R::mark)
        .def("_undo_to", &R::undo_to, "savepoint"_a)
        .def("_release", &R::release, "savepoint"_a)
        // registration
        .def(
            "add_dataclasses",
            [](R& r, nb::handle root_classes, nb::handle qualified_names) {
                // None and an empty list stay distinct: None leaves the optional empty, while []
                // gives a present vector with no names.
                std::optional<std::vector<std::string>> names;
                if (!qualified_names.is_none()) {
                    names.emplace();
                    for (nb::handle q : qualified_names) {
                        // Checking happens while the names are collected, before add_dataclasses
                        // is called, so a bad entry raises TypeError with the registry unchanged.
                        // Subclasses of str pass the check.
                        if (!PyUnicode_Check(q.ptr()))
                            host::raise_type_error(kx::diag_text<kx::Diag::qualified_names_not_text>(host::py_repr(q)));
                        names->push_back(host::py_str(q));
                    }
                }
                r.add_dataclasses(host::objects_of(root_classes), names);
            },
            "root_classes"_a, "qualified_names"_a = nb::none())
        // tables
        .def_prop_rw(
            "_type_bindings", [](const R& r) { return r.type_bindings(); },
            [](R& r, nb::dict d) { r.set_type_bindings(std::move(d)); })
        .def_prop_rw("_constness_finalized", &R::constness_finalized,
                     [](R& r, nb::handle v) { r.set_constness_finalized(host::truthy(v)); })
        .def_prop_rw("_eq_eligibility_finalized", &R::eq_eligibility_finalized,
                     [](R& r, nb::handle v) { r.set_eq_eligibility_finalized(host::truthy(v)); })
        .def_prop_rw("_order_info_finalized", &R::order_info_finalized,
                     [](R& r, nb::handle v) { r.set_order_info_finalized(host::truthy(v)); })
        .def_prop_ro("_enum_registry", [](const R& r) { return nb::borrow(r.enum_registry_object()); })
        // lookups
        // The membership tests answer false (None) for anything that names no
        // registered class, a name that is not a string included.
        .def(
            "has_class", [](const R& r, nb::handle n) { return PyUnicode_Check(n.ptr()) && r.has_class(host::py_str(n)); },
            "class_name"_a.none())
        .def(
            "_resolve_name_to_type",
            [](const R& r, nb::handle n) -> nb::object {
                if (!PyUnicode_Check(n.ptr())) return nb::none();
                return or_none(r.resolve_name_to_type(host::py_str(n)));
            },
            "class_name"_a.none())
        .def("get_class_index", &R::get_class_index, "class_name"_a)
        .def("get_qualified_name", &R::get_qualified_name, "class_name"_a)
        .def("get_field_index", &R::get_field_index, "class_name"_a, "field_name"_a)
        .def(
            "get_field_type",
            [](R& r, const std::string& c, const std::string& f) {
                // Constness is settled before the type object is read, which is why this getter
                // needs a mutable registry. class_fields takes a const one and shows the types as
                // they stand.
                r.ensure_constness_finalized();
                std::size_t field = r.get_field_index(c, f);
                return r.py_field_type(r.get_class_index(c), field);
            },
            "class_name"_a, "field_name"_a)
        .def(
            "get_field_default",
            [](const R& r, const std::string& c, const std::string& f) -> nb::object {
                // Both lookups run before the test for recorded defaults, so an error they raise
                // for the given names surfaces even while the registry has no defaults at all.
                std::size_t field = r.get_field_index(c, f);
                std::size_t i = r.get_class_index(c);
                // Before any defaults are recorded the answer is a fresh, empty DefaultValue,
                // where _class_validated_defaults raises AttributeError instead.
                if (!r.has_validated_defaults()) return default_object(DefaultValue{});
                // Hands out the stored object, so repeated calls give the same instance that
                // _class_validated_defaults shows.
                return nb::borrow(r.field_default_object_at(i, field));
            },
            "class_name"_a, "field_name"_a)
        .def(
            "class_fields",
            [](const R& r, const std::string& c) {
                // An unknown name comes back as an empty optional and is turned into ValueError
                // here, before the index is dereferenced.
                auto i = r.canonical_index(c);
                if (!i) host::raise_value_error(kx::diag_text<kx::Diag::class_not_registered>(c));
                nb::list out;
                const auto& names = r.field_names_at(*i);
                // Name and type are paired by position, which relies on the registry keeping both
                // tables in the same field order.
                for (std::size_t p = 0; p < names.size(); ++p) out.append(nb::make_tuple(names[p], r.py_field_type(*i, p)));
                return out;
            },
            "class_name"_a)
        .def(
            "is_world_class",
            [](const R& r, nb::handle n) { return PyUnicode_Check(n.ptr()) && r.is_world_class(host::py_str(n)); },
            "class_name"_a.none())
        .def("has_class_by_type", &R::has_class_by_type, "cls"_a.none())
        .def("get_class_index_by_type", &R::get_class_index_by_type, "cls"_a.none())
        .def("get_canonical_name", &R::get_canonical_name, "cls"_a.none())
        .def(
            "make_object_type",
            [](const R& r, nb::handle cls, nb::handle list_level, nb::handle none) {
                return host::type_info_to_py(
                    r.make_object_type(cls, host::to_int64(list_level, "list_level"), host::truthy(none)));
            },
            "cls"_a.none(), "list_level"_a = 0, "eo_can_be_none"_a = false)
        .def_static(
            "make_special_object_type",
            [](const std::string& name, nb::handle list_level, nb::handle none) {
                return host::type_info_to_py(
                    R::make_special_object_type(name, host::to_int64(list_level, "list_level"), host::truthy(none)));
            },
            "instance_type_str"_a, "list_level"_a = 0, "eo_can_be_none"_a = false)
        .def(
            "_infer_storage_type", [](R& r, nb::handle t) { return host::type_info_to_py(r.infer_storage_type(t)); },
            "py_type"_a.none())
        // user-written special methods
        .def("has_user_eq", &R::has_user_eq, "class_name"_a)
        .def("has_user_hash", &R::has_user_hash, "class_name"_a)
        .def("has_user_dunder", &R::has_user_dunder, "class_name"_a, "dunder"_a)
        .def("_method_hints", &R::method_hints, "cls"_a, "method"_a.none())
        .def("_validate_inheritance", &R::validate_inheritance, "cls"_a, "canonical_name"_a)
        .def("_validate_user_eq", &R::validate_user_eq, "cls"_a, "canonical_name"_a, "user_eq"_a.none())
        .def("_validate_user_hash", &R::validate_user_hash, "cls"_a, "canonical_name"_a, "user_hash"_a.none())
        .def("_validate_user_len", &R::validate_user_len, "cls"_a, "canonical_name"_a, "user_len"_a.none())
        .def("_validate_user_getitem", &R::validate_user_getitem, "cls"_a, "canonical_name"_a, "user_getitem"_a.none())
        .def("_validate_user_setitem", &R::validate_user_setitem, "cls"_a, "canonical_name"_a, "user_setitem"_a.none())
        // Final fields and bundles
        .def("field_is_final", &R::field_is_final, "class_name"_a, "field_name"_a)
        .def("all_fields_final", &R::all_fields_final, "class_name"_a)
        .def("class_has_final_fields", &R::class_has_final_fields, "class_name"_a)
        .def("is_class_bundle", &R::is_class_bundle, "class_name"_a)
        .def("bundle_ineligibility_reason", &R::bundle_ineligibility_reason, "class_name"_a)
        .def("class_contains_bundle", &R::class_contains_bundle, "class_name"_a)
        .def_static(
            "_bundle_field_reason",
            [](nb::handle ft) {
                // The runtime type goes to the check as the record's text, while the instance type
                // and list level come from its parsed type.
                host::HostTypeRecord rec = host::type_record_from_py(ft);
                return R::bundle_field_reason(rec.runtime_text, rec.type.instance_type, rec.type.list_level);
            },
            "ft"_a)
        // inheritance and initialiser facts
        .def_static("dataclass_base", [](nb::handle k) { return or_none(R::dataclass_base(k)); }, "klass"_a)
        .def_static("base_field_count", &R::base_field_count, "klass"_a)
        .def_static("class_has_custom_init", &R::class_has_custom_init, "klass"_a)
        .def_static("class_has_post_init", &R::class_has_post_init, "klass"_a)
        // constness and world scaffold
        .def("is_class_const", &R::is_class_const, "class_name"_a)
        .def("scaffold_count", &R::scaffold_count, "class_name"_a)
        .def(
            "_field_is_deeply_const",
            [](R& r, nb::handle ft) { return r.field_is_deeply_const(host::type_record_from_py(ft).type); },
            "ft"_a)
        .def("_ensure_constness_finalized", &R::ensure_constness_finalized)
        .def("_finalize_constness", &R::finalize_constness)
        // ordering
        .def(
            "order_info",
            [](R& r, const std::string& c) -> nb::object {
                // An empty optional means the class has no order info and becomes None;
                // order_ineligibility_reason is the separate call for the explanation.
                auto info = r.order_info(c);
                if (!info) return nb::none();
                return nb::make_tuple(info->category, info->count);
            },
            "class_name"_a)
        .def("order_ineligibility_reason", &R::order_ineligibility_reason, "class_name"_a)
        .def("_ensure_order_info_finalized", &R::ensure_order_info_finalized)
        .def("_compute_order_info", &R::compute_order_info)
        .def(
            "_analyze_orderable",
            [](const R& r, nb::handle cls, const std::string& cname, nb::handle i) {
                // checked_index runs first, so an index out of range raises ValueError and the
                // analysis is never entered. The four parts of the result go out as one tuple, in
                // the same order.
                auto [ok, cat, count, reason] = r.analyze_orderable(cls, cname, checked_index(r, i));
                return nb::make_tuple(ok, cat, count, reason);
            },
            "cls"_a, "cname"_a, "i"_a)
        // equality eligibility and cycles
        .def("is_eq_eligible", &R::is_eq_eligible, "class_name"_a)
        .def("eq_ineligibility_reason", &R::eq_ineligibility_reason, "class_name"_a)
        .def("eq_reaches_cycle", &R::eq_reaches_cycle, "class_name"_a)
        .def("_ensure_eq_eligibility_finalized", &R::ensure_eq_eligibility_finalized)
        .def("_compute_eq_eligibility", &R::compute_eq_eligibility);
}
