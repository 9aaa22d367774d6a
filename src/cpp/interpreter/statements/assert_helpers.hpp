// The static message of an assert statement: a string literal, or a simple
// f-string whose placeholders keep their source text ("x={x}").
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx {

class ControlFlowContext;

// The message text of `assert_node` (an ast.Assert). ValueError (laid out at
// the statement) for a missing message or one of another form.
std::string extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx);

// The text of the f-string `node` (ast.JoinedStr): literal pieces as they are,
// each bare placeholder as "{" + its expression's source text + "}".
std::string format_fstring_literal(nb::handle node, ControlFlowContext& ctx, nb::handle error_node);

}  // namespace kx
