// The statement compiler: compiles a function body statement by statement
// into the current block of a ControlFlowContext, and owns the three rules that
// every other compiler calls wherever a value meets a type:
//   - fitting a produced value to an expected type (retype a fresh producer in
//     place, else one CAST, else a type-mismatch error);
//   - deciding whether a value may serve as a truth value;
//   - turning a value into the condition temp of a conditional jump or ASSERT.
//
// Errors are raised as Python ValueErrors (nb::python_error unwinds through C++).
#pragma once

#include "host/host.hpp"
#include "host/nesting_guard.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;
class DataclassRegistry;
struct TypeInfo;
struct AssignmentTargetInfo;

// Temps are numbered from 0 in the order the context hands them out.
using TempId = std::int64_t;

// --- statement lists -----------------------------------------------------

// Compile every statement of the sequence `stmts` (host ast nodes) in order.
// A ValueError escaping a statement gets one location note for that statement
// unless its text or an earlier note already locates it.
void compile_statements(nb::handle stmts, ControlFlowContext& ctx);

// Compile one statement (no location note of its own): the statement table
// routes it by kind to the compiler of that kind, taking the nesting guard for
// a compound statement first.
void compile_statement(nb::handle stmt, ControlFlowContext& ctx);

// A compiler of one statement kind. Adding a statement kind means one row in
// the table of statement_compiler.cpp and one function of this form.
using StatementNodeCompiler = void (*)(nb::handle stmt, ControlFlowContext& ctx);

// One level of statement nesting at `node`: a hand-made syntax tree nested
// deeper than the stack allows is refused at `node` instead of overflowing it.
// Taken by compile_statement for the compound statements.
host::NestingGuard statement_nesting_guard(nb::handle node, ControlFlowContext& ctx);

// --- value fitting ---------------------------------------------------------
//
// `error_context_name` names the value in messages: "return value",
// "list element", "variable 'x'", "argument 'p'" ...; empty means unnamed
// ("value"). A name beginning "variable '" or "argument '" is reported as a
// variable or an argument in the type-mismatch message.

// Fit `temp` to `expected`: returns `temp` itself when it already fits or when
// its fresh producer was retyped in place, else the new temp of one CAST
// (appended to the current block). Raises the type-mismatch / untyped /
// underspecified-list errors at `error_node`.
TempId handle_typemismatch_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx,
                                     nb::handle error_node, std::string_view error_context_name = {});

// Retype the single fresh producer of `temp` in place so the temp carries
// `target` (an Int constant to Float, None to an optional object, [] or a list
// literal to a list type, a fresh list/ndarray to its const form). Returns
// whether it did. With fail_on_incompatible, an eligible producer that cannot
// take the type raises instead of returning false.
// The compatibility test and the one CAST of value fitting, without
// back-patching and the placeholder checks (module-private: other compilers
// call handle_typemismatch_if_needed).
TempId cast_val_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle error_node,
                          std::string_view error_context_name = {});

bool try_backpatch_temp_type(TempId temp, const TypeInfo& target, ControlFlowContext& ctx,
                             nb::handle error_node, std::string_view error_context_name = {},
                             bool fail_on_incompatible = false);

// --- conditions ------------------------------------------------------------

// Refuse a value that may not be used as a truth value (untyped, underspecified
// list, enum, numpy generator, ndarray, object of a class with __len__);
// emits nothing. `enum_error_message`, when given, replaces the enum message;
// its field "{type_desc}" receives the display form of the refused type.
void validate_can_interpret_as_bool(TempId temp, ControlFlowContext& ctx, nb::handle error_node,
                                    std::string_view enum_error_message = {});

// The condition temp for `condition_temp`: the temp itself for a scalar Int or
// Bool, else (after validation) a new Bool temp written by one CAST.
// The same rule on a type record (null: untyped) with an explicit error site,
// for callers outside a compilation context. `registry` may be null.
void validate_can_interpret_as_bool(const TypeInfo* type, nb::handle error_node, std::string_view func_name,
                                    nb::handle source_lines, std::optional<std::string> filename,
                                    std::string_view enum_error_message, const DataclassRegistry* registry);

TempId ensure_condition_is_bool(TempId condition_temp, ControlFlowContext& ctx, nb::handle condition_node);

// --- assignments -----------------------------------------------------------

// Fit `value_temp` to the analysed target's type and emit the one store (MOVE,
// MOVE_WORLD_RESULT, STORE_FIELD, LIST_SET, ARRAY_SET or the user __setitem__
// call), enforcing the write rules (parameters, const objects, Final fields,
// world-call results). Errors quote `stmt_node`.
void finalize_assignment(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx,
                         nb::handle stmt_node);

// --- world-aware right-hand sides ------------------------------------------

// Compile an assignment value or expression statement, opening the one-shot
// permission for a separate-world method call when the node has the shape
// `<expr>.<name>(...)`; the permission is closed again however compilation ends.
std::vector<TempId> compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                            std::optional<std::size_t> expected_count = std::nullopt);

}  // namespace kx
