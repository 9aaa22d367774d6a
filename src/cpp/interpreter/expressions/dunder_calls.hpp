// User containers: `len(x)`, `x[i]`, `x[i] = v` and `x[i] op= v` on an object
// of a dataclass that defines __len__, __getitem__ or __setitem__ become CALLs
// of "<Class>.__len__", "<Class>.__getitem__" and "<Class>.__setitem__". The
// registry validated the three signatures when the class was registered; here
// the receiver must be statically not None, the method is registered on first
// use, the index is fitted to Int and the value to the declared value type.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;
struct AssignmentTargetInfo;

// The class name when `type_info` is a scalar object of a user class that
// defines `dunder` ("__len__", "__getitem__" or "__setitem__"); a noneable
// type qualifies. Otherwise none.
// Refuses a receiver whose type may be None.
void require_non_none_receiver(const TypeInfo& type_info, const std::string& inst, std::string_view dunder,
                               nb::handle node, const ControlFlowContext& ctx);

// Registers the method through the driver's callback when the registry does
// not know it (and it is no overload set), then requires that it resolves.
void ensure_method(const std::string& qualified, ControlFlowContext& ctx, nb::handle node);

std::optional<std::string> user_dunder_class(const TypeInfo& type_info, const ControlFlowContext& ctx,
                                             std::string_view dunder);

// `len(x)`: CALL of "<inst>.__len__" on `arg_temp`; `node` is the len call.
std::vector<std::int64_t> compile_user_len_call(const std::string& inst, const TypeInfo& arg_type,
                                                std::int64_t arg_temp, nb::handle node, ControlFlowContext& ctx);

// `x[i]` in an expression (`node` is the ast.Subscript; the container is
// compiled into `base_temp`): the index is compiled once and fitted to Int,
// then CALL of "<inst>.__getitem__".
std::vector<std::int64_t> compile_user_getitem(const std::string& inst, const TypeInfo& base_type,
                                               std::int64_t base_temp, nb::handle node,
                                               const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The target `x[i]` of an assignment: its index compiled and fitted to Int,
// the element type read from __setitem__'s value parameter.
AssignmentTargetInfo analyze_user_setitem_target(nb::handle target, std::int64_t base_temp,
                                                 const TypeInfo& base_type, ControlFlowContext& ctx,
                                                 nb::handle stmt_node);

// The read half of `x[i] op= v`: CALL of "<Class>.__getitem__" with the
// target's container and index temps.
std::vector<std::int64_t> compile_user_getitem_read_for_augassign(const AssignmentTargetInfo& target_info,
                                                                  nb::handle stmt_node, ControlFlowContext& ctx);

// The write `x[i] = v`: the value fitted to the element type, then CALL of
// "<Class>.__setitem__" with container, index and value.
void compile_user_setitem_write(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                                nb::handle stmt_node, ControlFlowContext& ctx);

}  // namespace kx
