#include "interpreter/services/statement_form.hpp"

#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/context/statement_frame.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kx {

// Lines the host has printed already, between these marks in a name that
// stands alone as a statement: the printer indents each line as that
// statement stands.
constexpr char kLinesMark = '\x0e';
constexpr char kLinesEnd = '\x0f';

namespace form {

nb::list list_of(std::initializer_list<nb::handle> items) {
    nb::list out;
    for (nb::handle item : items) out.append(item);
    return out;
}

// Nodes are made with their fields in the order of the class's _fields, which
// costs no keyword names.
nb::object name(std::string_view id) { return ast::new_node(ast::Kind::Name, host::str_of(id)); }

nb::object assign(std::string_view target, nb::handle value) {
    return ast::new_node(ast::Kind::Assign, list_of({name(target)}), value);
}

nb::object call(nb::handle func, nb::list args) {
    return ast::new_node(ast::Kind::Call, func, args, nb::list());
}

nb::object method_call(nb::handle object, const char* method, nb::list args) {
    return call(ast::new_node(ast::Kind::Attribute, object, method), args);
}

nb::object statement(nb::handle expr) { return ast::new_node(ast::Kind::Expr, expr); }

nb::object constant(std::int64_t value) { return ast::new_node(ast::Kind::Constant, value); }

nb::object boolean(bool value) { return ast::new_node(ast::Kind::Constant, nb::bool_(value)); }
nb::object printed_lines(std::string_view lines) {
    std::string id;
    id.reserve(lines.size() + 2);
    id += kLinesMark;
    id += lines;
    id += kLinesEnd;
    return statement(name(id));
}

}  // namespace form

namespace {

nb::object if_node(nb::handle test, nb::handle body, nb::handle orelse) {
    return ast::new_node(ast::Kind::If, test, body, orelse);
}

nb::object bool_op(nb::handle op, nb::list values) {
    return ast::new_node(ast::Kind::BoolOp, op, values);
}

nb::object not_of(nb::handle operand) {
    if (ast::kind(operand) == ast::Kind::UnaryOp && ast::kind(ast::field(operand, KX_NAME("op"))) == ast::Kind::Not)
        return ast::field(operand, KX_NAME("operand"));
    return ast::new_node(ast::Kind::UnaryOp, ast::new_node(ast::Kind::Not), operand);
}

// A copy of `node` with its field `field` holding `value`; the statement's
// own tree stays as it is.
nb::object replaced(nb::handle node, const char* field, nb::handle value) {
    // A shallow copy: a node of the same class with the same fields, which a
    // node keeps in its __dict__.
    nb::handle node_class = node.type();
    nb::object changed = node_class.attr(KX_NAME("__new__"))(node_class);
    nb::object fields = nb::getattr(changed, KX_NAME("__dict__"));
    if (PyDict_Update(fields.ptr(), nb::getattr(node, KX_NAME("__dict__")).ptr()) != 0) throw nb::python_error();
    nb::setattr(changed, field, value);
    return changed;
}


// The statement a form names in words, in angle brackets (`<the body of the
// loop>`): a name, between marks the printer puts the brackets for.
constexpr char kTextMark = '\x01';
constexpr char kTextEnd = '\x02';

nb::object placeholder(const std::string& what) {
    return form::statement(form::name(kTextMark + what + kTextEnd));
}

nb::list placeholder_block(nb::handle statements, const std::string& what) {
    nb::list block;
    if (nb::len(statements) != 0) block.append(placeholder(what));
    return block;
}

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
    const nb::handle statement_class = host::module_attr("ast", "stmt");
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        if (seen[at].node.is(expr)) {
            std::vector<nb::object> path;
            for (std::size_t k = at; seen[k].parent != kNone; k = seen[k].parent) path.push_back(seen[k].node);
            return {path.rbegin(), path.rend()};
        }
        ast::for_each_child(seen[at].node, [&](nb::handle child) {
            const int is_statement = PyObject_IsInstance(child.ptr(), statement_class.ptr());
            if (is_statement < 0) throw nb::python_error();
            if (is_statement != 0) return;
            seen.push_back({nb::borrow(child), at});
            pending.push_back(seen.size() - 1);
        });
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

// The operands of a comparison, in order.
std::vector<nb::object> operands_of(nb::handle compare) {
    std::vector<nb::object> operands{ast::field(compare, KX_NAME("left"))};
    for (nb::handle comparator : ast::field(compare, KX_NAME("comparators"))) operands.push_back(nb::borrow(comparator));
    return operands;
}

nb::object and_of(const std::vector<nb::object>& values) {
    if (values.size() == 1) return values.front();
    nb::list items;
    for (const nb::object& value : values) items.append(value);
    return bool_op(ast::new_node(ast::Kind::And), items);
}

// `value` appended to the operands `joined` of a boolean operation `op`: an
// operation of the same kind joins its operands in, and so on down (`a and
// (b and (c and d))` reads as `a and b and c and d`).
void joined_into(nb::handle op, nb::handle value, nb::list& joined) {
    if (ast::kind(value) == ast::Kind::BoolOp &&
        ast::kind(ast::field(value, KX_NAME("op"))) == ast::kind(op)) {
        for (nb::handle inner : ast::field(value, KX_NAME("values"))) joined_into(op, inner, joined);
    } else {
        joined.append(value);
    }
}

// A copy of `parent` with `child`, which it holds in a field or in a field's
// list, replaced by `value`; an `and` put among the operands of an `and`
// joins them. Null where `parent` does not hold `child`.
nb::object with_child(nb::handle parent, nb::handle child, nb::handle value) {
    for (nb::handle field : nb::getattr(parent.type(), "_fields")) {
        nb::object held = nb::getattr(parent, field, nb::none());
        const std::string name = nb::cast<std::string>(field);
        if (held.is(child)) return replaced(parent, name.c_str(), value);
        if (!PyList_Check(held.ptr())) continue;
        bool holds = false;
        for (nb::handle item : held) holds = holds || item.is(child);
        if (!holds) continue;
        nb::list items;
        const bool in_bool_op = ast::kind(parent) == ast::Kind::BoolOp && name == "values";
        for (nb::handle item : held) {
            if (!item.is(child)) {
                items.append(item);
            } else if (in_bool_op) {
                joined_into(ast::field(parent, KX_NAME("op")), value, items);
            } else {
                items.append(value);
            }
        }
        return replaced(parent, name.c_str(), items);
    }
    return {};
}

// The field of `node` that holds `child` itself (not in a list), or null.
const char* field_holding(nb::handle node, nb::handle child) {
    for (const char* field : {"test", "value", "iter", "msg", "left", "right", "operand", "body", "orelse", "func",
                              "slice"}) {
        if (!nb::hasattr(node, field)) continue;
        if (nb::getattr(node, field).is(child)) return field;
    }
    return nullptr;
}

}  // namespace

bool FormWriter::on_path(nb::handle node) const {
    for (const nb::object& step : path_)
        if (step.is(node)) return true;
    return false;
}

bool FormWriter::target_moves() const {
    if (!target_moves_) target_moves_ = target_form_.moves(*this);
    return *target_moves_;
}

bool FormWriter::is_fixed(nb::handle node) const {
    // A name or a constant, signed or not (`-1`).
    nb::object operand = nb::borrow(node);
    if (ast::kind(operand) == ast::Kind::UnaryOp) {
        const ast::Kind sign = ast::kind(ast::field(operand, KX_NAME("op")));
        if (sign == ast::Kind::USub || sign == ast::Kind::UAdd) operand = ast::field(operand, KX_NAME("operand"));
    }
    if (ast::kind(operand) == ast::Kind::Constant || ast::kind(node) == ast::Kind::Name) return true;
    if (ast::kind(node) != ast::Kind::Attribute) return false;
    nb::object root = nb::borrow(node);
    while (ast::kind(root) == ast::Kind::Attribute) root = ast::field(root, KX_NAME("value"));
    return ast::kind(root) == ast::Kind::Name && is_module_name_(ast::str_field(root, "id"));
}

nb::object FormWriter::assigned(nb::handle value, std::string_view base, nb::list& block) {
    const std::string variable = new_name(base);
    block.append(form::assign(variable, value));
    return form::name(variable);
}

bool FormWriter::runs_code(nb::handle node) const { return kx::runs_code(node, ctx_); }

nb::object FormWriter::with_target(nb::handle node, nb::handle value) const {
    std::size_t at = 0;
    while (at < path_.size() && !path_[at].is(node)) ++at;
    if (at == path_.size()) return {};
    nb::object changed = nb::borrow(value);
    for (std::size_t k = path_.size() - 1; k-- > at;) {
        changed = with_child(path_[k], path_[k + 1], changed);
        if (!changed.is_valid()) return changed;
    }
    return changed;
}

bool FormWriter::reads_first(nb::handle part, bool moved) const { return moved && !is_fixed(part); }

nb::object FormWriter::read_first(nb::handle part, bool moved, nb::list& block) {
    return reads_first(part, moved) ? value_variable(part, block) : nb::borrow(part);
}

// The values read first are named v, w, then v1, v2, ...
nb::object FormWriter::value_variable(nb::handle value, nb::list& block) {
    return assigned(value, values_++ == 1 ? "w" : "v", block);
}

bool FormWriter::comparisons_move(nb::handle chain) const {
    for (const OperandPlan& operand : operand_plan(chain, std::nullopt))
        if (operand.moves) return true;
    return false;
}

// An operand the chain shares is read twice when the chain is joined by
// `and`. One that runs code (runs_code) is read once into a variable: its code is
// moved out. Any other is written at both reads, which give the same value
// where nothing with an effect runs between them; where the code moved out
// for the next operand does, it is read first (reads_first) into a variable.
// The first operand is read first where the second needs any statement,
// which goes before the comparison of the two. The operand that holds the
// refused expression moves what the target moves.
std::vector<FormWriter::OperandPlan> FormWriter::operand_plan(nb::handle node,
                                                              std::optional<std::size_t> on_path) const {
    const std::vector<nb::object> operands = operands_of(node);
    const std::size_t last = operands.size() - 1;
    std::vector<OperandPlan> plan(operands.size());
    for (std::size_t j = last + 1; j-- > 0;) {
        const nb::object& operand = operands[j];
        const bool shared = j >= 1 && j < last;
        OperandPlan& here = plan[j];
        if (on_path && *on_path == j) {
            here.moves = target_moves();
        } else if (shared && runs_code(operand)) {
            here.moves = true;
            here.variable = true;
        } else if (j == 0 && last >= 1) {
            // The statements of the second operand go before the comparison
            // that reads the first.
            here.variable = reads_first(operand, plan[1].moves || plan[1].variable);
        } else if (j < last) {
            here.variable = reads_first(operand, plan[j + 1].moves);
        }
    }
    return plan;
}

nb::object FormWriter::operand_value(nb::handle node, std::size_t j, std::optional<std::size_t> on_path,
                                     const std::vector<OperandPlan>& plan, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    if (!(on_path && *on_path == j)) return plan[j].variable ? value_variable(operands[j], block) : operands[j];
    // The operand that holds the refused expression is written as what
    // stands for it, which the plan's rules read into a variable in turn.
    nb::object value = lower(operands[j], block);
    if (!value.is_valid() || j + 1 == operands.size()) return value;
    const bool shared = j >= 1;
    const bool next_statements = plan[j + 1].moves || (j == 0 && plan[1].variable);
    if ((shared && runs_code(value)) || reads_first(value, next_statements)) return value_variable(value, block);
    return value;
}

// The comparisons of `node` from the one between operands j - 1 and j on,
// joined by `and`, with `previous` standing for operand j - 1. An operand from
// the third on that needs statements (moved code, or a read into a variable)
// is evaluated only when the comparisons before it hold: its statements go
// under an `if` on their outcome.
nb::object FormWriter::compare_from(nb::handle node, std::size_t j, nb::object previous,
                                    std::optional<std::size_t> on_path, const std::vector<OperandPlan>& plan,
                                    nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    nb::object ops = ast::field(node, KX_NAME("ops"));
    const std::size_t last = operands.size() - 1;
    std::vector<nb::object> comparisons;
    for (; j <= last; ++j) {
        if (j >= 2 && (plan[j].moves || plan[j].variable) && !comparisons.empty()) {
            const std::string outcome = new_name("ok");
            block.append(form::assign(outcome, and_of(comparisons)));
            nb::list guarded;
            nb::object rest = compare_from(node, j, previous, on_path, plan, guarded);
            if (!rest.is_valid()) return rest;
            guarded.append(form::assign(outcome, rest));
            block.append(if_node(form::name(outcome), guarded, nb::list()));
            return form::name(outcome);
        }
        nb::object value = operand_value(node, j, on_path, plan, block);
        if (!value.is_valid()) return value;
        comparisons.push_back(
            ast::new_node(ast::Kind::Compare, previous, form::list_of({ops[j - 1]}), form::list_of({value})));
        previous = value;
    }
    return and_of(comparisons);
}

nb::object FormWriter::compare(nb::handle node, std::optional<std::size_t> on_path, nb::list& block) {
    const std::vector<OperandPlan> plan = operand_plan(node, on_path);
    nb::object first = operand_value(node, 0, on_path, plan, block);
    if (!first.is_valid()) return first;
    return compare_from(node, 1, first, on_path, plan, block);
}

// A branch of a conditional expression that holds the refused expression,
// whose moved code runs only where that branch is taken: the outcome of the
// test is kept in a variable, and the result is assigned the other branch
// first, which declares it before the `if` (a variable first assigned in a
// block is local to it), with the annotation the target gives (the type the
// compiler gives the conditional's value, where the other branch would
// declare another). Only a branch that reads the same wherever it stands and
// cannot raise (is_fixed) can be evaluated there.
nb::object FormWriter::conditional_branch(nb::handle node, nb::list& block) {
    nb::object test = ast::field(node, KX_NAME("test"));
    nb::object body = ast::field(node, KX_NAME("body"));
    const bool in_body = on_path(body);
    nb::object branch = in_body ? body : ast::field(node, KX_NAME("orelse"));
    nb::object other = in_body ? ast::field(node, KX_NAME("orelse")) : body;
    if (!is_fixed(other)) return {};
    const std::string annotation = target_form_.annotation ? target_form_.annotation(*this, node, other) : "";
    const std::string outcome = new_name("ok");
    block.append(form::assign(outcome, test));
    const std::string result = new_name("r");
    if (!annotation.empty()) {
        block.append(ast::new_node(ast::Kind::AnnAssign, form::name(result), form::name(annotation), other, 1));
    } else {
        block.append(form::assign(result, other));
    }
    nb::list taken;
    nb::object value = lower(branch, taken);
    if (!value.is_valid()) return value;
    taken.append(form::assign(result, value));
    block.append(if_node(in_body ? form::name(outcome) : not_of(form::name(outcome)), taken, nb::list()));
    return form::name(result);
}

nb::object FormWriter::lower(nb::handle node, nb::list& block) {
    if (!path_.empty() && path_.back().is(node)) return target_form_.write(*this, block);
    // Where nothing moves, what the refused expression becomes takes its
    // place, wherever that stands.
    if (!target_moves()) {
        nb::object child;
        for (std::size_t k = 0; k + 1 < path_.size() && !child.is_valid(); ++k)
            if (path_[k].is(node)) child = path_[k + 1];
        if (!child.is_valid()) return {};
        nb::object lowered = lower(child, block);
        return lowered.is_valid() ? with_child(node, child, lowered) : lowered;
    }
    switch (ast::kind(node)) {
        case ast::Kind::BoolOp: {
            nb::object values = ast::field(node, KX_NAME("values"));
            nb::object op = ast::field(node, KX_NAME("op"));
            const std::size_t count = nb::len(values);
            std::size_t i = 0;
            while (i < count && !on_path(values[i])) ++i;
            if (i == count) return {};
            nb::list joined;
            if (i == 0) {
                // Nothing before it decides whether the moved code runs.
                nb::object value = lower(values[i], block);
                if (!value.is_valid()) return value;
                joined_into(op, value, joined);
            } else {
                nb::list before;
                for (std::size_t k = 0; k < i; ++k) before.append(values[k]);
                const std::string outcome = new_name("ok");
                block.append(form::assign(outcome, i == 1 ? nb::object(before[0]) : bool_op(op, before)));
                nb::list guarded;
                nb::object inner = lower(values[i], guarded);
                if (!inner.is_valid()) return inner;
                guarded.append(form::assign(outcome, inner));
                const bool is_and = ast::kind(op) == ast::Kind::And;
                block.append(if_node(is_and ? form::name(outcome) : not_of(form::name(outcome)), guarded, nb::list()));
                joined.append(form::name(outcome));
            }
            if (i + 1 == count && nb::len(joined) == 1) return joined[0];
            for (std::size_t k = i + 1; k < count; ++k) joined.append(values[k]);
            return bool_op(op, joined);
        }
        case ast::Kind::IfExp: {
            nb::object test = ast::field(node, KX_NAME("test"));
            if (!on_path(test)) return conditional_branch(node, block);
            nb::object lowered = lower(test, block);
            return lowered.is_valid() ? replaced(node, "test", lowered) : lowered;
        }
        case ast::Kind::Compare: {
            const std::vector<nb::object> operands = operands_of(node);
            for (std::size_t k = 0; k < operands.size(); ++k)
                if (on_path(operands[k])) return compare(node, k, block);
            return {};
        }
        case ast::Kind::UnaryOp:
        case ast::Kind::Attribute:
        case ast::Kind::Starred: {
            const char* field = ast::kind(node) == ast::Kind::UnaryOp ? "operand" : "value";
            nb::object lowered = lower(nb::getattr(node, field), block);
            return lowered.is_valid() ? replaced(node, field, lowered) : lowered;
        }
        case ast::Kind::BinOp:
        case ast::Kind::Subscript: {
            const bool binary = ast::kind(node) == ast::Kind::BinOp;
            const char* first_field = binary ? "left" : "value";
            const char* second_field = binary ? "right" : "slice";
            nb::object first = nb::getattr(node, first_field);
            if (on_path(first)) {
                nb::object lowered = lower(first, block);
                return lowered.is_valid() ? replaced(node, first_field, lowered) : lowered;
            }
            nb::object kept = read_first(first, true, block);
            nb::object lowered = lower(nb::getattr(node, second_field), block);
            if (!lowered.is_valid()) return lowered;
            return replaced(replaced(node, first_field, kept), second_field, lowered);
        }
        case ast::Kind::Call:
        case ast::Kind::Tuple:
        case ast::Kind::List: {
            const bool call = ast::kind(node) == ast::Kind::Call;
            nb::object func = call ? ast::field(node, KX_NAME("func")) : nb::object();
            if (call && on_path(func)) {
                nb::object lowered = lower(func, block);
                return lowered.is_valid() ? replaced(node, "func", lowered) : lowered;
            }
            // The function called is evaluated before its arguments: the
            // object of a method, or the function itself where it is more
            // than a name.
            nb::object new_func = func;
            if (call && ast::kind(func) == ast::Kind::Attribute) {
                nb::object object = ast::field(func, KX_NAME("value"));
                nb::object kept = read_first(object, true, block);
                if (!kept.is(object)) new_func = replaced(func, "value", kept);
            } else if (call) {
                new_func = read_first(func, true, block);
            }
            // The arguments in order, then the keywords' values: each one
            // before the one that holds the refused expression is read first
            // where it must be.
            nb::object items = ast::field(node, call ? KX_NAME("args") : KX_NAME("elts"));
            nb::object keywords = call ? ast::field(node, KX_NAME("keywords")) : nb::list();
            nb::list new_items, new_keywords;
            bool found = false;
            auto one_value = [&](nb::handle value) -> nb::object {
                if (found) return nb::borrow(value);
                if (on_path(value)) {
                    found = true;
                    return lower(value, block);
                }
                if (ast::kind(value) == ast::Kind::Starred)
                    return replaced(value, "value", read_first(ast::field(value, KX_NAME("value")), true, block));
                return read_first(value, true, block);
            };
            for (nb::handle item : items) {
                nb::object value = one_value(item);
                if (!value.is_valid()) return value;
                new_items.append(value);
            }
            for (nb::handle keyword : keywords) {
                nb::object value = one_value(ast::field(keyword, KX_NAME("value")));
                if (!value.is_valid()) return value;
                new_keywords.append(replaced(keyword, "value", value));
            }
            if (!found) return {};
            nb::object changed = replaced(node, call ? "args" : "elts", new_items);
            if (!call) return changed;
            if (!new_func.is(func)) changed = replaced(changed, "func", new_func);
            return replaced(changed, "keywords", new_keywords);
        }
        default: return {};
    }
}

namespace {

// ---- printing ----------------------------------------------------------------
//
// A form is printed by the host's ast.unparse. Where it prints an operation
// `and` or `or`, it puts each operand in parentheses by a stricter rule than
// the one before (`a and (not b)`, `a and b and (c < d)`), which the code a
// user writes does not need: so an operand that it would print otherwise
// than in the first place is printed in the first operand's place, where the
// host's parentheses are the ones it needs, and set into the operation after
// unparse by a marker that the host prints as a name. Nested operations of
// the same kind are joined into one first (`(a and b) and c` evaluates as
// `a and b and c`). The names in angle brackets are put in the same way.

constexpr char kOperandMark = '\x03';  // \x03<index>\x04 stands for an operand
constexpr char kOperandEnd = '\x04';
const char* const kTail = "\x06";

class FormPrinter {
public:
    // The statements as the host prints them, with the operands of `and` and
    // `or` and the names in angle brackets put in.
    std::string printed(nb::handle statements) {
        nb::list prepared_statements;
        for (nb::handle statement : statements) prepared_statements.append(prepared(statement));
        // Each operand on a line of its own before the statements, as the
        // first operand of its operation, which ends in a name that marks
        // the line's end (an operand may print on several lines: a string
        // with a line break in it).
        nb::list body;
        for (nb::handle line : operand_lines_) body.append(line);
        for (nb::handle statement : prepared_statements) body.append(statement);
        // A statement alone is printed as it stands, without a module.
        const std::string text = ast::unparse(nb::len(body) == 1 ? nb::object(body[0])
                                                                 : ast::new_node(ast::Kind::Module, body, nb::list()));
        std::size_t at = 0;
        for (std::size_t k = 0; k < nb::len(operand_lines_); ++k) {
            const std::size_t tail = text.find(kTail, at);
            if (tail == std::string::npos) break;
            // The line is `<operand> and \x06` (or `or`): the operand alone.
            std::string line = text.substr(at, tail - at);
            for (const char* separator : {" and ", " or "}) {
                if (line.ends_with(separator)) {
                    line.erase(line.size() - std::string_view(separator).size());
                    break;
                }
            }
            operands_.push_back(std::move(line));
            at = tail + 2;  // past the mark and the line break after it
        }
        return resolved(text.substr(std::min(at, text.size())));
    }

private:
    // A copy of `value` (a node, a list of nodes, or a field's plain value)
    // with each operation `and` or `or` holding markers for its operands,
    // joined with nested operations of its kind; `value` itself where nothing
    // in it changes.
    nb::object prepared(nb::handle value) {
        PyObject* raw = value.ptr();
        if (value.is_none() || PyUnicode_Check(raw) || PyLong_Check(raw) || PyFloat_Check(raw))
            return nb::borrow(value);
        if (PyList_Check(raw)) {
            // Copied from the first item that changes.
            nb::list items;
            bool changed = false;
            const Py_ssize_t count = PyList_GET_SIZE(raw);
            for (Py_ssize_t i = 0; i < count; ++i) {
                nb::handle item = PyList_GET_ITEM(raw, i);
                nb::object copy = prepared(item);
                if (!changed && !copy.is(item)) {
                    changed = true;
                    for (Py_ssize_t k = 0; k < i; ++k) items.append(nb::handle(PyList_GET_ITEM(raw, k)));
                }
                if (changed) items.append(copy);
            }
            return changed ? nb::object(items) : nb::borrow(value);
        }
        const ast::Kind kind = ast::kind(value);
        // A node that holds no operation: a name, a constant, an operator or
        // a context (the kinds from And to Del).
        const bool operator_or_context = kind >= ast::Kind::And && kind <= ast::Kind::Del;
        if (kind == ast::Kind::Name || kind == ast::Kind::Constant || operator_or_context) return nb::borrow(value);
        if (kind == ast::Kind::Other) {
            // A field's plain value, or a node of a class the kind table
            // does not name (a pattern), whose fields are looked through.
            const int is_node = PyObject_IsInstance(raw, host::module_attr("ast", "AST").ptr());
            if (is_node < 0) throw nb::python_error();
            if (is_node == 0) return nb::borrow(value);
        }
        // The host reads the line of an assignment or a loop (for a comment
        // it may carry): a statement the form makes has none of its own.
        if ((kind == ast::Kind::Assign || kind == ast::Kind::For) && !nb::hasattr(value, "lineno"))
            nb::setattr(value, "lineno", nb::int_(0));
        if (kind == ast::Kind::BoolOp) {
            nb::object op = ast::field(value, KX_NAME("op"));
            nb::object values = ast::field(value, KX_NAME("values"));
            nb::list joined;
            for (nb::handle operand : values) joined_into(op, operand, joined);
            // Changed where an operation was joined in.
            bool changed = nb::len(joined) != nb::len(values);
            for (std::size_t i = 0; !changed && i < nb::len(joined); ++i) changed = !joined[i].is(values[i]);
            nb::list operands;
            for (nb::handle operand : joined) {
                nb::object inner = prepared(operand);
                changed = changed || !inner.is(operand);
                if (prints_alike(operand, nb::len(operands), op)) {
                    operands.append(inner);
                    continue;
                }
                const std::size_t index = nb::len(operand_lines_);
                operand_lines_.append(form::statement(bool_op(op, form::list_of({inner, form::name(kTail)}))));
                operands.append(form::name(std::string(1, kOperandMark) + std::to_string(index) + kOperandEnd));
                changed = true;
            }
            return changed ? bool_op(op, operands) : nb::borrow(value);
        }
        // Copied at the first field that changes.
        nb::object copy = nb::borrow(value);
        for (nb::handle field : nb::getattr(value.type(), KX_NAME("_fields"))) {
            nb::object held = nb::getattr(value, field, nb::none());
            nb::object changed = prepared(held);
            if (changed.is(held)) continue;
            if (copy.is(value)) {
                const std::string name = nb::cast<std::string>(field);
                copy = replaced(value, name.c_str(), changed);
            } else {
                nb::setattr(copy, field, changed);
            }
        }
        return copy;
    }

    // Whether the host prints `operand` at place `place` of the operation
    // `op` as it prints it first. The second place's rule is stricter than
    // the first's by one step: only a `not` under `and`, or an `and` under
    // `or`, is put in parentheses there and not first.
    static bool prints_alike(nb::handle operand, std::size_t place, nb::handle op) {
        if (place == 0) return true;
        const ast::Kind kind = ast::kind(operand);
        if (place == 1) {
            if (ast::kind(op) == ast::Kind::And)
                return kind != ast::Kind::UnaryOp || ast::kind(ast::field(operand, KX_NAME("op"))) != ast::Kind::Not;
            return kind != ast::Kind::BoolOp;  // an `or` is joined into the operation
        }
        return prints_alike_anywhere(kind, operand);
    }

    // A name, a constant, or what ends in brackets of its own: no place puts
    // it in parentheses.
    static bool prints_alike_anywhere(ast::Kind kind, nb::handle node) {
        switch (kind) {
            case ast::Kind::Name:
            case ast::Kind::Attribute:
            case ast::Kind::Subscript:
            case ast::Kind::Call:
            case ast::Kind::List:
            case ast::Kind::Dict:
            case ast::Kind::Set: return true;
            case ast::Kind::Constant: {
                nb::object constant = ast::field(node, KX_NAME("value"));
                PyObject* raw = constant.ptr();
                return !PyLong_Check(raw) && !PyFloat_Check(raw) && !PyComplex_Check(raw);
            }
            default: return false;
        }
    }

    // `text` with its markers replaced by what they stand for.
    std::string resolved(const std::string& text) const {
        std::string out;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (c == kTextMark) {
                out += '<';
            } else if (c == kTextEnd) {
                out += '>';
            } else if (c == kLinesMark) {
                // Each line after the first gets the indentation of the line
                // the statement stands on.
                const std::size_t line_start = out.rfind('\n') + 1;  // 0 where there is none
                const std::string indent = out.substr(line_start);
                for (++at; at < text.size() && text[at] != kLinesEnd; ++at) {
                    out += text[at];
                    if (text[at] == '\n') out += indent;
                }
            } else if (c == kOperandMark) {
                // The digits of the operand's index, up to the end mark.
                std::size_t index = 0;
                for (++at; at < text.size() && text[at] != kOperandEnd; ++at)
                    index = index * 10 + static_cast<std::size_t>(text[at] - '0');
                if (index < operands_.size()) out += resolved(operands_[index]);
            } else {
                out += c;
            }
        }
        return out;
    }

    nb::list operand_lines_;
    std::vector<std::string> operands_;
};

// The text of the statements, a line each, without indentation at the top.
std::string printed(nb::handle body) { return FormPrinter().printed(body); }

// The lines of `text` as a block of a note, each indented by `indent` more
// than the note's own four spaces.
std::string as_block(const std::string& text, std::size_t indent) {
    std::string block;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) block += "\n" + std::string(4 + indent, ' ') + text.substr(start, end - start);
        start = end + 1;
    }
    return block;
}

// The rewritten statement, its bodies named in angle brackets.
struct Rewritten {
    nb::list statements;  // the statements that take the statement's place
    bool one_line = false;
};

// `changed`, a copy of the statement `stmt`, with the bodies of `stmt` named
// in angle brackets. The `else` of an `if` that holds an `elif` chain is
// named as that chain written to begin with `if`.
nb::object with_placeholders(nb::handle stmt, nb::object changed, const StatementFrame& frame) {
    const ast::Kind kind = ast::kind(stmt);
    if (kind == ast::Kind::If) {
        nb::object orelse = ast::field(stmt, KX_NAME("orelse"));
        const bool elif_follows = nb::len(orelse) == 1 && ast::kind(orelse[0]) == ast::Kind::If &&
                                  ast::col_offset(orelse[0]) == ast::col_offset(frame.stmt());
        changed = replaced(changed, "body", placeholder_block(ast::field(stmt, KX_NAME("body")),
                                                             diag_text<Diag::note_form_if_body>()));
        return replaced(changed, "orelse",
                        placeholder_block(orelse, elif_follows ? diag_text<Diag::note_form_elif_chain>()
                                                               : diag_text<Diag::note_form_else_statements>()));
    }
    if (kind == ast::Kind::For || kind == ast::Kind::While) {
        changed = replaced(changed, "body", placeholder_block(ast::field(stmt, KX_NAME("body")),
                                                             diag_text<Diag::note_form_loop_body>()));
        return replaced(changed, "orelse", placeholder_block(ast::field(stmt, KX_NAME("orelse")),
                                                            diag_text<Diag::note_form_loop_else_statements>()));
    }
    return changed;
}

// An augmented assignment to an item or an attribute reads its target (the
// object, the index, and the value there) before its value: where code is
// moved out of the value, the target's parts that reads_first names and its
// value are read into variables first, the operation applied to the variable
// and the result stored back. Null where the statement keeps its target.
std::optional<Rewritten> target_read_first(nb::handle stmt, nb::handle part, FormWriter& writer) {
    nb::object target = ast::field(stmt, KX_NAME("target"));
    const ast::Kind target_kind = ast::kind(target);
    if (target_kind != ast::Kind::Subscript && target_kind != ast::Kind::Attribute) return std::nullopt;
    if (!writer.reads_first(target, writer.target_moves())) return std::nullopt;
    nb::list block;
    nb::object object = writer.read_first(ast::field(target, KX_NAME("value")), true, block);
    nb::object place = target_kind == ast::Kind::Subscript
                           ? ast::new_node(ast::Kind::Subscript, object,
                                           writer.read_first(ast::field(target, KX_NAME("slice")), true, block))
                           : ast::new_node(ast::Kind::Attribute, object, ast::field(target, KX_NAME("attr")));
    nb::object current = writer.value_variable(place, block);
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    block.append(ast::new_node(ast::Kind::AugAssign, current, ast::field(stmt, KX_NAME("op")), value));
    block.append(ast::new_node(ast::Kind::Assign, form::list_of({place}), current));
    Rewritten result;
    result.statements = block;
    return result;
}

// The field of `stmt` that holds `part` where the statement's code may be
// moved before the statement: its value, test or iterable, which Python
// evaluates first. Null for any other place (a target).
const char* movable_field(nb::handle stmt, nb::handle part) {
    const char* field = field_holding(stmt, part);
    if (field == nullptr) return nullptr;
    const std::string_view name(field);
    switch (ast::kind(stmt)) {
        case ast::Kind::Return:
        case ast::Kind::Assign:
        case ast::Kind::AnnAssign:
        case ast::Kind::AugAssign:
        case ast::Kind::Expr:
        case ast::Kind::Assert: return name == "value" || name == "test" ? field : nullptr;
        case ast::Kind::If:
        case ast::Kind::While: return name == "test" ? field : nullptr;
        case ast::Kind::For: return name == "iter" ? field : nullptr;
        default: return nullptr;
    }
}

std::optional<Rewritten> rewritten(nb::handle stmt, nb::handle part, FormWriter& writer, const StatementFrame& frame) {
    Rewritten result;
    nb::list block;
    const ast::Kind kind = ast::kind(stmt);
    // Where nothing moves, what the refused expression becomes takes its
    // place, wherever that stands, and the statement keeps one line.
    if (!writer.target_moves()) {
        nb::object value = writer.lower(part, block);
        nb::object changed = value.is_valid() ? with_child(stmt, part, value) : nb::object();
        if (!changed.is_valid() || nb::len(block) != 0) return std::nullopt;
        // Only the statement's first line is written: its bodies print
        // nothing (`changed` is a copy of the statement's own).
        if (kind == ast::Kind::If || kind == ast::Kind::For || kind == ast::Kind::While) {
            nb::setattr(changed, "body", nb::list());
            nb::setattr(changed, "orelse", nb::list());
        }
        result.statements.append(changed);
        result.one_line = true;
        return result;
    }
    const char* field = movable_field(stmt, part);
    if (field == nullptr) return std::nullopt;
    if (kind == ast::Kind::AugAssign)
        if (std::optional<Rewritten> read_first = target_read_first(stmt, part, writer)) return read_first;
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    nb::object changed = with_placeholders(stmt, replaced(stmt, field, value), frame);
    if (kind == ast::Kind::While) {
        // The test's statements at the top of the body of a `while True:`
        // loop, which ends with `break` where the test fails. The loop's
        // `else` goes before that `break`, or, where a `break` or `continue`
        // in it acts on the loop around it, after the loop, under an `if` on a
        // variable set before that `break`.
        const std::string loop_else = diag_text<Diag::note_form_loop_else_statements>();
        nb::object orelse = ast::field(stmt, KX_NAME("orelse"));
        const bool kept_apart = nb::len(orelse) != 0 && holds_loop_control(orelse);
        nb::list fails;
        std::string ended;
        if (kept_apart) {
            ended = writer.new_name("ended");
            result.statements.append(form::assign(ended, form::boolean(false)));
            fails.append(form::assign(ended, form::boolean(true)));
        } else if (nb::len(orelse) != 0) {
            fails.append(placeholder(loop_else));
        }
        fails.append(ast::new_node(ast::Kind::Break));
        block.append(if_node(not_of(value), fails, nb::list()));
        block.append(placeholder(diag_text<Diag::note_form_loop_body>()));
        result.statements.append(ast::new_node(ast::Kind::While, form::boolean(true),
                                               block, nb::list()));
        if (kept_apart)
            result.statements.append(
                if_node(form::name(ended), form::list_of({placeholder(loop_else)}), nb::list()));
        return result;
    }
    for (nb::handle statement : block) result.statements.append(statement);
    // An expression statement whose value is now a variable does nothing more.
    if (kind != ast::Kind::Expr || ast::kind(value) != ast::Kind::Name) result.statements.append(changed);
    return result;
}

}  // namespace

std::optional<StatementForm> statement_form(nb::handle expr,
                                            std::function<std::string(std::string_view base)> new_name,
                                            IsModuleName is_module_name, const TargetForm& target,
                                            const ControlFlowContext& ctx) {
    const StatementFrame* frame = ctx.statement_frame();
    if (frame == nullptr) return std::nullopt;
    std::vector<nb::object> path = path_to(frame->stmt(), expr);
    if (path.empty()) return std::nullopt;
    nb::object part = path.front();
    FormWriter writer(std::move(new_name), std::move(is_module_name), target, ctx);
    writer.set_path(path);
    const std::optional<Rewritten> written = rewritten(frame->stmt(), part, writer, *frame);
    if (!written) return std::nullopt;
    const std::string text = printed(written->statements);
    const bool elif = ast::kind(frame->stmt()) == ast::Kind::If && is_elif(*frame);
    StatementForm result;
    if (written->one_line) {
        result.one_line = true;
        result.text = (elif ? "el" : "") + text.substr(0, text.find('\n'));
        return result;
    }
    result.text = elif ? "\n    else:" + as_block(text, 4) : as_block(text, 0);
    return result;
}

std::string expression_text(nb::handle expr) {
    // The host prints an expression without `and` or `or` as a user writes it.
    bool joins = false;
    std::vector<nb::object> pending{nb::borrow(expr)};
    while (!pending.empty() && !joins) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        joins = ast::kind(node) == ast::Kind::BoolOp;
        ast::for_each_child(node, [&](nb::handle child) { pending.push_back(nb::borrow(child)); });
    }
    return joins ? printed(form::list_of({form::statement(expr)})) : ast::unparse(expr);
}

namespace {

// The type the compiler gives `node` where the function's variables and
// parameters and the fields of the model's classes say it: a variable or a
// parameter, a field of one, an item of a list. None for anything else.
std::optional<TypeInfo> known_type(nb::handle node, const ControlFlowContext& ctx) {
    switch (ast::kind(node)) {
        case ast::Kind::Name: {
            const std::string id = ast::str_field(node, KX_NAME("id"));
            const Variable* variable = ctx.lookup_variable(id);
            const std::optional<std::int64_t> temp = variable != nullptr ? variable->temp_index : ctx.param_temp(id);
            const TempInfo* type = temp ? ctx.temp_types.find(*temp) : nullptr;
            if (type == nullptr) return std::nullopt;
            return *type;
        }
        case ast::Kind::Attribute: {
            const std::optional<TypeInfo> object = known_type(ast::field(node, KX_NAME("value")), ctx);
            if (!object || !is_user_defined_object(*object)) return std::nullopt;
            const ClassQuestions classes(ctx);
            const std::optional<std::size_t> index = classes.class_index(object->instance_type);
            if (!index) return std::nullopt;
            return classes.field_type_at(*index, ast::str_field(node, KX_NAME("attr")));
        }
        case ast::Kind::Subscript: {
            const std::optional<TypeInfo> list = known_type(ast::field(node, KX_NAME("value")), ctx);
            if (!list || !is_list(*list)) return std::nullopt;
            return list_element_type(*list);
        }
        default: return std::nullopt;
    }
}

// Whether the compiler reads `node` by calling a method of the model's own.
bool calls_a_method_to_read(nb::handle node, const ControlFlowContext& ctx) {
    const ast::Kind kind = ast::kind(node);
    if (kind == ast::Kind::Subscript) {
        const std::optional<TypeInfo> object = known_type(ast::field(node, KX_NAME("value")), ctx);
        return object && is_user_defined_object(*object) &&
               ClassQuestions(ctx).has_user_dunder(object->instance_type, "__getitem__");
    }
    if (kind != ast::Kind::Compare) return false;
    bool equality = false;
    for (nb::handle op : ast::field(node, KX_NAME("ops"))) {
        const ast::Kind op_kind = ast::kind(op);
        equality = equality || op_kind == ast::Kind::Eq || op_kind == ast::Kind::NotEq || op_kind == ast::Kind::In ||
                   op_kind == ast::Kind::NotIn;
    }
    if (!equality) return false;
    // Objects of a class with an __eq__ of its own, or lists of them, compare by it.
    for (const nb::object& operand : operands_of(node)) {
        const std::optional<TypeInfo> type = known_type(operand, ctx);
        if (type && type->runtime == Runtime::Object && !type->instance_type.empty() &&
            ClassQuestions(ctx).has_user_eq(type->instance_type))
            return true;
    }
    return false;
}

}  // namespace

bool runs_code(nb::handle expr, const ControlFlowContext& ctx) {
    std::vector<nb::object> pending{nb::borrow(expr)};
    while (!pending.empty()) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        if (ast::kind(node) == ast::Kind::Call || calls_a_method_to_read(node, ctx)) return true;
        ast::for_each_child(node, [&](nb::handle child) { pending.push_back(nb::borrow(child)); });
    }
    return false;
}

}  // namespace kx
