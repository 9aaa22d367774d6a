// Methods of list values: `xs.append(v)`, `xs.extend(ys)`, `xs.pop()`,
// `xs.copy()`, `xs.clear()` and `xs.sort()`, each lowered to one list opcode
// (LIST_APPEND, LIST_EXTEND, LIST_POP, LIST_COPY, LIST_CLEAR) or, for sort, one
// CALL_BI "KX!sort_<category>". The method-call compiler hands a call here once
// its receiver has compiled to a list temp.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// `<receiver>.<method_name>(...)` on the list in `list_temp` (node.func is the
// Attribute whose value is the receiver). Returns [temp] for pop and copy and
// an empty list for the other four. The five methods that change the list are
// refused on a const list; other method names are refused.
std::vector<std::int64_t> compile_list_method_call(nb::handle node, const std::string& method_name,
                                                   std::int64_t list_temp, const CompileExpr& compile_expr,
                                                   ControlFlowContext& ctx);

// LIST_COPY {op, src_temp, temp} of the list in `list_temp` (of type
// `list_type`) into a new temp flagged fresh_list. The copy is shallow, so it
// stays const only where its elements are lists or arrays of a const source.
// Checks nothing; serves `xs.copy()` and `xs[:]`.
// One of the six methods on its own (argument check, then its instruction),
// without the receiver checks of compile_list_method_call.
std::vector<std::int64_t> compile_one_list_method(const std::string& method_name, nb::handle node,
                                                  const TypeInfo& list_type, std::int64_t list_temp,
                                                  const CompileExpr& compile_expr, ControlFlowContext& ctx);

std::vector<std::int64_t> emit_list_copy(const TypeInfo& list_type, std::int64_t list_temp, ControlFlowContext& ctx);

}  // namespace kx
