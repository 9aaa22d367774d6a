// `for` statements over range(...), enumerate(<list>) and lists, with their
// `else` clause, and the lowerings of the three loop forms.
//
// Every form keeps its position in hidden temps and moves each iteration's
// value into the user-visible loop variables at the start of the body, so an
// assignment to a loop variable lasts only until the end of that iteration.
// Loop variables are defined in the scope around the loop, visible in the body
// only, and retired when the loop ends (before an `else` clause).
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <string>

namespace kx {

class ControlFlowContext;

// Blocks: [bounds or list set-up in the current block], "while<n>" (test),
// "while<n>_body", "while<n>_continue" (step), ["else<m>"], "after_while<n>";
// leaves the after block current and open.
void compile_for_loop(nb::handle for_node, ControlFlowContext& ctx);

// The recognisers of the loop forms. A range call is a call of the object
// `range` of the host's built-ins (by identity, whatever its spelling) with
// one to three positional arguments; an enumerate call one of `enumerate`.
// Without a function (`ctx` null) there is no module to look the callee up
// in, and the bare names `range` and `enumerate` denote the built-ins.
struct RangeCall {
    bool is_range = false;
    nb::object start, stop, step;  // None when absent
};
RangeCall is_range_call(nb::handle iter_node, const ControlFlowContext* ctx);

struct EnumerateCall {
    bool is_enumerate = false;
    nb::object list_node;  // None unless valid
    bool is_valid = false;
};
EnumerateCall is_enumerate_call(nb::handle iter_node, const ControlFlowContext* ctx);

// Retire the names defined in the current scope since the innermost target
// snapshot (the snapshot stays).
void drop_loop_targets(ControlFlowContext& ctx);
// Retire the loop targets, then compile the `else` clause into the current block.
void compile_for_else(nb::handle for_node, ControlFlowContext& ctx);

// The lowerings: each opens `exit_label` last and returns with it current.
void compile_optimized_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp,
                                  std::int64_t stop_temp, std::int64_t step_temp, std::int64_t step_value,
                                  const std::string& loop_label, const std::string& continue_label,
                                  const std::string& exit_label, nb::handle for_node);
void compile_counter_based_range_loop(ControlFlowContext& ctx, std::int64_t loop_var_temp, std::int64_t start_temp,
                                      std::int64_t stop_temp, std::int64_t step_temp, const std::string& loop_label,
                                      const std::string& continue_label, const std::string& exit_label,
                                      nb::handle for_node);
void compile_enumerate_for_loop(ControlFlowContext& ctx, const std::string& index_var_name,
                                const std::string& value_var_name, nb::handle iter_node, nb::handle for_node,
                                const std::string& loop_label, const std::string& continue_label,
                                const std::string& exit_label);
void compile_list_for_loop(ControlFlowContext& ctx, const std::string& loop_var_name, nb::handle for_node,
                           const std::string& loop_label, const std::string& continue_label,
                           const std::string& exit_label);

}  // namespace kx
