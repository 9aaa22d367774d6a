#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "host/safe_repr.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"

#include <string>

namespace kx {

namespace {

using host::message_text;
using host::py_str;

using host::optional_attr;

std::string name_or_repr(nb::handle obj) {
    nb::object n = optional_attr(obj, KX_NAME("__name__"));
    return n.is_valid() ? py_str(n) : host::safe_repr(obj);
}

std::string join_str(nb::handle items, const char* sep) {
    std::string out;
    bool first = true;
    for (nb::handle item : items) {
        if (!first) out += sep;
        first = false;
        out += message_text(item);
    }
    return out;
}

}  // namespace

void validate_enum(nb::handle enum_class) {
    const std::string name = name_or_repr(enum_class);
    if (name.find('!') != std::string::npos)
        raise_diag<Diag::enum_name_has_bang>({}, name);
    if (name.find('.') != std::string::npos)
        raise_diag<Diag::enum_name_has_dot>({}, name);

    nb::handle enum_base = host::module_attr("enum", "Enum");
    if (!PyType_Check(enum_class.ptr()) ||
        PyObject_IsSubclass(enum_class.ptr(), enum_base.ptr()) != 1) {
        if (PyErr_Occurred()) PyErr_Clear();
        raise_diag<Diag::not_an_enum>({}, name);
    }
    nb::object bases = nb::getattr(enum_class, KX_NAME("__bases__"));
    if (!(PyTuple_Check(bases.ptr()) && PyTuple_GET_SIZE(bases.ptr()) == 1 &&
          PyTuple_GET_ITEM(bases.ptr(), 0) == enum_base.ptr()))
        raise_diag<Diag::enum_base_not_enum>({}, name, py_str(bases));

    nb::list entries = nb::list(nb::getattr(enum_class, KX_NAME("__members__")).attr(KX_NAME("values"))());
    if (entries.size() == 0)
        raise_diag<Diag::enum_without_members>({}, name);

    nb::list values;
    for (nb::handle member : entries) {
        nb::object value = nb::getattr(member, KX_NAME("value"));
        if (!PyLong_Check(value.ptr()))
            raise_diag<Diag::enum_member_not_integer>({}, name, message_text(nb::getattr(member, KX_NAME("name"))),
                                                      message_text(value));
        values.append(value);
    }

    // Value -> names carrying it, in entry order (a host dict, so True and 1 are one key).
    nb::dict by_value;
    for (nb::handle member : entries) {
        nb::object value = nb::getattr(member, KX_NAME("value"));
        nb::object names = by_value.attr(KX_NAME("setdefault"))(value, nb::list());
        names.attr(KX_NAME("append"))(nb::getattr(member, KX_NAME("name")));
    }
    std::string duplicates;
    for (auto [value, names] : by_value) {
        if (nb::len(names) < 2) continue;
        if (!duplicates.empty()) duplicates += ", ";
        duplicates += diag_text<Diag::enum_value_used_by>(message_text(value), join_str(names, ", "));
    }
    if (!duplicates.empty())
        raise_diag<Diag::enum_duplicate_values>({}, name, duplicates);

    nb::list sorted_values = nb::borrow<nb::list>(host::module_attr("builtins", "sorted")(values));
    nb::list expected;
    for (std::size_t i = 1; i <= values.size(); ++i) expected.append(nb::int_(i));
    if (!sorted_values.equal(expected))
        raise_diag<Diag::enum_values_not_consecutive>({}, name, join_str(sorted_values, ", "), join_str(expected, ", "));
}

void EnumRegistry::register_enum(nb::handle enum_class, std::optional<std::string> qualified_name) {
    if (is_registered(enum_class)) return;
    std::string name;
    std::int64_t member_count = 0;
    try {
        validate_enum(enum_class);
        name = name_or_repr(enum_class);
        // Asked of the class's own __len__: list() would take a TypeError
        // raised meanwhile (by a signal handler) for a class without a length.
        member_count = static_cast<std::int64_t>(nb::len(enum_class));
        // The lines above run the enum's own Python code (its metaclass's
        // __members__ and __len__), where a signal handler or a finalizer
        // may have made a request of this program that registered this very
        // enum: it is known then, not a second enum of its name. From here on
        // no Python code runs before the enum is entered.
        if (is_registered(enum_class)) return;
        for (const Entry& e : entries_) {
            if (e.name == name) {
                const ClassDefinitionPlaces places = class_definition_places(e.cls, enum_class);
                raise_diag<Diag::enum_name_taken>({}, name, places.first, places.second);
            }
        }
    } catch (nb::python_error& e) {
        // The fault is the enum's, wherever a function met it: placed at its
        // class, as a dataclass's is.
        if (e.matches(PyExc_ValueError)) attach_definition_note(e.value(), enum_class, host::class_qualname(enum_class));
        throw;
    }
    Entry entry;
    entry.cls = nb::borrow(enum_class);
    entry.qualified_name = qualified_name ? *qualified_name : name;
    entry.member_count = member_count;
    entry.name = std::move(name);
    index_.emplace(enum_class.ptr(), entries_.size());
    entries_.push_back(std::move(entry));
}

bool EnumRegistry::is_registered(nb::handle enum_class) const { return index_.count(enum_class.ptr()) != 0; }

std::optional<std::size_t> EnumRegistry::index_of(nb::handle enum_class) const {
    auto it = index_.find(enum_class.ptr());
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> EnumRegistry::get_qualified_name(nb::handle enum_class) const {
    auto i = index_of(enum_class);
    if (!i) return std::nullopt;
    return entries_[*i].qualified_name;
}

std::optional<std::int64_t> EnumRegistry::get_member_count(nb::handle enum_class) const {
    auto i = index_of(enum_class);
    if (!i) return std::nullopt;
    return entries_[*i].member_count;
}

nb::handle EnumRegistry::find_by_name(std::string_view name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return e.cls;
    return nb::handle();
}

int EnumRegistry::traverse(visitproc visit, void* arg) const {
    for (const Entry& e : entries_) Py_VISIT(e.cls.ptr());
    return 0;
}

void EnumRegistry::truncate(std::size_t n) {
    while (entries_.size() > n) {
        index_.erase(entries_.back().cls.ptr());
        entries_.pop_back();
    }
}

}  // namespace kx
