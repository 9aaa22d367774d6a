#include "interpreter/services/statement_form.hpp"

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


// The statement a form names in words, in angle brackets: `<the body of the loop>`.
nb::object placeholder(const std::string& what) { return form::statement(form::name("<" + what + ">")); }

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

nb::object FormWriter::assigned(nb::handle value, std::string_view base, nb::list& block) {
    const std::string variable = new_name(base);
    block.append(form::assign(variable, value));
    return form::name(variable);
}

// A part evaluated before the one with the effect: read into a variable first
// unless it reads the same after it.
nb::object FormWriter::fixed_before(nb::handle node, nb::list& block) {
    if (is_fixed_operand(node)) return nb::borrow(node);
    return value_variable(node, block);
}

// The values read first are named v, w, then v1, v2, ...
nb::object FormWriter::value_variable(nb::handle value, nb::list& block) {
    return assigned(value, values_++ == 1 ? "w" : "v", block);
}

nb::object FormWriter::operand_value(nb::handle node, std::size_t j, std::optional<std::size_t> on_path,
                                     bool hoist, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    const bool shared = j >= 1 && j + 1 < operands.size();
    // The operand that holds the refused expression is written as what
    // stands for it; an operand the chain shares is read once, and one
    // evaluated before code the next operand moves out is read before it.
    nb::object value = on_path && *on_path == j ? lower(operands[j], block) : operands[j];
    if (!value.is_valid()) return value;
    if ((hoist && !is_fixed_operand(value)) || (shared && !is_repeatable_operand(value)))
        return value_variable(value, block);
    return value;
}

// The comparisons of `node` from the one between operands j - 1 and j on,
// joined by `and`, with `previous` standing for operand j - 1. An operand from
// the third on that needs statements is evaluated only when the comparisons
// before it hold: its statements go under an `if` on their outcome.
nb::object FormWriter::compare_from(nb::handle node, std::size_t j, nb::object previous,
                                    std::optional<std::size_t> on_path, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    nb::object ops = ast::field(node, KX_NAME("ops"));
    const std::size_t last = operands.size() - 1;
    auto needs = [&](std::size_t k) {
        return (on_path && *on_path == k) || (k >= 1 && k < last && !is_repeatable_operand(operands[k]));
    };
    std::vector<nb::object> comparisons;
    for (; j <= last; ++j) {
        if (j >= 2 && needs(j) && !comparisons.empty()) {
            const std::string outcome = new_name("ok");
            block.append(form::assign(outcome, and_of(comparisons)));
            nb::list guarded;
            nb::object rest = compare_from(node, j, previous, on_path, guarded);
            if (!rest.is_valid()) return rest;
            guarded.append(form::assign(outcome, rest));
            block.append(if_node(form::name(outcome), guarded, nb::list()));
            return form::name(outcome);
        }
        nb::object value = operand_value(node, j, on_path, false, block);
        if (!value.is_valid()) return value;
        comparisons.push_back(
            ast::new_node(ast::Kind::Compare, previous, form::list_of({ops[j - 1]}), form::list_of({value})));
        previous = value;
    }
    return and_of(comparisons);
}

nb::object FormWriter::compare(nb::handle node, std::optional<std::size_t> on_path, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    const bool second_needs =
        operands.size() > 1 && ((on_path && *on_path == 1) ||
                                (operands.size() > 2 && !is_repeatable_operand(operands[1])));
    nb::object first = operand_value(node, 0, on_path, second_needs, block);
    if (!first.is_valid()) return first;
    return compare_from(node, 1, first, on_path, block);
}

nb::object FormWriter::lower(nb::handle node, nb::list& block) {
    if (!path_.empty() && path_.back().is(node)) return target_form_(*this, block);
    switch (ast::kind(node)) {
        case ast::Kind::BoolOp: {
            nb::object values = ast::field(node, KX_NAME("values"));
            nb::object op = ast::field(node, KX_NAME("op"));
            std::size_t i = 0;
            while (i < nb::len(values) && !on_path(values[i])) ++i;
            if (i == nb::len(values)) return {};
            nb::list rest;
            nb::object value;
            if (i == 0) {
                value = lower(values[0], block);
                if (!value.is_valid()) return value;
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
                value = form::name(outcome);
            }
            if (i + 1 == nb::len(values)) return value;
            // An `and` that stands for the first operand of an `and` joins it.
            if (ast::kind(value) == ast::Kind::BoolOp &&
                ast::kind(ast::field(value, KX_NAME("op"))) == ast::kind(op)) {
                for (nb::handle inner : ast::field(value, KX_NAME("values"))) rest.append(inner);
            } else {
                rest.append(value);
            }
            for (std::size_t k = i + 1; k < nb::len(values); ++k) rest.append(values[k]);
            return bool_op(op, rest);
        }
        case ast::Kind::IfExp: {
            nb::object test = ast::field(node, KX_NAME("test"));
            if (on_path(test)) {
                nb::object lowered = lower(test, block);
                return lowered.is_valid() ? replaced(node, "test", lowered) : lowered;
            }
            // The result is assigned the other branch first, which declares
            // it before the `if` (a variable first assigned in a block is
            // local to it): only a branch that reads the same whenever it is
            // evaluated, a name or a constant, can be evaluated there.
            nb::object body = ast::field(node, KX_NAME("body"));
            const bool in_body = on_path(body);
            nb::object other = in_body ? ast::field(node, KX_NAME("orelse")) : body;
            if (!is_fixed_operand(other)) return {};
            const std::string outcome = new_name("ok");
            block.append(form::assign(outcome, test));
            const std::string result = new_name("r");
            block.append(form::assign(result, other));
            nb::list taken;
            nb::object value = lower(in_body ? body : ast::field(node, KX_NAME("orelse")), taken);
            if (!value.is_valid()) return value;
            taken.append(form::assign(result, value));
            block.append(if_node(in_body ? form::name(outcome) : not_of(form::name(outcome)), taken, nb::list()));
            return form::name(result);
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
            nb::object kept = fixed_before(first, block);
            nb::object lowered = lower(nb::getattr(node, second_field), block);
            if (!lowered.is_valid()) return lowered;
            return replaced(replaced(node, first_field, kept), second_field, lowered);
        }
        case ast::Kind::Call:
        case ast::Kind::Tuple:
        case ast::Kind::List: {
            const bool call = ast::kind(node) == ast::Kind::Call;
            if (call && on_path(ast::field(node, KX_NAME("func")))) {
                nb::object lowered = lower(ast::field(node, KX_NAME("func")), block);
                return lowered.is_valid() ? replaced(node, "func", lowered) : lowered;
            }
            // The arguments in order, then the keywords' values: each before
            // the one that holds the refused expression is read first.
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
                    return replaced(value, "value", fixed_before(ast::field(value, KX_NAME("value")), block));
                return fixed_before(value, block);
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
            return call ? replaced(changed, "keywords", new_keywords) : changed;
        }
        default: return {};
    }
}

namespace {

// ---- the printer of forms ----------------------------------------------------
//
// A form is printed as the host's unparse prints code, with the same order of
// precedence and the parentheses each place needs, for the nodes forms are
// made of; any other node is printed by the host's unparse itself. Unlike it,
// an operand of `and` or `or` from the third on gets no parentheses that its
// place does not need (`a < b and b < c and c < d`).

// The host's order of precedence, loosest first.
enum class Precedence : std::uint8_t {
    NamedExpr, Tuple, Yield, Test, Or, And, Not, Cmp, Expr, BitOr, BitXor, BitAnd, Shift, Arith, Term, Factor,
    Power, Await, Atom,
};

Precedence next_precedence(Precedence p) { return p == Precedence::Atom ? p : static_cast<Precedence>(static_cast<int>(p) + 1); }

struct FormOperator {
    ast::Kind kind;
    const char* text;
    Precedence precedence;
};

constexpr FormOperator kFormOperators[] = {
    {ast::Kind::Add, "+", Precedence::Arith},       {ast::Kind::Sub, "-", Precedence::Arith},
    {ast::Kind::Mult, "*", Precedence::Term},       {ast::Kind::MatMult, "@", Precedence::Term},
    {ast::Kind::Div, "/", Precedence::Term},        {ast::Kind::Mod, "%", Precedence::Term},
    {ast::Kind::FloorDiv, "//", Precedence::Term},  {ast::Kind::Pow, "**", Precedence::Power},
    {ast::Kind::LShift, "<<", Precedence::Shift},   {ast::Kind::RShift, ">>", Precedence::Shift},
    {ast::Kind::BitOr, "|", Precedence::BitOr},     {ast::Kind::BitXor, "^", Precedence::BitXor},
    {ast::Kind::BitAnd, "&", Precedence::BitAnd},   {ast::Kind::Eq, "==", Precedence::Cmp},
    {ast::Kind::NotEq, "!=", Precedence::Cmp},      {ast::Kind::Lt, "<", Precedence::Cmp},
    {ast::Kind::LtE, "<=", Precedence::Cmp},        {ast::Kind::Gt, ">", Precedence::Cmp},
    {ast::Kind::GtE, ">=", Precedence::Cmp},        {ast::Kind::Is, "is", Precedence::Cmp},
    {ast::Kind::IsNot, "is not", Precedence::Cmp},  {ast::Kind::In, "in", Precedence::Cmp},
    {ast::Kind::NotIn, "not in", Precedence::Cmp},  {ast::Kind::And, "and", Precedence::And},
    {ast::Kind::Or, "or", Precedence::Or},          {ast::Kind::Not, "not", Precedence::Not},
    {ast::Kind::USub, "-", Precedence::Factor},     {ast::Kind::UAdd, "+", Precedence::Factor},
    {ast::Kind::Invert, "~", Precedence::Factor},
};

const FormOperator* form_operator_of(nb::handle op) {
    const ast::Kind kind = ast::kind(op);
    for (const FormOperator& row : kFormOperators)
        if (row.kind == kind) return &row;
    return nullptr;
}

std::string parenthesized(std::string text, bool needed) { return needed ? "(" + text + ")" : text; }

std::string form_expression(nb::handle node, Precedence place);

std::string form_joined(nb::handle items, Precedence place) {
    std::string text;
    for (nb::handle item : items) {
        if (!text.empty()) text += ", ";
        text += form_expression(item, place);
    }
    return text;
}

// The host's unparse of a node this printer does not print itself, in
// parentheses where it binds looser than its place allows.
std::string printed_by_host(nb::handle node, Precedence place) {
    const ast::Kind kind = ast::kind(node);
    const bool loose = kind == ast::Kind::Lambda || kind == ast::Kind::NamedExpr || kind == ast::Kind::Yield ||
                       kind == ast::Kind::YieldFrom || kind == ast::Kind::Await || kind == ast::Kind::Starred;
    return parenthesized(ast::unparse(node), loose && place > Precedence::NamedExpr);
}

std::string form_expression(nb::handle node, Precedence place) {
    switch (ast::kind(node)) {
        case ast::Kind::Name: return host::message_text(ast::field(node, KX_NAME("id")));
        case ast::Kind::Constant: {
            nb::object value = ast::field(node, KX_NAME("value"));
            if (PyLong_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || value.is_none()) {
                // A negative number binds as its sign does.
                const std::string text = host::py_repr(value);
                return parenthesized(text, text.starts_with("-") && place > Precedence::Factor);
            }
            return printed_by_host(node, place);
        }
        case ast::Kind::Attribute: {
            nb::object value = ast::field(node, KX_NAME("value"));
            if (ast::kind(value) == ast::Kind::Constant) return printed_by_host(node, place);
            return form_expression(value, Precedence::Atom) + "." + host::message_text(ast::field(node, KX_NAME("attr")));
        }
        case ast::Kind::Subscript: {
            nb::object index = ast::field(node, KX_NAME("slice"));
            std::string index_text;
            if (ast::kind(index) == ast::Kind::Slice) return printed_by_host(node, place);
            if (ast::kind(index) == ast::Kind::Tuple) {
                nb::object items = ast::field(index, KX_NAME("elts"));
                for (nb::handle item : items)
                    if (ast::kind(item) == ast::Kind::Slice) return printed_by_host(node, place);
                index_text = form_joined(items, Precedence::Test);
                if (nb::len(items) == 1) index_text += ",";
            } else {
                index_text = form_expression(index, Precedence::Test);
            }
            return form_expression(ast::field(node, KX_NAME("value")), Precedence::Atom) + "[" + index_text + "]";
        }
        case ast::Kind::Call: {
            std::string text = form_expression(ast::field(node, KX_NAME("func")), Precedence::Atom) + "(";
            nb::object args = ast::field(node, KX_NAME("args"));
            nb::object keywords = ast::field(node, KX_NAME("keywords"));
            if (nb::len(args) == 1 && nb::len(keywords) == 0 && ast::kind(args[0]) == ast::Kind::GeneratorExp)
                return printed_by_host(node, place);
            std::string inner;
            for (nb::handle arg : args) {
                if (!inner.empty()) inner += ", ";
                inner += ast::kind(arg) == ast::Kind::Starred
                             ? "*" + form_expression(ast::field(arg, KX_NAME("value")), Precedence::Expr)
                             : form_expression(arg, Precedence::Test);
            }
            for (nb::handle keyword : keywords) {
                if (!inner.empty()) inner += ", ";
                nb::object name = ast::field(keyword, KX_NAME("arg"));
                inner += (name.is_none() ? std::string("**") : host::message_text(name) + "=") +
                         form_expression(ast::field(keyword, KX_NAME("value")), Precedence::Test);
            }
            return text + inner + ")";
        }
        case ast::Kind::BinOp: {
            const FormOperator* op = form_operator_of(ast::field(node, KX_NAME("op")));
            if (op == nullptr) return printed_by_host(node, place);
            const bool power = op->kind == ast::Kind::Pow;
            const Precedence left = power ? next_precedence(op->precedence) : op->precedence;
            const Precedence right = power ? op->precedence : next_precedence(op->precedence);
            return parenthesized(form_expression(ast::field(node, KX_NAME("left")), left) + " " + op->text + " " +
                                 form_expression(ast::field(node, KX_NAME("right")), right),
                             op->precedence < place);
        }
        case ast::Kind::UnaryOp: {
            const FormOperator* op = form_operator_of(ast::field(node, KX_NAME("op")));
            if (op == nullptr) return printed_by_host(node, place);
            const std::string operand = form_expression(ast::field(node, KX_NAME("operand")), op->precedence);
            return parenthesized(std::string(op->text) + (op->precedence == Precedence::Factor ? "" : " ") + operand,
                             op->precedence < place);
        }
        case ast::Kind::BoolOp: {
            const FormOperator* op = form_operator_of(ast::field(node, KX_NAME("op")));
            if (op == nullptr) return printed_by_host(node, place);
            std::string text;
            for (nb::handle value : ast::field(node, KX_NAME("values"))) {
                if (!text.empty()) text += std::string(" ") + op->text + " ";
                text += form_expression(value, next_precedence(op->precedence));
            }
            return parenthesized(text, op->precedence < place);
        }
        case ast::Kind::Compare: {
            std::string text = form_expression(ast::field(node, KX_NAME("left")), next_precedence(Precedence::Cmp));
            nb::object comparators = ast::field(node, KX_NAME("comparators"));
            std::size_t k = 0;
            for (nb::handle op_node : ast::field(node, KX_NAME("ops"))) {
                const FormOperator* op = form_operator_of(op_node);
                if (op == nullptr) return printed_by_host(node, place);
                text += std::string(" ") + op->text + " " + form_expression(comparators[k++], next_precedence(Precedence::Cmp));
            }
            return parenthesized(text, Precedence::Cmp < place);
        }
        case ast::Kind::IfExp:
            return parenthesized(form_expression(ast::field(node, KX_NAME("body")), next_precedence(Precedence::Test)) + " if " +
                                 form_expression(ast::field(node, KX_NAME("test")), next_precedence(Precedence::Test)) + " else " +
                                 form_expression(ast::field(node, KX_NAME("orelse")), Precedence::Test),
                             Precedence::Test < place);
        case ast::Kind::List: return "[" + form_joined(ast::field(node, KX_NAME("elts")), Precedence::Test) + "]";
        case ast::Kind::Tuple: {
            nb::object items = ast::field(node, KX_NAME("elts"));
            const std::size_t count = nb::len(items);
            std::string text = form_joined(items, Precedence::Test) + (count == 1 ? "," : "");
            return parenthesized(text, count == 0 || place > Precedence::Tuple);
        }
        default: return printed_by_host(node, place);
    }
}

void form_statements(nb::handle body, std::size_t depth, std::string& out);

void form_line(std::size_t depth, const std::string& text, std::string& out) {
    if (!out.empty()) out += "\n";
    out += std::string(4 * depth, ' ') + text;
}

void form_statement(nb::handle node, std::size_t depth, std::string& out) {
    switch (ast::kind(node)) {
        case ast::Kind::Assign: {
            std::string text;
            for (nb::handle target : ast::field(node, KX_NAME("targets")))
                text += form_expression(target, Precedence::Tuple) + " = ";
            form_line(depth, text + form_expression(ast::field(node, KX_NAME("value")), Precedence::Tuple), out);
            return;
        }
        case ast::Kind::AugAssign: {
            const FormOperator* op = form_operator_of(ast::field(node, KX_NAME("op")));
            if (op == nullptr) break;
            form_line(depth,
                 form_expression(ast::field(node, KX_NAME("target")), Precedence::Tuple) + " " + op->text + "= " +
                     form_expression(ast::field(node, KX_NAME("value")), Precedence::Tuple),
                 out);
            return;
        }
        case ast::Kind::Return: {
            nb::object value = ast::field(node, KX_NAME("value"));
            form_line(depth, value.is_none() ? "return" : "return " + form_expression(value, Precedence::Tuple), out);
            return;
        }
        case ast::Kind::Expr: form_line(depth, form_expression(ast::field(node, KX_NAME("value")), Precedence::Yield), out); return;
        case ast::Kind::Break: form_line(depth, "break", out); return;
        case ast::Kind::Continue: form_line(depth, "continue", out); return;
        case ast::Kind::Pass: form_line(depth, "pass", out); return;
        case ast::Kind::Assert: {
            nb::object message = ast::field(node, KX_NAME("msg"));
            form_line(depth,
                 "assert " + form_expression(ast::field(node, KX_NAME("test")), Precedence::Test) +
                     (message.is_none() ? std::string() : ", " + form_expression(message, Precedence::Test)),
                 out);
            return;
        }
        case ast::Kind::If: {
            std::string keyword = "if ";
            nb::object current = nb::borrow(node);
            while (true) {
                form_line(depth, keyword + form_expression(ast::field(current, KX_NAME("test")), Precedence::Test) + ":", out);
                form_statements(ast::field(current, KX_NAME("body")), depth + 1, out);
                nb::object orelse = ast::field(current, KX_NAME("orelse"));
                if (nb::len(orelse) == 1 && ast::kind(orelse[0]) == ast::Kind::If) {
                    keyword = "elif ";
                    current = orelse[0];
                    continue;
                }
                if (nb::len(orelse) != 0) {
                    form_line(depth, "else:", out);
                    form_statements(orelse, depth + 1, out);
                }
                return;
            }
        }
        case ast::Kind::While:
        case ast::Kind::For: {
            const bool loop_for = ast::kind(node) == ast::Kind::For;
            form_line(depth,
                 loop_for ? "for " + form_expression(ast::field(node, KX_NAME("target")), Precedence::Tuple) + " in " +
                                form_expression(ast::field(node, KX_NAME("iter")), Precedence::Test) + ":"
                          : "while " + form_expression(ast::field(node, KX_NAME("test")), Precedence::Test) + ":",
                 out);
            form_statements(ast::field(node, KX_NAME("body")), depth + 1, out);
            nb::object orelse = ast::field(node, KX_NAME("orelse"));
            if (nb::len(orelse) != 0) {
                form_line(depth, "else:", out);
                form_statements(orelse, depth + 1, out);
            }
            return;
        }
        default: break;
    }
    // Any other statement, as the host prints it.
    nb::list one_statement;
    one_statement.append(node);
    nb::object module = ast::new_node(ast::Kind::Module, one_statement,
                                      nb::list());
    const std::string text = ast::unparse(module);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        form_line(depth, text.substr(start, end - start), out);
        start = end + 1;
    }
}

void form_statements(nb::handle body, std::size_t depth, std::string& out) {
    for (nb::handle node : body) form_statement(node, depth, out);
}

// The text of the statements, a line each, without indentation at the top.
std::string printed(nb::handle body) {
    std::string out;
    form_statements(body, 0, out);
    return out;
}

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

std::optional<Rewritten> rewritten(nb::handle stmt, nb::handle part, FormWriter& writer) {
    Rewritten result;
    nb::list block;
    const ast::Kind kind = ast::kind(stmt);
    const char* field = field_holding(stmt, part);
    switch (kind) {
        case ast::Kind::Return:
        case ast::Kind::Assign:
        case ast::Kind::AnnAssign:
        case ast::Kind::AugAssign:
        case ast::Kind::Expr:
        case ast::Kind::Assert:
            if (field == nullptr || (std::string_view(field) != "value" && std::string_view(field) != "test"))
                return std::nullopt;
            break;
        case ast::Kind::If:
        case ast::Kind::While:
            if (field == nullptr || std::string_view(field) != "test") return std::nullopt;
            break;
        case ast::Kind::For:
            if (field == nullptr || std::string_view(field) != "iter") return std::nullopt;
            break;
        default: return std::nullopt;
    }
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    nb::object changed = replaced(stmt, field, value);
    const std::string else_statements = diag_text<Diag::note_form_else_statements>();
    const std::string loop_else = diag_text<Diag::note_form_loop_else_statements>();
    if (kind == ast::Kind::If) {
        changed = replaced(changed, "body", placeholder_block(ast::field(stmt, KX_NAME("body")),
                                                             diag_text<Diag::note_form_if_body>()));
        changed = replaced(changed, "orelse", placeholder_block(ast::field(stmt, KX_NAME("orelse")), else_statements));
    }
    if (kind == ast::Kind::For || kind == ast::Kind::While) {
        changed = replaced(changed, "body", placeholder_block(ast::field(stmt, KX_NAME("body")),
                                                             diag_text<Diag::note_form_loop_body>()));
        changed = replaced(changed, "orelse", placeholder_block(ast::field(stmt, KX_NAME("orelse")), loop_else));
    }
    if (kind == ast::Kind::While && nb::len(block) != 0) {
        // The test's statements at the top of the body of a `while True:`
        // loop, which ends with `break` where the test fails. The loop's
        // `else` goes before that `break`, or, where a `break` or `continue`
        // in it acts on the loop around it, after the loop, under an `if` on a
        // variable set before that `break`.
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
    result.one_line = nb::len(block) == 0;
    for (nb::handle statement : block) result.statements.append(statement);
    // An expression statement whose value is now a variable does nothing more.
    if (kind != ast::Kind::Expr || ast::kind(value) != ast::Kind::Name || result.one_line)
        result.statements.append(changed);
    return result;
}

}  // namespace

std::optional<StatementForm> statement_form(nb::handle expr,
                                            std::function<std::string(std::string_view base)> new_name,
                                            const TargetForm& target, const ControlFlowContext& ctx) {
    const StatementFrame* frame = ctx.statement_frame();
    if (frame == nullptr) return std::nullopt;
    std::vector<nb::object> path = path_to(frame->stmt(), expr);
    if (path.empty()) return std::nullopt;
    nb::object part = path.front();
    FormWriter writer(std::move(new_name), target);
    writer.set_path(std::move(path));
    const std::optional<Rewritten> written = rewritten(frame->stmt(), part, writer);
    if (!written) return std::nullopt;
    const bool elif = ast::kind(frame->stmt()) == ast::Kind::If && is_elif(*frame);
    const std::string text = printed(written->statements);
    StatementForm result;
    if (written->one_line) {
        result.one_line = true;
        result.text = text.substr(0, text.find('\n'));
        if (elif) result.text = "el" + result.text;
        return result;
    }
    result.text = elif ? "\n    else:" + as_block(text, 4) : as_block(text, 0);
    return result;
}

std::string expression_text(nb::handle expr) { return form_expression(expr, Precedence::Test); }

bool may_have_effect(nb::handle expr) {
    std::vector<nb::object> pending{nb::borrow(expr)};
    while (!pending.empty()) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        if (ast::kind(node) == ast::Kind::Call) return true;
        ast::for_each_child(node, [&](nb::handle child) { pending.push_back(nb::borrow(child)); });
    }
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

bool is_fixed_operand(nb::handle operand) {
    return ast::kind(operand) == ast::Kind::Name || is_constant_operand(operand);
}

bool is_repeatable_operand(nb::handle operand) {
    if (is_constant_operand(operand)) return true;
    nb::object n = nb::borrow(operand);
    while (ast::kind(n) == ast::Kind::Attribute) n = ast::field(n, KX_NAME("value"));
    return ast::kind(n) == ast::Kind::Name;
}

}  // namespace kx
