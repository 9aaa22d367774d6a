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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// One condition on which the expression is evaluated within its statement:
// it stands after `test` in an `and` (holds) or an `or` (does not hold), or in
// a branch of a conditional expression on `test`.
struct EvaluationGuard {
    nb::object test;
    bool holds;
};

struct EvaluationPlace {
    enum class Statement : std::uint8_t {
        Once,      // evaluated with its statement, once each time the statement runs
        LoopTest,  // in the test of a `while` loop: before every pass
        ElifTest,  // in the test of an `elif`: only when the tests before it fail
    };
    Statement statement = Statement::Once;
    nb::object stmt;                      // null when the expression was not found in a statement
    std::vector<nb::object> path;         // the statement's child that holds the expression, down to it
    std::vector<EvaluationGuard> guards;  // outermost first
};

// Where `expr` stands in the statement the context is compiling. An expression
// compiled outside a statement, or not found in it (a node built by a
// compiler), is taken to be evaluated once with its statement.
EvaluationPlace evaluation_place(nb::handle expr, const ControlFlowContext& ctx);

// What a note moves out of an expression, as the placement sentence names it.
struct MovedCode {
    std::string action;      // in the imperative: "make the assignment"
    std::string statements;  // as the start of a form: "'v = xs.pop()'", or in words: "these steps"
    // What the test holds in place of the moved expression once the code has
    // run, an `and` of comparisons ("0 < v and v < 5"): the form is then
    // written out; without it, the form is described in words.
    std::optional<std::string> replacement;
};

// The sentence that says where the code moved out of `expr` goes, given where
// `expr` stands; empty where it goes before the statement.
std::string placement_sentence(nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx);

// Whether evaluating `expr` may change anything: it holds a call. Copied into
// a note's form, such an expression is assigned to a variable first.
bool may_have_effect(nb::handle expr);

}  // namespace kx
