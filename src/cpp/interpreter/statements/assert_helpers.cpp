#include "interpreter/statements/assert_helpers.hpp"

#include "host/ast_view.hpp"
#include "interpreter/control_flow_context.hpp"

namespace kx {

namespace {

constexpr const char* kNotLiteral = "Assert message must be a literal string or a simple f-string";

bool is_str_constant(nb::handle node) {
    return ast::kind(node) == ast::Kind::Constant && PyUnicode_Check(node.attr("value").ptr());
}

// The expression's exact source text, else its canonical rendering; empty
// when neither gives any text.
std::string placeholder_text(nb::handle expr, const std::optional<nb::str>& source) {
    if (source) {
        nb::object segment = host::module_attr("ast", "get_source_segment")(*source, expr);
        if (!segment.is_none()) {
            std::string text = nb::cast<std::string>(segment);
            if (!text.empty()) return text;
        }
    }
    try {
        return ast::unparse(expr);
    } catch (nb::python_error&) {
        return {};
    }
}

}  // namespace

std::string format_fstring_literal(nb::handle node, ControlFlowContext& ctx, nb::handle error_node) {
    std::optional<nb::str> source;
    if (nb::len(ctx.source_lines) > 0) source = nb::borrow<nb::str>(nb::str("\n").attr("join")(ctx.source_lines));
    std::string text;
    for (nb::handle piece : node.attr("values")) {
        if (is_str_constant(piece)) {
            text += nb::cast<std::string>(piece.attr("value"));
        } else if (ast::kind(piece) == ast::Kind::FormattedValue) {
            if (nb::cast<long>(piece.attr("conversion")) != -1 || !piece.attr("format_spec").is_none())
                ctx.error(error_node, "Assert f-strings must use bare {expr} without !r/!s/!a or format specifiers");
            std::string expr = placeholder_text(piece.attr("value"), source);
            if (expr.empty()) ctx.error(error_node, "Cannot determine expression text for assert f-string placeholder");
            text += "{" + expr + "}";
        } else {
            ctx.error(error_node, kNotLiteral);
        }
    }
    return text;
}

std::string extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx) {
    nb::object msg = assert_node.attr("msg");
    if (msg.is_none()) ctx.error(assert_node, "Assert requires a message string (literal or simple f-string)");
    if (is_str_constant(msg)) return nb::cast<std::string>(msg.attr("value"));
    if (ast::kind(msg) == ast::Kind::JoinedStr) return format_fstring_literal(msg, ctx, assert_node);
    ctx.error(assert_node, kNotLiteral);
}

}  // namespace kx
