// `if` statements, and the compile-time protocol dispatch of an `if` whose
// whole test is `[not] implements(obj, Protocol)`: such a statement compiles
// only the branch that the declared type of `obj` selects.
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

#include <optional>
#include <string>

namespace kx {

class ControlFlowContext;

// Test in the current block, "if<n>", ["else<m>"], "after_if<n>"; leaves the
// after block current and open. A decided statement draws none of these labels.
void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx);

// True when the statement was decided (its taken branch compiled, or nothing
// to compile); false, with nothing emitted, when its test holds no call of
// `implements`. Raises when `implements` appears in any other shape.
bool try_compile_constexpr_if(nb::handle if_node, ControlFlowContext& ctx);

// conforms(class of the declared type of the first argument, protocol).
bool evaluate_constexpr_implements(nb::handle call_node, ControlFlowContext& ctx);

// The declared type of a name or attribute chain, emitting nothing.
TypeInfo static_object_type(nb::handle node, ControlFlowContext& ctx);

// Whether `node` is a call whose callee denotes the modelling package's `implements`.
bool resolves_to_implements(nb::handle node, ControlFlowContext& ctx);

// "a.b.c" for a name or an attribute chain on a name, nullopt otherwise.
std::optional<std::string> dotted_name(nb::handle node);

}  // namespace kx
