// Analysis of assignment targets: where a value goes (a new or existing
// variable, a field, a list or ndarray element, a user container element), with
// the target's sub-expressions compiled. The write itself is done by
// finalize_assignment.
#pragma once

#include "host/host.hpp"
#include "interpreter/statements/assignment_target.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;

// Analyse `target` (host ast node). `annotation` is the annotation node of an
// annotated assignment or None. Compiles the object/container/index parts of a
// field or element target; declares a new variable for an unknown name when
// allow_new_var. Raises ValueError for every refusal.
AssignmentTargetInfo analyze_assignment_target(nb::handle target, nb::handle annotation, std::int64_t value_temp,
                                               ControlFlowContext& ctx, nb::handle stmt_node,
                                               bool allow_new_var = true, bool allow_param_augassign = false);

// The object part of a field target `o.f`: the temp holding the object and its
// class name.
std::pair<std::int64_t, std::string> compile_assign_target_object(nb::handle target_attr, ControlFlowContext& ctx);

// Element targets of user container objects (classes defining __setitem__ /
// __getitem__): the analysis of `x[i]`, the write of `x[i] = v` and the read
// half of `x[i] op= v`.
AssignmentTargetInfo analyze_user_container_target(nb::handle target, std::int64_t base_temp,
                                                   const TypeInfo& base_type, ControlFlowContext& ctx,
                                                   nb::handle stmt_node);
void compile_user_container_write(const AssignmentTargetInfo& target, std::int64_t value_temp,
                                  ControlFlowContext& ctx, nb::handle stmt_node);
std::int64_t compile_user_container_read(const AssignmentTargetInfo& target, ControlFlowContext& ctx,
                                         nb::handle stmt_node);

}  // namespace kx
