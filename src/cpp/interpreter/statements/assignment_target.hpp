// The analysed target of an assignment: where a value goes (a new or existing
// variable, a field, a list or ndarray element, a user container element). The
// record is made by the assignment compiler and by the user-container calls,
// and read by finalize_assignment.
#pragma once

#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

enum class TargetKind : std::uint8_t { NewVar, ExistingVar, Attribute, Subscript, UserSubscript };

const char* target_kind_name(TargetKind k);

// The analysed target of one assignment. Temps are referred to by number.
struct AssignmentTargetInfo {
    TargetKind kind = TargetKind::NewVar;
    std::optional<std::int64_t> target_temp;  // variable kinds
    std::optional<std::string> var_name;      // variable kinds
    std::optional<std::string> field_name;    // attribute
    std::optional<std::int64_t> obj_temp;     // attribute, user_subscript
    std::optional<std::string> obj_class;     // attribute, user_subscript
    std::optional<std::int64_t> list_temp;    // list element
    std::optional<std::int64_t> index_temp;   // list element, user container element
    std::optional<std::int64_t> ndarray_temp; // ndarray element
    std::optional<std::vector<std::int64_t>> index_temps;  // ndarray element
    std::optional<TypeInfo> element_type;     // element kinds

    bool operator==(const AssignmentTargetInfo&) const = default;
};

}  // namespace kx
