// Where an expression is evaluated within the statement being compiled, for a
// note that moves code out of the expression into statements of its own (an
// assignment that a refused chain or list.pop() needs first). Such code keeps
// the meaning before the statement only where it runs exactly when the
// expression is evaluated: not after `and` or `or`, nor in a branch of a
// conditional expression, nor in the test of a `while` loop or an `elif`.
// The sentence that says where the code goes instead is made here, once, for
// every note that moves code. Where the expression is evaluated on a
// condition (after `and`, in a branch), the form keeps the outcome of each
// test in a variable, assigned once before the code it guards: the code may
// change what the test reads (`len(xs) > 0 and xs.pop(0) > 3`), so the test
// is never evaluated again after it.
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;

// A variable that the moved code assigns and the expression's replacement
// reads: where the replacement is read outside the `if` that holds the code
// (in a conditional expression), the form assigns it first, before that `if`.
struct FormVariable {
    std::string name;
    // A literal of the variable's type ("0", "0.0", "False"); none for a type
    // without one, and then the form is described in words.
    std::optional<std::string> initial;
};

// What a note moves out of an expression, as the placement sentence names it.
struct MovedCode {
    std::string action;      // in the imperative: "make the assignment"
    std::string statements;  // as the start of a form: "'v = xs.pop()'", or in words: "these steps"
    // What the expression is written as once the code has run: an `and` of
    // comparisons ("0 < v and v < 5") or the name of a variable ("item"). The
    // form is then written out; without it, the form is described in words.
    std::optional<std::string> replacement;
    // The code as the lines of a written-out form ("v = xs.pop()"), or one
    // line in angle brackets that names code described in words.
    std::vector<std::string> lines;
    // The variables the replacement reads that the code assigns.
    std::vector<FormVariable> read_after;
    // A name for a new variable of the form, from `base` ("ok"): none that
    // the function uses, and none given before.
    std::function<std::string(std::string_view base)> new_name;
};

// `note`, followed by the sentence that says where the code it moves out of
// `expr` goes, given where `expr` stands; `note` alone where that code goes
// before the statement.
std::string with_placement(std::string note, nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx);

// Whether evaluating `expr` may change anything: it holds a call. Copied into
// a note's form, such an expression is assigned to a variable first.
bool may_have_effect(nb::handle expr);

// A constant, signed or not (`-1`).
bool is_constant_operand(nb::handle operand);

// An operand that a form may write twice in a row: a name, a constant, or an
// attribute of a name (`s.box.x`), which read the same value both times.
bool is_repeatable_operand(nb::handle operand);

// The literal a form assigns to declare a variable of type `t`: a number or a
// Boolean; none for any other type.
std::optional<std::string> initial_value_text(const TypeInfo& t);

}  // namespace kx
