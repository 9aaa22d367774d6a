// One interface for what the compilers ask about classes, fields and enums.
//
// The answers come from the program's DataclassRegistry or, where the registry
// handed to a compiler is a host object offering the registry's methods (a
// stand-in), from that object through its methods, with the host's errors. No
// compiler tells the two apart: it builds a ClassQuestions and asks.
#pragma once

#include "host/object_ref.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class DataclassRegistry;
class EnumRegistry;

class ClassQuestions {
public:
    // The registry a ControlFlowContext compiles against.
    template <class Context>
        requires requires(const Context& c) { c.dataclass_registry_obj; }
    explicit ClassQuestions(const Context& ctx)
        : ClassQuestions(ctx.dataclass_registry, ctx.dataclass_registry_obj, ctx.enum_registry,
                         ctx.enum_registry_obj) {}
    // The core's registry (null: there is none).
    explicit ClassQuestions(DataclassRegistry* registry);
    // A registry given by the host, asked through its methods (None or null:
    // there is none, and a question goes to None as the host would send it).
    // Enum questions need the registries of a context.
    explicit ClassQuestions(ObjectHandle registry);

    // Whether there is a registry to ask at all.
    bool has_registry() const;

    // ---- registration and naming
    bool has_class(const std::string& name) const;
    bool has_class_by_type(ObjectHandle cls) const;
    // Registers `cls` and every dataclass its fields reach.
    void add_dataclass(ObjectHandle cls) const;
    // The Object type of a registered class, and its canonical name.
    TypeInfo object_type(ObjectHandle cls) const;
    std::string canonical_name(ObjectHandle cls) const;

    // ---- fields (ValueError from the registry for an unknown class or field)
    TypeInfo field_type(const std::string& cls, const std::string& field) const;
    std::int64_t field_index(const std::string& cls, const std::string& field) const;
    bool field_is_final(const std::string& cls, const std::string& field) const;

    // ---- classes
    bool is_class_const(const std::string& cls) const;
    bool class_has_final_fields(const std::string& cls) const;
    bool has_user_dunder(const std::string& cls, const char* dunder) const;
    // Whether objects of `cls` can be ordered, and why not (none: no reason given).
    // Without any registry: AttributeError.
    bool is_orderable(const std::string& cls) const;
    std::optional<std::string> order_ineligibility_reason(const std::string& cls) const;

    // ---- the registry's tables by class index (protocol dispatch)
    // The canonical index of `cls`, none when it is not registered.
    std::optional<std::size_t> class_index(const std::string& cls) const;
    // The declared type of `field` of the class at `index`, none when it has no such field.
    std::optional<TypeInfo> field_type_at(std::size_t index, const std::string& field) const;

    // ---- equality and hashing
    // A user-written __eq__ / __hash__ (false for a name the registry does not hold).
    bool has_user_eq(const std::string& cls) const;
    bool has_user_hash(const std::string& cls) const;
    // A reference cycle is reachable through the class's compared object fields.
    bool eq_reaches_cycle(const std::string& cls) const;
    // (field name, field type with its compare flag) in declaration order, base
    // fields first; ValueError "Class '<C>' is not registered" otherwise.
    std::vector<std::pair<std::string, TypeInfo>> class_fields(const std::string& cls) const;
    // The class object registered under a canonical or qualified name; None when there is none.
    ObjectRef class_object(const std::string& cls) const;
    // Whether the registry can give class objects at all (a host stand-in may offer
    // only the questions about fields and user methods).
    bool gives_class_objects() const;
    // Whether `name` is a property of the registered class `cls` (a @property
    // or a functools.cached_property, defined on it or a base); false when the
    // registry gives no class objects.
    bool is_property(const std::string& cls, const std::string& name) const;
    // Whether the registry answers the question `method` (always, for the core's own).
    bool answers(const char* method) const;

    // ---- enums
    bool has_enum_registry() const;
    bool is_enum_registered(ObjectHandle enum_class) const;
    void register_enum(ObjectHandle enum_class, const std::string& qualified_name) const;
    // Registers `enum_class` with the registry's enum registry unless it is
    // registered already; ValueError when the registry has no enum registry.
    void ensure_enum_registered(ObjectHandle enum_class) const;

private:
    ClassQuestions(DataclassRegistry* registry, ObjectHandle registry_obj, EnumRegistry* enums, ObjectHandle enums_obj);
    [[noreturn]] void no_registry_to_ask(const std::string& cls) const;

    DataclassRegistry* registry_ = nullptr;
    ObjectHandle host_;  // the host object when registry_ is null; None when there is none
    bool absent_ = false;  // no registry of either kind (a null core registry)
    EnumRegistry* enums_ = nullptr;
    ObjectHandle enums_host_;
};

}  // namespace kx
