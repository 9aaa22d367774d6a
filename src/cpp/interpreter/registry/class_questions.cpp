#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/type_convert.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/enum_registry.hpp"

namespace kx {

namespace {

using host::absent;

}  // namespace

// With a core registry host_ stays empty, because it is not consulted. Otherwise it holds the host
// object, or None so that a question to a missing registry fails as a lookup on None does. The
// enum pair is stored as given, whichever side answers about classes.
ClassQuestions::ClassQuestions(DataclassRegistry* registry, ObjectHandle registry_obj, EnumRegistry* enums,
                               ObjectHandle enums_obj)
    : registry_(registry),
      host_(registry ? nb::handle() : (absent(registry_obj) ? nb::none() : nb::handle(registry_obj))),
      enums_(enums), enums_host_(enums_obj) {}

// The one constructor that can set absent_. It gives host_ no None, so the flag is what tells
// has_registry, answers and the ordering questions that there is nothing to ask. A core registry
// brings its own enum registry along.
ClassQuestions::ClassQuestions(DataclassRegistry* registry) : registry_(registry), absent_(registry == nullptr) {
    if (registry_) enums_ = &registry_->enum_registry();
}

// Leaves both enum members at their defaults, so an object made this way serves class questions.
ClassQuestions::ClassQuestions(ObjectHandle registry)
    : host_(absent(registry) ? nb::handle(nb::none()) : nb::handle(registry)) {}

bool ClassQuestions::has_registry() const { return registry_ != nullptr || (!absent_ && !absent(host_)); }

// Raises the exception type that a method lookup on None gives, so a null core registry and a
// missing host registry fail alike.
void ClassQuestions::no_registry_to_ask(const std::string& cls) const {
    host::raise(PyExc_AttributeError, diag_text<Diag::sort_without_registry>(cls));
}

bool ClassQuestions::has_class(const std::string& name) const {
    if (registry_) return registry_->has_class(name);
    return host::truthy(nb::handle(host_).attr(KX_NAME("has_class"))(name));
}

bool ClassQuestions::has_class_by_type(ObjectHandle cls) const {
    if (registry_) return registry_->has_class_by_type(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("has_class_by_type"))(cls));
}

void ClassQuestions::add_dataclass(ObjectHandle cls) const {
    if (registry_) {
        // The core takes a vector of owning references, so the borrow adds one for the length of
        // the call.
        registry_->add_dataclasses({nb::borrow(cls)});
        return;
    }
    // The host's method takes a list of root classes, so the single class is wrapped in one.
    nb::list roots;
    roots.append(cls);
    nb::handle(host_).attr(KX_NAME("add_dataclasses"))(roots);
}

TypeInfo ClassQuestions::object_type(ObjectHandle cls) const {
    // The trailing 0 and false must stay the same on both paths, or the type would depend on which
    // registry answers.
    if (registry_) return registry_->make_object_type(cls, 0, false);
    return host::type_info_from_py(nb::handle(host_).attr(KX_NAME("make_object_type"))(cls, 0, false));
}

std::string ClassQuestions::canonical_name(ObjectHandle cls) const {
    if (registry_) return registry_->get_canonical_name(cls);
    return nb::cast<std::string>(nb::handle(host_).attr(KX_NAME("get_canonical_name"))(cls));
}

TypeInfo ClassQuestions::field_type(const std::string& cls, const std::string& field) const {
    if (registry_) return registry_->get_field_type(cls, field);
    return host::type_info_from_py(nb::handle(host_).attr(KX_NAME("get_field_type"))(cls, field));
}

std::int64_t ClassQuestions::field_index(const std::string& cls, const std::string& field) const {
    if (registry_) return static_cast<std::int64_t>(registry_->get_field_index(cls, field));
    return host::to_int64(nb::handle(host_).attr(KX_NAME("get_field_index"))(cls, field), "field index");
}

bool ClassQuestions::field_is_final(const std::string& cls, const std::string& field) const {
    if (registry_) return registry_->field_is_final(cls, field);
    return host::truthy(nb::handle(host_).attr(KX_NAME("field_is_final"))(cls, field));
}

bool ClassQuestions::is_class_const(const std::string& cls) const {
    if (registry_) return registry_->is_class_const(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("is_class_const"))(cls));
}

bool ClassQuestions::class_has_final_fields(const std::string& cls) const {
    if (registry_) return registry_->class_has_final_fields(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("class_has_final_fields"))(cls));
}

std::optional<std::size_t> ClassQuestions::class_index(const std::string& cls) const {
    if (registry_) return registry_->canonical_index(cls);
    // A host registry is read through its name table here, not through a method. Its get gives
    // None for an unknown name, which becomes nullopt instead of a KeyError.
    nb::object found = nb::getattr(nb::handle(host_).attr(KX_NAME("_class_name_to_index")), "get")(cls);
    if (found.is_none()) return std::nullopt;
    return nb::cast<std::size_t>(found);
}

// Finds the field's position in the class's name list and reads the type at that same position, so
// the two tables must run in parallel: with names x and y, a question for y stops at 1 and returns
// type 1. The index uses the numbering of class_index.
std::optional<TypeInfo> ClassQuestions::field_type_at(std::size_t index, const std::string& field) const {
    if (registry_) {
        const std::vector<std::string>& names = registry_->field_names_at(index);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == field) return registry_->field_types_at(index).at(i);
        return std::nullopt;
    }
    nb::object names = nb::handle(host_).attr(KX_NAME("_class_field_names"))[nb::int_(index)];
    std::size_t position = 0;
    for (nb::handle name : names) {
        // A name that is not a string is passed over before py_str sees it, but position still
        // advances below, which keeps it in step with the type list.
        if (PyUnicode_Check(name.ptr()) && host::py_str(name) == field)
            return host::type_info_from_py(
                nb::handle(host_).attr(KX_NAME("_class_field_types"))[nb::int_(index)][nb::int_(position)]);
        ++position;
    }
    return std::nullopt;
}

bool ClassQuestions::has_user_dunder(const std::string& cls, const char* dunder) const {
    if (registry_) return registry_->has_user_dunder(cls, dunder);
    return host::truthy(nb::handle(host_).attr(KX_NAME("has_user_dunder"))(cls, dunder));
}

bool ClassQuestions::has_user_eq(const std::string& cls) const {
    if (registry_) return registry_->has_user_eq(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("has_user_eq"))(cls));
}

bool ClassQuestions::has_user_hash(const std::string& cls) const {
    if (registry_) return registry_->has_user_hash(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("has_user_hash"))(cls));
}

bool ClassQuestions::eq_reaches_cycle(const std::string& cls) const {
    if (registry_) return registry_->eq_reaches_cycle(cls);
    return host::truthy(nb::handle(host_).attr(KX_NAME("eq_reaches_cycle"))(cls));
}

std::vector<std::pair<std::string, TypeInfo>> ClassQuestions::class_fields(const std::string& cls) const {
    if (registry_) return registry_->class_fields(cls);
    std::vector<std::pair<std::string, TypeInfo>> out;
    for (nb::handle pair : nb::handle(host_).attr(KX_NAME("class_fields"))(cls))
        out.emplace_back(host::py_str(pair[0]), host::type_info_from_py(pair[1]));
    return out;
}

ObjectRef ClassQuestions::class_object(const std::string& cls) const {
    if (registry_) {
        nb::object found = registry_->resolve_name_to_type(cls);
        // The core's lookup can come back as an empty object; turning that into None gives callers
        // a real object to test on either path.
        return found.is_valid() ? found : nb::none();
    }
    return nb::handle(host_).attr(KX_NAME("_resolve_name_to_type"))(cls);
}

bool ClassQuestions::answers(const char* method) const {
    if (registry_) return true;
    if (absent_ || absent(host_)) return false;
    return nb::hasattr(host_, method);
}

bool ClassQuestions::gives_class_objects() const { return answers("_resolve_name_to_type"); }

// Needs the class object itself, so it first checks that the registry can give one. Without that,
// or when the name resolves to no class, the answer is false rather than an error.
bool ClassQuestions::is_property(const std::string& cls, const std::string& name) const {
    if (!gives_class_objects()) return false;
    nb::object type = host::to_object(class_object(cls));
    if (!type.is_valid() || !host::is_class(type)) return false;
    // Looked up without running the descriptor: the class's own attribute.
    nb::object attr = host::module_attr("inspect", "getattr_static")(type, host::str_of(name), nb::none());
    // A missing attribute arrives here as the None default, which is an instance of neither kind
    // and so ends in false.
    for (nb::handle kind : {host::module_attr("builtins", "property"), host::module_attr("functools", "cached_property")}) {
        const int is = PyObject_IsInstance(attr.ptr(), kind.ptr());
        // A failed check returns -1, which is also nonzero, so it has to be caught before the
        // truth test or a host error would read as yes.
        if (is < 0) throw nb::python_error();
        if (is) return true;
    }
    return false;
}

bool ClassQuestions::is_orderable(const std::string& cls) const {
    // Only the presence of order info matters here; its content is not used.
    if (registry_) return registry_->order_info(cls).has_value();
    if (absent_) no_registry_to_ask(cls);
    return !nb::handle(host_).attr(KX_NAME("order_info"))(cls).is_none();
}

std::optional<std::string> ClassQuestions::order_ineligibility_reason(const std::string& cls) const {
    if (registry_) return registry_->order_ineligibility_reason(cls);
    // Tested before host_ is used, since a null core registry leaves no object to look the method
    // up on.
    if (absent_) no_registry_to_ask(cls);
    nb::object why = nb::handle(host_).attr(KX_NAME("order_ineligibility_reason"))(cls);
    if (why.is_none()) return std::nullopt;
    return host::py_str(why);
}

bool ClassQuestions::has_enum_registry() const { return enums_ != nullptr || !absent(enums_host_); }

bool ClassQuestions::is_enum_registered(ObjectHandle enum_class) const {
    if (enums_) return enums_->is_registered(enum_class);
    return host::truthy(nb::handle(enums_host_).attr(KX_NAME("is_registered"))(enum_class));
}

void ClassQuestions::register_enum(ObjectHandle enum_class, const std::string& qualified_name) const {
    if (enums_) return enums_->register_enum(enum_class, qualified_name);
    using namespace nb::literals;
    // The name goes by keyword, so the host's method must call its parameter qualified_name; the
    // core takes it by position.
    nb::handle(enums_host_).attr(KX_NAME("register_enum"))(enum_class, "qualified_name"_a = qualified_name);
}

// Asks before registering, so a repeated call for the same enum registers nothing. No qualified
// name is passed, which leaves the naming to the registry.
void ClassQuestions::ensure_enum_registered(ObjectHandle enum_class) const {
    if (enums_) {
        if (!enums_->is_registered(enum_class)) enums_->register_enum(enum_class);
        return;
    }
    // Checked ahead of the host calls, so a missing enum registry gives a diagnostic that names
    // the enum class instead of an attribute error on None.
    if (absent(enums_host_))
        raise_diag<Diag::no_enum_registry>({}, nb::cast<std::string>(nb::handle(enum_class).attr(KX_NAME("__name__"))));
    if (!host::truthy(nb::handle(enums_host_).attr(KX_NAME("is_registered"))(enum_class)))
        nb::handle(enums_host_).attr(KX_NAME("register_enum"))(enum_class);
}

}  // namespace kx
