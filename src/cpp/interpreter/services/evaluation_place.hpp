// Where an expression is evaluated within the statement being compiled, for a
// note that moves code out of the expression into statements of its own (an
// assignment that a refused chain or list.pop() needs first). Such code keeps
// the meaning before the statement only where it runs exactly when the
// expression is evaluated: not after `and` or `or`, nor in a branch of a
// conditional expression, nor in the test of a `while` loop or an `elif`.
// The sentence that says where the code goes instead is made here, once, for
// every note that moves code.
#pragma once

#include "host/host.hpp"

#include <optional>
#include <string>

namespace kx {

class ControlFlowContext;

// What a note moves out of an expression, as the placement sentence names it.
struct MovedCode {
    std::string action;      // in the imperative: "make the assignment"
    std::string statements;  // as the start of a form: "'v = xs.pop()'", or in words: "these steps"
    // What the test holds in place of the moved expression once the code has
    // run, an `and` of comparisons ("0 < v and v < 5"): the form is then
    // written out; without it, the form is described in words.
    std::optional<std::string> replacement;
};

// `note`, followed by the sentence that says where the code it moves out of
// `expr` goes, given where `expr` stands; `note` alone where that code goes
// before the statement.
std::string with_placement(std::string note, nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx);

// Whether evaluating `expr` may change anything: it holds a call. Copied into
// a note's form, such an expression is assigned to a variable first.
bool may_have_effect(nb::handle expr);

}  // namespace kx
