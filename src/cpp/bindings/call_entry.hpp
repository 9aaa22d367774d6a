// Entry points of the call compilers that take a call node from the host and
// compile it on their own: the node check and the common adapter.
#pragma once

#include "bindings/compile_callback.hpp"
#include "bindings/label_hook.hpp"
#include "bindings/registry.hpp"

#include <cstdint>
#include <vector>

namespace kx::bind {

// A node handed in by the host must be a call (for a method call, one whose
// callee is an attribute); ValueError naming `entry` otherwise.
void require_call(nb::handle node, const char* entry, bool method = false);

// A call compiler of the common form (node, compile_expr, ctx).
using CallCompiler = std::vector<std::int64_t> (*)(nb::handle, const kx::CompileExpr&, kx::ControlFlowContext&);

// Binds F as `name` with the host's argument list (node, compile_expr,
// get_temp, instructions, temp_types, apply_labels_callback, func_name,
// source_lines, filename, ctx); the arguments between compile_expr and ctx
// other than the label hook are accepted and not read.
template <CallCompiler F>
void def_plain(nb::module_& m, const char* name, const char* doc) {
    using namespace nb::literals;
    m.def(
        name,
        [name](nb::handle node, nb::handle compile_expr, nb::handle, nb::handle, nb::handle, nb::handle labels,
               nb::handle, nb::handle, nb::handle, kx::ControlFlowContext& ctx) {
            require_call(node, name);
            std::vector<std::int64_t> result = F(node, compile_expr_from_py(compile_expr), ctx);
            apply_label_hook(labels, ctx);
            return result;
        },
        "node"_a.none(), "compile_expr"_a, "get_temp"_a.none(), "instructions"_a.none(), "temp_types"_a.none(),
        "apply_labels_callback"_a.none(), "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "ctx"_a,
        doc);
}

}  // namespace kx::bind
