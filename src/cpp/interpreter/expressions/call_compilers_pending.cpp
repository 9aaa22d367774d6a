// Temporary definitions of the user-call compilers declared in
// call_compilers.hpp: each refuses the call with a clear compile error until
// the real compilers replace this file.
#include "interpreter/expressions/call_compilers.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/control_flow_context.hpp"

#include <string>

namespace kx {

namespace {

// This text is needed only while an error message is being built, so a Python exception raised by
// the attribute lookup or the unparse becomes "?" and the compile error itself still gets
// reported.
std::string callee_text(nb::handle node) {
    try {
        return ast::unparse(node.attr(KX_NAME("func")));
    } catch (nb::python_error&) {
        return "?";
    }
}

// Every compile function below ends in this call and has no return statement of its own. That is
// well-defined only because ctx.error leaves by throwing, which [[noreturn]] promises to the
// compiler.
[[noreturn]] void refuse_pending(nb::handle node, ControlFlowContext& ctx, const char* what) {
    ctx.error(node, std::string(what) + " are not supported yet: cannot compile the call of '" + callee_text(node) +
                        "'.");
}

}  // namespace

// Works on syntax alone, from the outside in: the callee must be an attribute, its receiver a
// call, and that call's callee the plain name `super`. For `super().area(2)` the result is
// {"area", false}; for `obj.area(2)` the receiver is a name and not a call, so the result is
// empty. Arguments, whether of super or of the method, are not looked at.
std::optional<BaseMethodMatch> match_base_method_call(nb::handle node, ControlFlowContext&) {
    nb::object func = node.attr(KX_NAME("func"));
    if (ast::kind(func) != ast::Kind::Attribute) return std::nullopt;
    nb::object receiver = func.attr(KX_NAME("value"));
    if (ast::kind(receiver) != ast::Kind::Call) return std::nullopt;
    nb::object callee = receiver.attr(KX_NAME("func"));
    if (ast::kind(callee) != ast::Kind::Name || ast::str_field(callee, "id") != "super") return std::nullopt;
    return BaseMethodMatch{ast::str_field(func, "attr"), false};
}

std::vector<std::int64_t> compile_base_method_call(nb::handle node, const std::string&, bool, const CompileExpr&,
                                                   ControlFlowContext& ctx) {
    refuse_pending(node, ctx, "Base-class method calls");
}

std::vector<std::int64_t> compile_method_call(nb::handle node, const CompileExpr&, ControlFlowContext& ctx) {
    refuse_pending(node, ctx, "Method calls");
}

std::vector<std::int64_t> compile_function_call(nb::handle node, const std::string&, const CompileExpr&,
                                                ControlFlowContext& ctx) {
    refuse_pending(node, ctx, "User function calls");
}

std::vector<std::int64_t> compile_constructor_call(nb::handle node, nb::handle, const CompileExpr&,
                                                   ControlFlowContext& ctx) {
    refuse_pending(node, ctx, "Dataclass constructor calls");
}

}  // namespace kx
