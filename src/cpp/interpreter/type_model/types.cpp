/*
 * Maps the runtime and storage-class enums to and from text by table position, and builds basic
 * TypeInfo values.
 */
#include "interpreter/type_model/types.hpp"

namespace kx {

namespace {
// Indexed by enumerator value, so the order must match the enum's.
constexpr const char* kRuntimeNames[] = {"Int", "Bool", "Float", "Object", "Enum", "Union"};
constexpr const char* kStorageNames[] = {"ssa", "local", "parameter"};
}  // namespace

const char* runtime_name(Runtime r) { return kRuntimeNames[static_cast<int>(r)]; }

std::optional<Runtime> runtime_from_name(std::string_view name) {
    // The bound is the table's length; a name added without raising it would yield nullopt.
    for (int i = 0; i < 6; ++i)
        if (name == kRuntimeNames[i]) return static_cast<Runtime>(i);
    return std::nullopt;
}

const char* storage_class_name(StorageClass s) { return kStorageNames[static_cast<int>(s)]; }

std::optional<StorageClass> storage_class_from_name(std::string_view name) {
    for (int i = 0; i < 3; ++i)
        if (name == kStorageNames[i]) return static_cast<StorageClass>(i);
    return std::nullopt;
}

TypeInfo make_scalar(Runtime r) {
    TypeInfo t;
    t.runtime = r;
    return t;
}

// Sets `can_be_none` as given, without the noneability check that make_type_info makes.
TypeInfo make_object(std::string name, bool can_be_none) {
    TypeInfo t;
    t.runtime = Runtime::Object;
    t.instance_type = std::move(name);
    t.can_be_none = can_be_none;
    return t;
}

}  // namespace kx
