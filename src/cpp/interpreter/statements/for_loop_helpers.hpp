// Pieces of a `for` loop header: the loop variables, the three bounds of a
// range loop, the list of a list or enumerate loop, and the object that a loop
// header's callee denotes.
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <optional>
#include <utility>

namespace kx {

class ControlFlowContext;

// --- callees -------------------------------------------------------------------

// The object that a callee expression (a name or a dotted attribute chain on a
// name) denotes in the module of the function being compiled, a simple name
// falling back to the host's built-ins; None for any other expression, for a
// name that denotes nothing, and for a chain whose root name is a parameter
// or a name the function binds itself (it never denotes a module object).
nb::object resolve_callee_object(nb::handle callee, const ControlFlowContext& ctx);

// --- loop variables --------------------------------------------------------------

// A new Int "local" variable of the current scope holding `start_temp` (one
// MOVE into it). Refuses a name that is visible as a variable.
std::int64_t setup_loop_variable(const std::string& loop_var_name, std::int64_t start_temp, nb::handle for_node,
                                 ControlFlowContext& ctx);

// A new "local" variable of the element type in the current scope, holding no
// value yet; emits nothing. Refuses a name that is visible as a variable.
std::int64_t setup_list_loop_variable(const std::string& loop_var_name, const TypeInfo& element_type,
                                      nb::handle for_node, ControlFlowContext& ctx);

// --- range bounds ------------------------------------------------------------------

// Start (default 0) and stop: one scalar Int temp each, evaluated once before
// the loop. A literal is a LOAD_CONST never retyped; a stop written as a plain
// name is copied with MV_TMP. `start_node` may be null/None.
std::int64_t compile_range_start(nb::handle start_node, ControlFlowContext& ctx);
std::int64_t compile_range_stop(nb::handle stop_node, ControlFlowContext& ctx);

// The step (default 1) and whether it is a literal, with its value.
struct RangeStep {
    std::int64_t temp;
    bool is_constant;
    std::optional<std::int64_t> constant_value;
};
RangeStep compile_range_step(nb::handle step_node, ControlFlowContext& ctx);

// --- lists -----------------------------------------------------------------------------

// Compile the iterable of a list or enumerate loop: the list temp (an MV_TMP
// copy when the iterable is a plain name) and the element type. Refuses the
// empty-list literal, underspecified lists and every non-list.
std::pair<std::int64_t, TypeInfo> compile_list_iterable(nb::handle iter_node, ControlFlowContext& ctx);

}  // namespace kx
