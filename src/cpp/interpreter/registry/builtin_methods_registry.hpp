// Methods the backend provides on the built-in object types (the two random
// generator kinds): their signatures, keyed "<instance type>.<method>".
#pragma once

#include "interpreter/type_model/types.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct BuiltinMethodSignature {
    std::vector<TypeInfo> inputs;   // receiver first
    std::vector<TypeInfo> outputs;  // empty or one
    std::vector<std::string> param_names;  // "self" first
};

// The table in its fixed order.
const std::vector<std::pair<std::string, BuiltinMethodSignature>>& builtin_methods_list();
// Instance type names of the built-in object types that have methods.
const std::vector<std::string>& builtin_object_types();

bool is_builtin_object_type(std::string_view instance_type);
// The table's entry for the pair, or null.
const BuiltinMethodSignature* get_builtin_method_signature(std::string_view instance_type,
                                                           std::string_view method_name);
inline bool has_builtin_method(std::string_view instance_type, std::string_view method_name) {
    return get_builtin_method_signature(instance_type, method_name) != nullptr;
}

}  // namespace kx
