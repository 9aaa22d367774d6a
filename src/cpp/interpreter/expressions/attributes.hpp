// Field reads `obj.name`: module constants reached by a dotted path, `.value`
// of an enum value, and fields of scalar user objects.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// What one field read tells the next: the base it compiles next (an
// `Attribute` node) cannot be a module constant, so that read skips the walk
// to its leftmost name. Kept by the dispatcher of one compile_expression call,
// so a chain `p.a.b.c...` costs one walk, not one per level.


// An `Attribute` node in reading position.
ResultTemps compile_attribute(nb::handle node, ExpressionCompiler& compiler);

// Finish a field read on an already compiled receiver `obj_temp` (never
// compiles node.value).
ResultTemps compile_attribute_on_temp(nb::handle node, std::int64_t obj_temp, ControlFlowContext& ctx);

// The note of a refused read or call of a property: `attribute_node` is the
// `obj.name` as written, `class_name` the class whose property it is.
std::string property_note(nb::handle attribute_node, const std::string& class_name);

}  // namespace kx
