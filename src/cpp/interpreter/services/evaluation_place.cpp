#include "interpreter/services/evaluation_place.hpp"

#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/context/statement_frame.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kx {

namespace {

// One condition on which the expression is evaluated within its statement:
// it stands after `test` in an `and` (holds) or an `or` (does not hold), or in
// a branch of a conditional expression on `test`. `at` is the place of that
// `and`, `or` or conditional expression in the path down to the expression.
struct EvaluationGuard {
    nb::object test;
    bool holds;
    std::size_t at = 0;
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

// The operands of `bool_op` before its operand `i`: the one operand, or an
// `and`/`or` of them.
nb::object operands_before(nb::handle bool_op, std::size_t i) {
    nb::object values = ast::field(bool_op, KX_NAME("values"));
    if (i == 1) return values[0];
    nb::list first;
    for (std::size_t k = 0; k < i; ++k) first.append(values[k]);
    return ast::new_node(ast::Kind::BoolOp, nb::arg("op") = ast::field(bool_op, KX_NAME("op")),
                         nb::arg("values") = first);
}

// The place of `child` among the operands of the `and`/`or` `bool_op`.
std::optional<std::size_t> operand_index(nb::handle bool_op, nb::handle child) {
    nb::object values = ast::field(bool_op, KX_NAME("values"));
    const std::size_t count = nb::len(values);
    for (std::size_t i = 0; i < count; ++i)
        if (values[i].is(child)) return i;
    return std::nullopt;
}

bool is_and(nb::handle bool_op) { return ast::kind(ast::field(bool_op, KX_NAME("op"))) == ast::Kind::And; }

bool is_not(nb::handle node) {
    return ast::kind(node) == ast::Kind::UnaryOp && ast::kind(ast::field(node, KX_NAME("op"))) == ast::Kind::Not;
}

// The condition on which `child`, an operand of `parent`, is evaluated, if
// `parent` evaluates it only on one.
std::optional<EvaluationGuard> guard_of(nb::handle parent, nb::handle child) {
    if (ast::kind(parent) == ast::Kind::BoolOp) {
        const std::optional<std::size_t> i = operand_index(parent, child);
        if (!i || *i == 0) return std::nullopt;
        return EvaluationGuard{operands_before(parent, *i), is_and(parent)};
    }
    if (ast::kind(parent) == ast::Kind::IfExp) {
        nb::object test = ast::field(parent, KX_NAME("test"));
        if (ast::field(parent, KX_NAME("body")).is(child)) return EvaluationGuard{test, true};
        if (ast::field(parent, KX_NAME("orelse")).is(child)) return EvaluationGuard{test, false};
    }
    return std::nullopt;
}

// The text of an expression as a note quotes it: the host's unparse, but for
// an `and`/`or` (or a `not` of one) at the top, whose operands are joined
// here, in parentheses only where they bind looser than a comparison: the
// host's unparse puts the third operand of an `and` and any later one in
// parentheses, which the model's own text does not have.
std::string expression_text(nb::handle node) {
    auto operand_text = [](nb::handle operand) {
        switch (ast::kind(operand)) {
            case ast::Kind::BoolOp:
            case ast::Kind::IfExp:
            case ast::Kind::Lambda:
            case ast::Kind::NamedExpr: return "(" + expression_text(operand) + ")";
            default: return expression_text(operand);
        }
    };
    if (ast::kind(node) == ast::Kind::BoolOp) {
        const std::string_view joint = is_and(node) ? " and " : " or ";
        std::string text;
        for (nb::handle value : ast::field(node, KX_NAME("values"))) {
            if (!text.empty()) text += joint;
            text += operand_text(value);
        }
        return text;
    }
    if (is_not(node)) return "not " + operand_text(ast::field(node, KX_NAME("operand")));
    return ast::unparse(node);
}

std::string conditions_text(const std::vector<EvaluationGuard>& guards) {
    std::string text;
    for (const EvaluationGuard& guard : guards) {
        const std::string test = expression_text(guard.test);
        const std::string one =
            guard.holds ? diag_text<Diag::note_place_holds>(test) : diag_text<Diag::note_place_fails>(test);
        text = text.empty() ? one : diag_text<Diag::note_place_conditions_joined>(text, one);
    }
    return text;
}

// A Python name: the replacement is then written without parentheses.
bool is_identifier_text(std::string_view text) {
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
    for (const char c : text)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

nb::object name_node(std::string_view name) {
    return ast::new_node(ast::Kind::Name, nb::arg("id") = host::str_of(name));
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

// A chained comparison that a form copies (on the way from the statement's
// test down to the moved expression) written as single comparisons joined by
// `and`, which the front end takes, where every operand after the first is a
// name (the marker among them), a constant or an attribute, and so reads the
// same value when written twice. Any other node is returned as it is.
nb::object chain_as_single_comparisons(nb::object node) {
    if (ast::kind(node) != ast::Kind::Compare) return node;
    nb::object ops = ast::field(node, KX_NAME("ops"));
    nb::object comparators = ast::field(node, KX_NAME("comparators"));
    const std::size_t count = nb::len(ops);
    if (count < 2 || nb::len(comparators) != count) return node;
    std::vector<nb::object> operands{ast::field(node, KX_NAME("left"))};
    for (std::size_t i = 0; i < count; ++i) operands.push_back(comparators[i]);
    for (std::size_t i = 1; i < operands.size(); ++i)
        if (!is_repeatable_operand(operands[i])) return node;
    nb::list singles;
    for (std::size_t i = 0; i < count; ++i) {
        nb::list op, right;
        op.append(ops[i]);
        right.append(operands[i + 1]);
        singles.append(ast::new_node(ast::Kind::Compare, nb::arg("left") = operands[i], nb::arg("ops") = op,
                                     nb::arg("comparators") = right));
    }
    return ast::new_node(ast::Kind::BoolOp, nb::arg("op") = ast::new_node(ast::Kind::And), nb::arg("values") = singles);
}

// The node path[top] with path[bottom] written as `replacement`: the nodes
// between are copied, and a chained comparison among them is written as single
// comparisons where it can be.
nb::object rebuilt(const std::vector<nb::object>& path, std::size_t top, std::size_t bottom, nb::handle replacement) {
    nb::object node = nb::borrow(replacement);
    for (std::size_t k = bottom; k-- > top;)
        node = chain_as_single_comparisons(with_child_replaced(path[k], path[k + 1], node));
    return node;
}

// The text that no identifier can be, standing for the replacement of the
// moved expression in a node until the node's text is made.
constexpr std::string_view kMarker = "\x01";

nb::object marker_node() { return name_node(kMarker); }

bool is_marker(nb::handle node) {
    return ast::kind(node) == ast::Kind::Name &&
           host::message_text(ast::field(node, KX_NAME("id"))) == std::string(kMarker);
}

// The node in the tree `root` whose child is the marker; null when the marker
// is `root` itself or absent. The walk keeps its own stack.
nb::object marker_parent(nb::handle root) {
    const nb::handle children_of = host::module_attr("ast", "iter_child_nodes");
    std::vector<nb::object> pending{nb::borrow(root)};
    while (!pending.empty()) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        for (nb::handle child : children_of(node)) {
            if (is_marker(child)) return node;
            pending.push_back(nb::borrow(child));
        }
    }
    return {};
}

// Whether an `and` written where the marker stands, a child of `parent`,
// needs parentheses: not at the top (no parent), nor as an operand of `and`
// or `or` (which bind looser, or give the same evaluation), an argument of a
// call or an item of a list.
bool replacement_needs_parentheses(nb::handle parent) {
    if (!parent.is_valid()) return false;
    switch (ast::kind(parent)) {
        case ast::Kind::BoolOp:
        case ast::Kind::keyword:
        case ast::Kind::List: return false;
        case ast::Kind::Call: return is_marker(ast::field(parent, KX_NAME("func")));
        default: return true;
    }
}

// How many times the tree `root` holds the marker: once, or, where a
// chained comparison was written as single comparisons, once for each of
// them that shares it.
std::size_t marker_count(nb::handle root) {
    std::size_t count = 0;
    for (nb::handle node : host::module_attr("ast", "walk")(root))
        if (is_marker(node)) ++count;
    return count;
}

// The host's text of `node` with the marker, where it holds it, written as
// `replacement`: a name as it is, anything else (an `and`) where the marker
// stands once, in parentheses where its place needs them (an operand of a
// comparison, a `not` or a conditional expression). None when the text holds
// the marker's character other than where the tree holds the marker (a
// string of the statement that holds it).
std::optional<std::string> text_with(nb::handle node, const std::string& replacement) {
    std::string text = expression_text(node);
    const std::size_t count = marker_count(node);
    std::size_t found = 0;
    for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1)) ++found;
    if (found != count) return std::nullopt;
    if (count == 0) return text;
    if (is_identifier_text(replacement)) {
        for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at))
            text.replace(at, kMarker.size(), replacement);
        return text;
    }
    if (count != 1) return std::nullopt;
    const bool parenthesized = replacement_needs_parentheses(marker_parent(node));
    text.replace(text.find(kMarker), kMarker.size(), parenthesized ? "(" + replacement + ")" : replacement);
    return text;
}

// The text of the statement's test (the first node of `path`) with the node
// path[bottom] written as `node`, or of its negation. The negation of `not x`
// is `x`.
std::optional<std::string> test_text(const std::vector<nb::object>& path, std::size_t bottom, nb::handle node,
                                     const std::string& replacement, bool negated) {
    std::size_t top = 0;
    if (negated && bottom > 0 && is_not(path.front())) {
        top = 1;
        negated = false;
    }
    nb::object test = rebuilt(path, top, bottom, node);
    if (negated)
        test = ast::new_node(ast::Kind::UnaryOp, nb::arg("op") = ast::new_node(ast::Kind::Not),
                             nb::arg("operand") = test);
    return text_with(test, replacement);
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
        if (std::optional<EvaluationGuard> guard = guard_of(place.path[k], place.path[k + 1])) {
            guard->at = k;
            place.guards.push_back(std::move(*guard));
        }
    return place;
}

// ---- the written-out form of code moved under the conditions of its place ----

struct FormLine {
    std::size_t depth;
    std::string text;
};

// The lines of a form, indented as a block of the note.
std::string block_text(const std::vector<FormLine>& lines) {
    std::string text;
    for (const FormLine& line : lines) text += "\n" + std::string(4 * (line.depth + 1), ' ') + line.text;
    return text;
}

struct GuardedForm {
    std::vector<FormLine> lines;  // the code that goes before what stands for the guarded part
    nb::object stand_in;          // what stands for path[guards.front().at] after the lines
};

// The form of the moved code where the expression is evaluated on the
// conditions of `place.guards`. Each `and`/`or` holds the moved code under an
// `if` on a variable that keeps the outcome of its operands before the
// expression's, and is assigned the value of the whole `and`/`or` in that
// `if`: `ok = len(xs) > 0`, `if ok:` with the code and `ok = 0 < v and v < 5`,
// then `ok` in place of the `and`. A conditional expression keeps the outcome
// of its test in a variable the same way, and its branch reads the variables
// the code assigns after the `if`: they are assigned a value of their type
// first. None where the form is described in words: the moved code has no
// replacement, a conditional expression holds another condition, or a
// variable read after the `if` has a type without a literal.
std::optional<GuardedForm> guarded_form(const EvaluationPlace& place, const MovedCode& moved) {
    if (!moved.replacement || !moved.new_name || place.guards.empty()) return std::nullopt;
    const std::vector<EvaluationGuard>& guards = place.guards;
    const std::size_t levels = guards.size();
    const std::size_t last = place.path.size() - 1;
    for (std::size_t j = 0; j + 1 < levels; ++j)
        if (ast::kind(place.path[guards[j].at]) == ast::Kind::IfExp) return std::nullopt;
    const bool innermost_is_conditional = ast::kind(place.path[guards.back().at]) == ast::Kind::IfExp;
    if (innermost_is_conditional)
        for (const FormVariable& variable : moved.read_after)
            if (!variable.initial) return std::nullopt;

    // One variable for every `and`/`or`, each nested in the one before; one
    // for the test of a conditional expression.
    const std::string outcome = innermost_is_conditional && levels == 1 ? std::string() : moved.new_name("ok");
    const std::string test_outcome = innermost_is_conditional ? moved.new_name("ok") : std::string();
    auto outcome_of = [&](std::size_t j) {
        return ast::kind(place.path[guards[j].at]) == ast::Kind::IfExp ? test_outcome : outcome;
    };

    // What stands for each guarding node, innermost first; for an `and`/`or`,
    // the value its variable is assigned under its `if`.
    std::vector<nb::object> stand_in(levels), value(levels);
    for (std::size_t j = levels; j-- > 0;) {
        const std::size_t at = guards[j].at;
        nb::handle node = place.path[at];
        nb::handle child = place.path[at + 1];
        const std::size_t inner_at = j + 1 < levels ? guards[j + 1].at : last;
        nb::object inner = j + 1 < levels ? stand_in[j + 1] : marker_node();
        nb::object child_form = rebuilt(place.path, at + 1, inner_at, inner);
        if (ast::kind(node) == ast::Kind::IfExp) {
            nb::object replaced = with_child_replaced(node, child, child_form);
            stand_in[j] = with_child_replaced(replaced, ast::field(node, KX_NAME("test")), name_node(test_outcome));
            continue;
        }
        value[j] = child_form;
        nb::object values = ast::field(node, KX_NAME("values"));
        const std::size_t i = *operand_index(node, child);
        if (i + 1 == nb::len(values)) {
            stand_in[j] = name_node(outcome);
        } else {
            nb::list rest;
            rest.append(name_node(outcome));
            for (std::size_t k = i + 1; k < nb::len(values); ++k) rest.append(values[k]);
            stand_in[j] = ast::new_node(ast::Kind::BoolOp, nb::arg("op") = ast::field(node, KX_NAME("op")),
                                        nb::arg("values") = rest);
        }
    }

    GuardedForm form;
    form.stand_in = stand_in.front();
    for (std::size_t j = 0; j < levels; ++j) {
        const std::string& name = outcome_of(j);
        nb::handle node = place.path[guards[j].at];
        form.lines.push_back({j, diag_text<Diag::note_form_assignment>(name, expression_text(guards[j].test))});
        if (ast::kind(node) == ast::Kind::IfExp)
            for (const FormVariable& variable : moved.read_after)
                form.lines.push_back({j, diag_text<Diag::note_form_assignment>(variable.name, *variable.initial)});
        form.lines.push_back({j, guards[j].holds ? diag_text<Diag::note_form_if>(name)
                                                 : diag_text<Diag::note_form_if_not>(name)});
    }
    for (const std::string& line : moved.lines) form.lines.push_back({levels, line});
    for (std::size_t j = levels; j-- > 0;) {
        if (!value[j].is_valid()) continue;
        const std::optional<std::string> text = text_with(value[j], *moved.replacement);
        if (!text) return std::nullopt;
        if (*text != outcome) form.lines.push_back({j + 1, diag_text<Diag::note_form_assignment>(outcome, *text)});
    }
    return form;
}

// ---- the loop's `else` ----------------------------------------------------------

// Whether the statements `body` hold a `break` or `continue` that acts on the
// loop around the statement they are the `else` of: one not inside a loop of
// their own (a loop's `else` acts on the loop around it too), nor inside a
// definition.
bool holds_loop_control(nb::handle body) {
    const nb::handle statement_class = host::module_attr("ast", "stmt");
    const nb::handle children_of = host::module_attr("ast", "iter_child_nodes");
    std::vector<nb::object> pending;
    for (nb::handle stmt : body) pending.push_back(nb::borrow(stmt));
    while (!pending.empty()) {
        nb::object stmt = std::move(pending.back());
        pending.pop_back();
        switch (ast::kind(stmt)) {
            case ast::Kind::Break:
            case ast::Kind::Continue: return true;
            case ast::Kind::For:
            case ast::Kind::AsyncFor:
            case ast::Kind::While:
                for (nb::handle inner : ast::field(stmt, KX_NAME("orelse"))) pending.push_back(nb::borrow(inner));
                continue;
            case ast::Kind::FunctionDef:
            case ast::Kind::AsyncFunctionDef:
            case ast::Kind::ClassDef: continue;
            default: break;
        }
        // The statements of an `if`, `with`, `try` or `match` block.
        std::vector<nb::object> walk{stmt};
        while (!walk.empty()) {
            nb::object node = std::move(walk.back());
            walk.pop_back();
            for (nb::handle child : children_of(node)) {
                const int is_statement = PyObject_IsInstance(child.ptr(), statement_class.ptr());
                if (is_statement < 0) throw nb::python_error();
                if (is_statement != 0) {
                    pending.push_back(nb::borrow(child));
                } else if (ast::kind(child) == ast::Kind::ExceptHandler || ast::kind(child) == ast::Kind::match_case) {
                    walk.push_back(nb::borrow(child));
                }
            }
        }
    }
    return false;
}

enum class LoopElse : std::uint8_t {
    None,         // no `else`
    Plain,        // its statements go before the `break` where the test fails
    LoopControl,  // a `break` or `continue` among them acts on the loop around it
};

LoopElse loop_else(nb::handle loop) {
    nb::object orelse = ast::field(loop, KX_NAME("orelse"));
    if (nb::len(orelse) == 0) return LoopElse::None;
    return holds_loop_control(orelse) ? LoopElse::LoopControl : LoopElse::Plain;
}

// ---- the sentence ------------------------------------------------------------------

// The written-out sentence where the expression is evaluated on conditions;
// empty where the form is described in words.
std::string guarded_form_sentence(const EvaluationPlace& place, const MovedCode& moved, const std::string& subject,
                                  const std::string& conditions) {
    std::optional<GuardedForm> form = guarded_form(place, moved);
    if (!form) return {};
    const std::size_t region = place.guards.front().at;
    if (place.statement == EvaluationPlace::Statement::Once) {
        const std::optional<std::string> stand_in = text_with(form->stand_in, *moved.replacement);
        if (!stand_in) return {};
        return diag_text<Diag::note_place_guarded_form>(subject, conditions, moved.action, block_text(form->lines),
                                                        *stand_in, expression_text(place.path[region]));
    }
    const bool loop = place.statement == EvaluationPlace::Statement::LoopTest;
    const std::optional<std::string> test = test_text(place.path, region, form->stand_in, *moved.replacement, loop);
    if (!test) return {};
    form->lines.push_back({0, diag_text<Diag::note_form_if>(*test)});
    if (!loop)
        return diag_text<Diag::note_place_elif_guarded_form>(subject, conditions, moved.action,
                                                             block_text(form->lines));
    const LoopElse kind = loop_else(place.stmt);
    std::string ended;
    if (kind == LoopElse::Plain) form->lines.push_back({1, diag_text<Diag::note_form_else_statements>()});
    if (kind == LoopElse::LoopControl) {
        ended = moved.new_name("ended");
        form->lines.push_back({1, diag_text<Diag::note_form_assignment>(ended, "True")});
    }
    form->lines.push_back({1, diag_text<Diag::note_form_break>()});
    std::string sentence =
        diag_text<Diag::note_place_loop_guarded_form>(subject, conditions, moved.action, block_text(form->lines));
    if (kind == LoopElse::LoopControl)
        sentence = diag_text<Diag::note_lines_joined>(sentence, diag_text<Diag::note_place_loop_else_after>(ended));
    return sentence;
}

// The form of a `while` loop's test, with the statements of its `else`.
std::string with_loop_else(std::string form, const EvaluationPlace& place, const MovedCode& moved) {
    switch (loop_else(place.stmt)) {
        case LoopElse::None: return form;
        case LoopElse::Plain: return diag_text<Diag::note_place_loop_else>(form);
        case LoopElse::LoopControl:
            if (!moved.new_name) return diag_text<Diag::note_place_loop_else>(form);
            return diag_text<Diag::note_place_loop_else_kept>(form, moved.new_name("ended"));
    }
    return form;
}

// The sentence that says where the code moved out of `expr` goes; empty
// where it goes before the statement.
std::string placement_sentence(nb::handle expr, const MovedCode& moved, const ControlFlowContext& ctx) {
    const EvaluationPlace place = evaluation_place(expr, ctx);
    if (place.statement == EvaluationPlace::Statement::Once && place.guards.empty()) return {};
    const std::string subject = ast::unparse(expr);
    const std::string conditions = conditions_text(place.guards);
    if (!place.guards.empty()) {
        // A form too deep for the host's unparse is described in words.
        const std::string written =
            host::or_empty_on_error([&] { return guarded_form_sentence(place, moved, subject, conditions); });
        if (!written.empty()) return written;
    }
    const std::string kept = diag_text<Diag::note_place_kept_outcomes>();
    if (place.statement == EvaluationPlace::Statement::Once)
        return diag_text<Diag::note_place_guarded>(subject, conditions, moved.action, kept);
    // In a test that is evaluated apart from the code before the statement.
    // Where the moved expression is evaluated on a condition of its own within
    // the test and its form is not written out, the form is described.
    const bool loop = place.statement == EvaluationPlace::Statement::LoopTest;
    std::optional<std::string> test;
    // A test too deep for the host's unparse is described in words.
    if (place.guards.empty() && moved.replacement)
        test = host::or_empty_on_error(
            [&] { return test_text(place.path, place.path.size() - 1, marker_node(), *moved.replacement, loop); });
    std::string sentence;
    if (loop) {
        std::string form = test                 ? diag_text<Diag::note_place_loop_form>(moved.statements, *test)
                           : place.guards.empty() ? diag_text<Diag::note_place_loop_form_words>(moved.statements)
                                                  : diag_text<Diag::note_place_loop_test_words>();
        sentence = diag_text<Diag::note_place_loop_test>(subject, moved.action, with_loop_else(form, place, moved));
    } else {
        const std::string form = test                 ? diag_text<Diag::note_place_elif_form>(moved.statements, *test)
                                 : place.guards.empty() ? diag_text<Diag::note_place_elif_form_words>(moved.statements)
                                                        : diag_text<Diag::note_place_elif_test_words>();
        sentence = diag_text<Diag::note_place_elif_test>(subject, moved.action, form);
    }
    if (place.guards.empty()) return sentence;
    return diag_text<Diag::note_sentences_joined>(
        sentence, diag_text<Diag::note_place_guarded_in_test>(subject, conditions, moved.action, kept));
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

bool is_constant_operand(nb::handle operand) {
    nb::object n = nb::borrow(operand);
    if (ast::kind(n) == ast::Kind::UnaryOp) {
        const ast::Kind sign = ast::kind(ast::field(n, KX_NAME("op")));
        if (sign != ast::Kind::USub && sign != ast::Kind::UAdd) return false;
        n = ast::field(n, KX_NAME("operand"));
    }
    return ast::kind(n) == ast::Kind::Constant;
}

bool is_repeatable_operand(nb::handle operand) {
    if (is_constant_operand(operand)) return true;
    nb::object n = nb::borrow(operand);
    while (ast::kind(n) == ast::Kind::Attribute) n = ast::field(n, KX_NAME("value"));
    return ast::kind(n) == ast::Kind::Name;
}

std::optional<std::string> initial_value_text(const TypeInfo& t) {
    if (is_scalar_bool(t)) return "False";
    if (is_scalar_int(t)) return "0";
    if (is_scalar_float(t)) return "0.0";
    return std::nullopt;
}

}  // namespace kx
