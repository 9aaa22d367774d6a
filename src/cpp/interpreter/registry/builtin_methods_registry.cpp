/*
 * Builds the signature table of the built-in generator methods from a few rows of names and
 * answers lookups by scanning its keys. The table and the list of type names are function-local
 * statics, built on first use and constant afterwards, so references and pointers into them stay
 * valid until the program exits.
 */
#include "interpreter/registry/builtin_methods_registry.hpp"

#include <algorithm>

namespace kx {

namespace {

struct MethodRow {
    const char* instance_type;
    const char* method;
    std::vector<const char*> float_params;  // every argument is a Float
};

// Every method takes Float arguments after the receiver and returns one Float.
const MethodRow kMethodRows[] = {
    {kGeneratorName, "random", {}},
    {kGeneratorName, "uniform", {"low", "high"}},
    {kNativeGeneratorName, "random", {}},
    {kNativeGeneratorName, "uniform", {"low", "high"}},
};

std::vector<std::pair<std::string, BuiltinMethodSignature>> build_method_table() {
    std::vector<std::pair<std::string, BuiltinMethodSignature>> table;
    for (const MethodRow& row : kMethodRows) {
        BuiltinMethodSignature sig;
        // The receiver goes first into both lists, so inputs[i] and param_names[i] describe the
        // same argument: uniform ends up with self, low, high.
        sig.inputs.push_back(make_object(row.instance_type));
        sig.param_names.emplace_back("self");
        for (const char* p : row.float_params) {
            sig.inputs.push_back(make_scalar(Runtime::Float));
            sig.param_names.emplace_back(p);
        }
        sig.outputs.push_back(make_scalar(Runtime::Float));
        table.emplace_back(std::string(row.instance_type) + "." + row.method, std::move(sig));
    }
    return table;
}

}  // namespace

const std::vector<std::pair<std::string, BuiltinMethodSignature>>& builtin_methods_list() {
    static const auto table = build_method_table();
    return table;
}

const std::vector<std::string>& builtin_object_types() {
    // Kept by hand beside kMethodRows: a row for a new instance type needs its name here too, or
    // is_builtin_object_type denies it.
    static const std::vector<std::string> types = {kGeneratorName, kNativeGeneratorName};
    return types;
}

bool is_builtin_object_type(std::string_view instance_type) {
    const auto& types = builtin_object_types();
    return std::find(types.begin(), types.end(), instance_type) != types.end();
}

const BuiltinMethodSignature* get_builtin_method_signature(std::string_view instance_type,
                                                           std::string_view method_name) {
    for (const auto& [key, sig] : builtin_methods_list()) {
        // The length test comes first. It keeps the dot's index inside the key and leaves exactly
        // one character between type and method, as 3 + 1 + 6 = 10 for a three-letter type and
        // "random".
        if (key.size() == instance_type.size() + 1 + method_name.size() && key.starts_with(instance_type) &&
            key[instance_type.size()] == '.' && key.ends_with(method_name))
            return &sig;
    }
    return nullptr;
}

}  // namespace kx
