// Truth tests: whether a value may serve as a truth value, and the condition
// temp of a conditional jump or ASSERT.
//
// Errors are raised as Python ValueErrors (nb::python_error unwinds through C++).
#pragma once

#include "host/object_ref.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class ControlFlowContext;
class DataclassRegistry;
struct TypeInfo;

using TempId = std::int64_t;

// Refuse a value that may not be used as a truth value (untyped, underspecified
// list, enum, numpy generator, ndarray, object of a class with __len__);
// emits nothing. `enum_error_message`, when given, replaces the enum message;
// its field "{type_desc}" receives the display form of the refused type.
void validate_can_interpret_as_bool(TempId temp, ControlFlowContext& ctx, ObjectHandle error_node,
                                    std::string_view enum_error_message = {});

// The same rule on a type record (null: untyped) with an explicit error site,
// for callers outside a compilation context. `registry` may be null.
void validate_can_interpret_as_bool(const TypeInfo* type, ObjectHandle error_node, std::string_view func_name,
                                    ObjectHandle source_lines, std::optional<std::string> filename,
                                    std::string_view enum_error_message, const DataclassRegistry* registry);

// The condition temp for `condition_temp`: the temp itself for a scalar Int or
// Bool, else (after validation) a new Bool temp written by one CAST.
TempId ensure_condition_is_bool(TempId condition_temp, ControlFlowContext& ctx, ObjectHandle condition_node);

}  // namespace kx
