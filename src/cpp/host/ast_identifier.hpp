// Identifier fields of syntax nodes (`Name.id`, `Attribute.attr`) read as
// text. A tree built by hand may hold anything there; such a field is refused
// with the host's own TypeError for a non-text identifier rather than a C++
// cast failure.
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx::ast {

// The text of `node.<field>`; TypeError "AST identifier must be of type str"
// when it is not a str. The host's AttributeError passes through for a node
// that lacks the field.
std::string identifier(nb::handle node, const char* field);

}  // namespace kx::ast
