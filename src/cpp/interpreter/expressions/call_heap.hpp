// The heap queue: `heapq.heapify(xs)`, `heapq.heappush(xs, item)` and
// `heapq.heappop(xs)` on a mutable list whose elements can be ordered, each
// lowered to one CALL_BI "KX!heapify_<category>", "KX!heappush_<category>" or
// "KX!heappop_<category>" that works on the list in place.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"

#include <cstdint>
#include <vector>

namespace kx {

class ControlFlowContext;

// `builtin_type` is HEAPIFY, HEAP_PUSH or HEAP_POP (any other category is a
// bare ValueError). Returns [the popped element's temp] for heappop and an
// empty list for heapify and heappush (whose CALL_BI still writes one
// placeholder temp).
std::vector<std::int64_t> compile_heap_call(BuiltinType builtin_type, nb::handle node, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx);

}  // namespace kx
