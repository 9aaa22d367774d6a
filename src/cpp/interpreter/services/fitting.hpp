// Value fitting: the one rule every compiler calls wherever a produced value
// meets the type it must have. A value that already fits is kept; a fresh
// producer (an Int constant, None, [], a list literal, a fresh list or array)
// is retyped in place; anything else gets one CAST, or the type-mismatch error.
//
// Errors are raised as Python ValueErrors (nb::python_error unwinds through C++).
#pragma once

#include "host/object_ref.hpp"

#include <cstdint>
#include <string_view>

namespace kx {

class ControlFlowContext;
struct TypeInfo;

using TempId = std::int64_t;

// `error_context_name` names the value in messages: "return value",
// "list element", "variable 'x'", "argument 'p'" ...; empty means unnamed
// ("value"). A name beginning "variable '" or "argument '" is reported as a
// variable or an argument in the type-mismatch message.

// Whether `temp` of the function `ctx` compiles holds a const value (a const
// type, or an instance of a const class).
bool temp_is_const(TempId temp, const ControlFlowContext& ctx);

// What handle_typemismatch_if_needed would return for the same arguments
// (and the errors it would raise), changing nothing.
TempId check_value_fit(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, ObjectHandle error_node,
                       std::string_view error_context_name = {});

// Whether handle_typemismatch_if_needed would take `temp` for `expected` (as
// it is, retyped in place or cast) rather than refuse it; changes nothing and
// raises nothing.
bool value_fits(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx);

// Fit `temp` to `expected`: returns `temp` itself when it already fits or when
// its fresh producer was retyped in place, else the new temp of one CAST
// (appended to the current block). Raises the type-mismatch / untyped /
// underspecified-list errors at `error_node`.
TempId handle_typemismatch_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx,
                                     ObjectHandle error_node, std::string_view error_context_name = {});

// The compatibility test and the one CAST of value fitting, without
// back-patching and the placeholder checks (module-private: other compilers
// call handle_typemismatch_if_needed).
TempId cast_val_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, ObjectHandle error_node,
                          std::string_view error_context_name = {});

// Retype the single fresh producer of `temp` in place so the temp carries
// `target` (an Int constant to Float, None to an optional object, [] or a list
// literal to a list type, a fresh list/ndarray to its const form). Returns
// whether it did. With fail_on_incompatible, an eligible producer that cannot
// take the type raises instead of returning false.
bool try_backpatch_temp_type(TempId temp, const TypeInfo& target, ControlFlowContext& ctx,
                             ObjectHandle error_node, std::string_view error_context_name = {},
                             bool fail_on_incompatible = false);

}  // namespace kx
