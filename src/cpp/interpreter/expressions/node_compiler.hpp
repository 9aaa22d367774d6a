// The expression compiler object and its node table.
//
// compile_expression (expression_compiler.hpp) builds one ExpressionCompiler
// for the whole tree. The compiler routes each node by its kind, through one
// table, to the node compiler of that kind; every node compiler has the same signature
// (node, compiler) and compiles its sub-expressions back through the compiler
// it was given. The nesting guard of a node kind that nests is taken once, by
// the compiler, before its node compiler runs. Every node compiler returns the
// list of its result temps, each typed in ctx.temp_types.
//
// Adding a node kind means one row in the table of node_compiler.cpp and
// one function of the form ExprNodeCompiler.
#pragma once

#include "host/host.hpp"
#include "host/nesting_guard.hpp"
#include "interpreter/services/compile_expr.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;
class ExpressionCompiler;

// A compiler of one node kind.
using ExprNodeCompiler = ResultTemps (*)(nb::handle node, ExpressionCompiler& compiler);

// Passed from a field read to the read of its base: the base need not look
// for a constant path when the outer read has ruled one out.
struct ConstantPathHint {
    PyObject* no_constant_for = nullptr;
};

class ExpressionCompiler {
public:
    // The compiler of one compile_expression call: sub-expressions are routed
    // through the node table. `outer` anchors the compiler's own refusals.
    ExpressionCompiler(ControlFlowContext& ctx, nb::handle outer);
    // A compiler whose sub-expressions go to `children` instead (a node
    // compiler called on its own, with a callback of the caller's).
    ExpressionCompiler(ControlFlowContext& ctx, nb::handle outer, CompileExpr children);
    ExpressionCompiler(const ExpressionCompiler&) = delete;
    ExpressionCompiler& operator=(const ExpressionCompiler&) = delete;

    ControlFlowContext& ctx() const { return ctx_; }
    // The function named in this compiler's errors ("unknown" when the context has none).
    const std::string& func_name() const { return func_name_; }

    // Compile a sub-expression; its result temps unchanged.
    ResultTemps compile(nb::handle node);
    // Compile a sub-expression that must give exactly one typed value. The
    // sub-expression anchors the refusals made while it compiles, and a count
    // other than one is the value-count error of compile_expression.
    TempId compile_single(nb::handle node);
    // compile() as a CompileExpr, for the call compilers.
    const CompileExpr& callback() const { return callback_; }

    // Run `node_compiler` on `node` under the nesting guard (a node compiler
    // entered on its own, not through the table).
    ResultTemps visit(nb::handle node, ExprNodeCompiler node_compiler);
    // One level of expression nesting at `node`, refused when too deep (taken
    // by the table for the kinds that nest, and by visit()).
    host::NestingGuard nesting_guard(nb::handle node);

    ConstantPathHint& field_chain() { return field_chain_; }

    // The layout of an error at `node` under this compiler's function name.
    std::string error_text(nb::handle node, std::string_view message) const;
    // A refusal of the compiler itself, quoting the expression it anchors on;
    // `remedy`, when not empty, is added as a note.
    [[noreturn]] void refuse(std::string_view message, std::string_view remedy = {}) const;

    // Compile the expression the compiler anchors on as an entry of its own:
    // "entry" is opened when no block was ever opened, the block after a jump
    // when none is current; then check_result(result, expected).
    ResultTemps compile_entry(std::optional<std::size_t> expected);

    // Refuse a result of `expected` values that has another count, and a
    // result temp without a type, the way compile_expression does.
    void check_result(const ResultTemps& result, std::optional<std::size_t> expected) const;

private:
    ResultTemps dispatch(nb::handle node);

    ControlFlowContext& ctx_;
    nb::handle outer_;
    std::string func_name_;
    CompileExpr children_;  // empty: the node table
    CompileExpr callback_;
    ConstantPathHint field_chain_{};
};

}  // namespace kx
