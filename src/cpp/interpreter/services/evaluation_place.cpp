#include "interpreter/services/evaluation_place.hpp"

#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/context/statement_frame.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kx {

namespace {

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

// The nodes from the child of `stmt` that holds `expr` down to `expr` itself,
// found by identity among the expressions of the statement (the statements
// of its body are not searched); empty when the statement does not hold it.
// The walk keeps its own stack: the part of the statement not compiled yet may
// nest deeper than the compiler allows.
std::vector<nb::object> path_to(nb::handle stmt, nb::handle expr) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Seen {
        nb::object node;
        std::size_t parent;
    };
    std::vector<Seen> seen{{nb::borrow(stmt), kNone}};
    std::vector<std::size_t> pending{0};
    const nb::handle children_of = host::module_attr("ast", "iter_child_nodes");
    const nb::handle statement_class = host::module_attr("ast", "stmt");
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        if (seen[at].node.is(expr)) {
            std::vector<nb::object> path;
            for (std::size_t k = at; seen[k].parent != kNone; k = seen[k].parent) path.push_back(seen[k].node);
            return {path.rbegin(), path.rend()};
        }
        for (nb::handle child : children_of(seen[at].node)) {
            const int is_statement = PyObject_IsInstance(child.ptr(), statement_class.ptr());
            if (is_statement < 0) throw nb::python_error();
            if (is_statement != 0) continue;
            seen.push_back({nb::borrow(child), at});
            pending.push_back(seen.size() - 1);
        }
    }
    return {};
}

// Whether the `if` of `frame` is an `elif` of the `if` it is nested in: the
// one statement of that if's `else`, written at the same column (an `if`
// inside an `else:` block is indented further).
bool is_elif(const StatementFrame& frame) {
    const StatementFrame* enclosing = frame.enclosing();
    if (enclosing == nullptr) return false;
    const nb::handle outer = enclosing->stmt();
    if (ast::kind(outer) != ast::Kind::If) return false;
    nb::object orelse = ast::field(outer, KX_NAME("orelse"));
    if (nb::len(orelse) != 1 || !orelse[0].is(frame.stmt())) return false;
    const std::optional<std::int64_t> column = ast::col_offset(frame.stmt());
    return column && column == ast::col_offset(outer);
}

// The condition on which `child`, an operand of `parent`, is evaluated, if
// `parent` evaluates it only on one.
std::optional<EvaluationGuard> guard_of(nb::handle parent, nb::handle child) {
    if (ast::kind(parent) == ast::Kind::BoolOp) {
        nb::object op = ast::field(parent, KX_NAME("op"));
        nb::object values = ast::field(parent, KX_NAME("values"));
        const std::size_t count = nb::len(values);
        for (std::size_t i = 1; i < count; ++i) {
            if (!values[i].is(child)) continue;
            nb::object before = values[0];
            if (i > 1) {
                nb::list first;
                for (std::size_t k = 0; k < i; ++k) first.append(values[k]);
                before = ast::new_node(ast::Kind::BoolOp, nb::arg("op") = op, nb::arg("values") = first);
            }
            return EvaluationGuard{before, ast::kind(op) == ast::Kind::And};
        }
        return std::nullopt;
    }
    if (ast::kind(parent) == ast::Kind::IfExp) {
        nb::object test = ast::field(parent, KX_NAME("test"));
        if (ast::field(parent, KX_NAME("body")).is(child)) return EvaluationGuard{test, true};
        if (ast::field(parent, KX_NAME("orelse")).is(child)) return EvaluationGuard{test, false};
    }
    return std::nullopt;
}

std::string conditions_text(const std::vector<EvaluationGuard>& guards) {
    std::string text;
    for (const EvaluationGuard& guard : guards) {
        const std::string test = ast::unparse(guard.test);
        const std::string one =
            guard.holds ? diag_text<Diag::note_place_holds>(test) : diag_text<Diag::note_place_fails>(test);
        text = text.empty() ? one : diag_text<Diag::note_place_conditions_joined>(text, one);
    }
    return text;
}

// Whether an `and` written as the operand `child` of `parent` needs
// parentheses: not at the top (no parent), nor as an operand of `and` or `or`
// (which bind looser, or give the same evaluation), an argument of a call or
// an item of a list.
bool and_needs_parentheses(nb::handle parent, nb::handle child) {
    if (!parent.is_valid()) return false;
    switch (ast::kind(parent)) {
        case ast::Kind::BoolOp:
        case ast::Kind::keyword:
        case ast::Kind::List: return false;
        case ast::Kind::Call: return ast::field(parent, KX_NAME("func")).is(child);
        default: return true;
    }
}

bool is_not(nb::handle node) {
    return ast::kind(node) == ast::Kind::UnaryOp && ast::kind(ast::field(node, KX_NAME("op"))) == ast::Kind::Not;
}

// `node` copied with its child `child` replaced by `replacement`; the
// statement's own tree stays as it is.
nb::object with_child_replaced(nb::handle node, nb::handle child, nb::handle replacement) {
    nb::object changed = host::module_attr("copy", "copy")(node);
    for (nb::handle name : nb::getattr(node.type(), KX_NAME("_fields"))) {
        nb::object value = nb::getattr(node, name);
        if (value.is(child)) {
            nb::setattr(changed, name, replacement);
        } else if (nb::isinstance<nb::list>(value)) {
            nb::list items;
            for (nb::handle item : value) items.append(item.is(child) ? replacement : item);
            nb::setattr(changed, name, items);
        }
    }
    return changed;
}

// The text of the first node of `path` (a statement's test), or of its
// negation, with the last node of `path` written as `replacement`, an `and`
// of comparisons. The host's unparse writes the rest; the replacement stands
// in it as a name no identifier can be until its text is put in, in
// parentheses where its place needs them (the host's unparse would add some
// to the third operand of an `and`). The negation of `not x` is `x`. None
// when that name is not found once in the text (a string of the test that
// holds its character).
std::optional<std::string> test_text_with(const std::vector<nb::object>& path, const std::string& replacement,
                                          bool negated) {
    constexpr std::string_view kMarker = "\x01";
    std::size_t top = 0;
    if (negated && path.size() > 1 && is_not(path.front())) {
        top = 1;
        negated = false;
    }
    const std::size_t last = path.size() - 1;
    nb::object node = ast::new_node(ast::Kind::Name, nb::arg("id") = host::str_of(kMarker));
    for (std::size_t k = last; k-- > top;) node = with_child_replaced(path[k], path[k + 1], node);
    nb::object parent = last > top ? nb::object(path[last - 1]) : nb::object();
    if (negated) {
        node = ast::new_node(ast::Kind::UnaryOp, nb::arg("op") = ast::new_node(ast::Kind::Not),
                             nb::arg("operand") = node);
        if (!parent.is_valid()) parent = node;
    }
    std::string text = ast::unparse(node);
    const std::size_t at = text.find(kMarker);
    if (at == std::string::npos || text.find(kMarker, at + 1) != std::string::npos) return std::nullopt;
    const bool parenthesized = and_needs_parentheses(parent, path[last]);
    text.replace(at, kMarker.size(), parenthesized ? "(" + replacement + ")" : replacement);
    return text;
}

// Where `expr` stands in the statement the context is compiling. An
// expression compiled outside a statement, or not found in it (a node built
// by a compiler), is taken to be evaluated once with its statement.
EvaluationPlace evaluation_place(nb::handle expr, const ControlFlowContext& ctx) {
    EvaluationPlace place;
    const StatementFrame* frame = ctx.statement_frame();
    if (frame == nullptr) return place;
    place.path = path_to(frame->stmt(), expr);
    if (place.path.empty()) return place;
    place.stmt = nb::borrow(frame->stmt());
    const ast::Kind kind = ast::kind(place.stmt);
    if (kind == ast::Kind::While || kind == ast::Kind::If) {
        const bool in_test = ast::field(place.stmt, KX_NAME("test")).is(place.path.front());
        if (in_test && kind == ast::Kind::While) place.statement = EvaluationPlace::Statement::LoopTest;
        if (in_test && kind == ast::Kind::If && is_elif(*frame)) place.statement = EvaluationPlace::Statement::ElifTest;
    }
    for (std::size_t k = 0; k + 1 < place.path.size(); ++k)
        if (std::optional<EvaluationGuard> guard = guard_of(place.path[k], place.path[k + 1]))
            place.guards.push_back(std::move(*guard));
    return place;
}

// The sentence that says where the code moved out of `expr` goes; empty
// where it goes before the statement.
std::string placement_sentence(nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx) {
    const EvaluationPlace place = evaluation_place(expr, ctx);
    if (place.statement == EvaluationPlace::Statement::Once && place.guards.empty()) return {};
    const std::string subject = ast::unparse(expr);
    const std::string conditions = conditions_text(place.guards);
    if (place.statement == EvaluationPlace::Statement::Once)
        return diag_text<Diag::note_place_guarded>(subject, conditions, moved.action);
    // In a test that is evaluated apart from the code before the statement.
    // Where the moved expression is evaluated on a condition of its own within
    // the test, the code goes under that condition, and the form is described.
    const bool loop = place.statement == EvaluationPlace::Statement::LoopTest;
    std::optional<std::string> test;
    // A test too deep for the host's unparse is described in words.
    if (place.guards.empty() && moved.replacement)
        test = host::or_empty_on_error([&] { return test_text_with(place.path, *moved.replacement, loop); });
    std::string sentence;
    if (loop) {
        std::string form = test                 ? diag_text<Diag::note_place_loop_form>(moved.statements, *test)
                           : place.guards.empty() ? diag_text<Diag::note_place_loop_form_words>(moved.statements)
                                                  : diag_text<Diag::note_place_loop_test_words>();
        if (nb::len(ast::field(place.stmt, KX_NAME("orelse"))) != 0)
            form = diag_text<Diag::note_place_loop_else>(form);
        sentence = diag_text<Diag::note_place_loop_test>(subject, moved.action, form);
    } else {
        const std::string form = test                 ? diag_text<Diag::note_place_elif_form>(moved.statements, *test)
                                 : place.guards.empty() ? diag_text<Diag::note_place_elif_form_words>(moved.statements)
                                                        : diag_text<Diag::note_place_elif_test_words>();
        sentence = diag_text<Diag::note_place_elif_test>(subject, moved.action, form);
    }
    if (place.guards.empty()) return sentence;
    return diag_text<Diag::note_sentences_joined>(
        sentence, diag_text<Diag::note_place_guarded_in_test>(subject, conditions, moved.action));
}

}  // namespace

std::string with_placement(std::string note, nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx) {
    const std::string place = placement_sentence(expr, moved, ctx);
    return place.empty() ? note : diag_text<Diag::note_sentences_joined>(note, place);
}

bool may_have_effect(nb::handle expr) {
    for (nb::handle node : host::module_attr("ast", "walk")(expr))
        if (ast::kind(node) == ast::Kind::Call) return true;
    return false;
}

}  // namespace kx
