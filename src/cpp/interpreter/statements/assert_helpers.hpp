// The static message of an assert statement: a string literal, or a simple
// f-string whose placeholders keep their source text ("x={x}"). The message is
// the host's text exactly as written, a lone surrogate included, so it is
// handed on as a host str (the string pool holds any str).
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx {

class ControlFlowContext;

// The message text of `assert_node` (an ast.Assert). ValueError (laid out at
// the statement) for a missing message or one of another form.
nb::str extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx);

// The text of the f-string `node` (ast.JoinedStr): literal pieces as they are,
// each bare placeholder as "{" + its expression's source text + "}".
nb::str format_fstring_literal(nb::handle node, ControlFlowContext& ctx, nb::handle error_node);

}  // namespace kx
