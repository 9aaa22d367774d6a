// The statement compiler: compiles a function body statement by statement
// into the current block of a ControlFlowContext. Value fitting (fitting.hpp)
// and truth tests (conditions.hpp) are shared services of every compiler; this
// header includes them for the statements and for the host's entry points of
// the statement compiler module.
//
// Errors are raised as Python ValueErrors (nb::python_error unwinds through C++).
#pragma once

#include "host/host.hpp"
#include "host/nesting_guard.hpp"
#include "interpreter/services/conditions.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/records/result_temps.hpp"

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
ResultTemps compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                    std::optional<std::size_t> expected_count = std::nullopt);

}  // namespace kx
