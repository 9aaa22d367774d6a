/*
 * Turns a host callable into the callback through which a node compiler has its sub-expressions
 * compiled, and runs a single node compiler through the visit method of a fresh
 * ExpressionCompiler.
 */
#include "bindings/compile_callback.hpp"

#include <nanobind/nanobind.h>

namespace kx::bind {

kx::CompileExpr compile_expr_from_py(nb::handle fn) {
    // The closure owns this reference, so the callable outlives the handle it came in as.
    nb::object callable = nb::borrow(fn);
    return [callable](nb::handle e) -> std::vector<std::int64_t> {
        nb::object result = callable(e);
        if (!PyList_Check(result.ptr())) return {};
        std::vector<std::int64_t> temps;
        for (nb::handle t : result) temps.push_back(kx::host::to_int64(t, "result temp"));
        return temps;
    };
}

std::vector<kx::TempId> compile_node_with_py(kx::ExprNodeCompiler node_compiler, nb::handle node, nb::handle fn,
                                             kx::ControlFlowContext& ctx) {
    kx::ExpressionCompiler compiler(ctx, node, compile_expr_from_py(fn));
    return compiler.visit(node, node_compiler);
}

std::vector<kx::TempId> compile_node(kx::ExprNodeCompiler node_compiler, nb::handle node, kx::ControlFlowContext& ctx) {
    kx::ExpressionCompiler compiler(ctx, node);
    return compiler.visit(node, node_compiler);
}

}  // namespace kx::bind
