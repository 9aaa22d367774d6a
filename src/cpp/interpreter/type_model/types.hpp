// The static type record shared by every compiler: TypeInfo (and TempInfo, which
// is a TypeInfo with a storage class). Plain C++ value type; conversion to and from
// the host's dict form lives in types.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

enum class Runtime : std::uint8_t { Int, Bool, Float, Object, Enum, Union };

enum class StorageClass : std::uint8_t { Ssa, Local, Parameter };

const char* runtime_name(Runtime r);
std::optional<Runtime> runtime_from_name(std::string_view name);
const char* storage_class_name(StorageClass s);
std::optional<StorageClass> storage_class_from_name(std::string_view name);

// Reserved type names.
inline constexpr const char* kNoneTypeName = "KX!NoneType";
inline constexpr const char* kEmptyListName = "KX!EmptyList";
inline constexpr const char* kGeneratorName = "KX!Generator";
inline constexpr const char* kNativeGeneratorName = "KX!KXNativeGenerator";
inline constexpr const char* kNDArrayName = "KX!NDArray";

struct TypeInfo {
    Runtime runtime = Runtime::Int;
    std::string instance_type;
    std::int64_t list_level = 0;
    bool can_be_none = false;
    std::optional<std::string> ndarray_dtype;
    std::optional<std::int64_t> ndarray_rank;
    std::optional<bool> is_const;
    std::optional<std::vector<TypeInfo>> union_members;
    // Only on field types stored by the class registry.
    std::optional<bool> compare;
    // Only on temp types (TempInfo).
    std::optional<StorageClass> storage_class;

    bool operator==(const TypeInfo&) const = default;

    bool const_flag() const { return is_const.value_or(false); }
    bool is_ndarray() const { return instance_type == kNDArrayName; }
    std::int64_t rank_or_default() const { return ndarray_rank.value_or(1); }
};

// TempInfo is a TypeInfo whose storage_class is set.
using TempInfo = TypeInfo;

TypeInfo make_scalar(Runtime r);
TypeInfo make_object(std::string name, bool can_be_none = false);

}  // namespace kx
