// Defaults of parameters and dataclass fields: which constants the language
// accepts for a declared type, and the coerced value the call compilers load
// when an argument is left out.
#pragma once

#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/type_model/types.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

namespace nb = nanobind;

// A validated default. `value` is the coerced default (True/False, an int, a
// float, None for an object, the member's integer value for an enum, a new
// empty list for a list) and None when there is no default.
struct DefaultValue {
    bool has_default = false;
    nb::object value = nb::none();
};

// Result of reading a default written in a syntax tree.
struct AstConstant {
    bool is_constant = false;
    nb::object value = nb::none();
    std::string source_type;  // empty when not a constant
};

// What the default rules read of the declared type. The category is kept as
// text: a record from the host may name a category the table does not know,
// which it refuses as unsupported.
struct DefaultTarget {
    std::string runtime;
    std::string instance_type;
    std::int64_t list_level = 0;
    bool can_be_none = false;

    static DefaultTarget of(const TypeInfo& t);
};

// A parameter default as written (`default_ast` null or None: no default).
DefaultValue validate_default_from_ast(nb::handle default_ast, const DefaultTarget& expected_type,
                                       const DeferredText& context_name = "parameter");
inline DefaultValue validate_default_from_ast(nb::handle default_ast, const TypeInfo& expected_type,
                                              const DeferredText& context_name = "parameter") {
    if (!default_ast.is_valid() || default_ast.is_none()) return DefaultValue{};
    return validate_default_from_ast(default_ast, DefaultTarget::of(expected_type), context_name);
}

// Whether a dataclasses.Field has a default or a default factory.
bool field_has_default(nb::handle field);

// A dataclass field's default or default factory (a dataclasses.Field).
// `registered_enum`, when given, is the enum class registered under the field's
// enum name: a member default must then belong to that very class.
DefaultValue validate_dataclass_field_default(nb::handle field, const DefaultTarget& expected_type,
                                              std::string_view class_name,
                                              nb::handle registered_enum = nb::handle());
inline DefaultValue validate_dataclass_field_default(nb::handle field, const TypeInfo& expected_type,
                                                     std::string_view class_name,
                                                     nb::handle registered_enum = nb::handle()) {
    return validate_dataclass_field_default(field, DefaultTarget::of(expected_type), class_name, registered_enum);
}

AstConstant extract_constant_from_ast(nb::handle node);
// (source_type, error_repr) of an evaluated value.
std::pair<std::string, std::string> extract_constant_from_value(nb::handle value);

// The one coercion table, by list level then runtime type.
DefaultValue validate_and_coerce_default(nb::handle value, std::string_view source_type,
                                         std::string_view target_runtime_type, std::int64_t list_level,
                                         bool can_be_none, std::string_view context_name,
                                         std::string_view error_repr);

}  // namespace kx
