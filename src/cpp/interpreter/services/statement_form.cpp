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

// `value` appended to the operands `joined` of a boolean operation `op`: an
// operation of the same kind joins its operands in (`a and (b and c)` reads
// as `a and b and c`).
void joined_into(nb::handle op, nb::handle value, nb::list& joined) {
    if (ast::kind(value) == ast::Kind::BoolOp &&
        ast::kind(ast::field(value, KX_NAME("op"))) == ast::kind(op)) {
        for (nb::handle inner : ast::field(value, KX_NAME("values"))) joined.append(inner);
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

MovedCode FormWriter::target_moved() const {
    if (!target_moved_) target_moved_ = target_form_.moved(*this);
    return *target_moved_;
}

MovedCode FormWriter::moved_from(nb::handle node) const {
    MovedCode moved = target_moved();
    if (!moved.statements) return moved;
    // What is evaluated in `node` before the refused expression may move
    // with it.
    moved.effect = moved.effect || may_have_effect(node);
    moved.raises = moved.raises || may_raise(node);
    return moved;
}

bool FormWriter::is_fixed(nb::handle node) const {
    if (is_fixed_operand(node)) return true;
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

bool FormWriter::reads_before(nb::handle part, const MovedCode& moved) const {
    return moved.statements && !is_fixed(part) &&
           (moved.effect || may_have_effect(part) || (moved.raises && may_raise(part)));
}

nb::object FormWriter::read_before(nb::handle part, const MovedCode& moved, nb::list& block) {
    return reads_before(part, moved) ? value_variable(part, block) : nb::borrow(part);
}

// The values read first are named v, w, then v1, v2, ...
nb::object FormWriter::value_variable(nb::handle value, nb::list& block) {
    return assigned(value, values_++ == 1 ? "w" : "v", block);
}

MovedCode FormWriter::comparisons_moved(nb::handle chain) const {
    MovedCode moved;
    for (const OperandPlan& operand : operand_plan(chain, std::nullopt)) {
        moved.statements = moved.statements || operand.moved.statements;
        moved.effect = moved.effect || operand.moved.effect;
        moved.raises = moved.raises || operand.moved.raises;
    }
    return moved;
}

// An operand the chain shares is read twice when the chain is joined by
// `and`: one that is more than a name, a constant or an attribute is read
// once into a variable, and so is an attribute of the function's own
// variables where the code moved out for the next operand (`next`), which
// runs between its two reads, may change it.
bool FormWriter::read_once(nb::handle operand, const MovedCode& next) const {
    return !is_repeatable_operand(operand) || (!is_fixed(operand) && next.effect);
}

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
            here.moved = moved_from(operand);
        } else if (shared && read_once(operand, plan[j + 1].moved)) {
            here.variable = true;
            here.moved = {true, may_have_effect(operand), may_raise(operand)};
        }
    }
    return plan;
}

nb::object FormWriter::operand_value(nb::handle node, std::size_t j, std::optional<std::size_t> on_path,
                                     const std::vector<OperandPlan>& plan, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    const bool shared = j >= 1 && j + 1 < operands.size();
    // The operand that holds the refused expression is written as what
    // stands for it, which is read once in turn where the chain shares it.
    nb::object value = on_path && *on_path == j ? lower(operands[j], block) : operands[j];
    if (!value.is_valid()) return value;
    // The first operand is evaluated before the code the second moves out.
    if (j == 0) return operands.size() > 1 ? read_before(value, plan[1].moved, block) : value;
    if (plan[j].variable) return value_variable(value, block);
    // What stands for the refused expression is planned only now.
    const bool lowered = on_path && *on_path == j;
    if (lowered && shared && read_once(value, plan[j + 1].moved)) return value_variable(value, block);
    return value;
}

// The comparisons of `node` from the one between operands j - 1 and j on,
// joined by `and`, with `previous` standing for operand j - 1. An operand from
// the third on whose code may have an effect or raise is evaluated only when
// the comparisons before it hold: its statements go under an `if` on their
// outcome.
nb::object FormWriter::compare_from(nb::handle node, std::size_t j, nb::object previous,
                                    std::optional<std::size_t> on_path, const std::vector<OperandPlan>& plan,
                                    nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    nb::object ops = ast::field(node, KX_NAME("ops"));
    const std::size_t last = operands.size() - 1;
    std::vector<nb::object> comparisons;
    for (; j <= last; ++j) {
        if (j >= 2 && plan[j].moved.statements && !plan[j].moved.pure() && !comparisons.empty()) {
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

nb::object FormWriter::lower(nb::handle node, nb::list& block) {
    if (!path_.empty() && path_.back().is(node)) return target_form_.write(*this, block);
    switch (ast::kind(node)) {
        case ast::Kind::BoolOp: {
            nb::object values = ast::field(node, KX_NAME("values"));
            nb::object op = ast::field(node, KX_NAME("op"));
            const std::size_t count = nb::len(values);
            std::size_t i = 0;
            while (i < count && !on_path(values[i])) ++i;
            if (i == count) return {};
            // The moved code goes before the whole test where nothing before
            // it decides whether it runs, or where it neither has an effect
            // nor raises and nothing before it has an effect.
            bool in_place = i == 0 || moved_from(values[i]).pure();
            for (std::size_t k = 0; in_place && k < i; ++k) in_place = !may_have_effect(values[k]);
            nb::list joined;
            if (in_place) {
                for (std::size_t k = 0; k < i; ++k) joined.append(values[k]);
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
            if (on_path(test)) {
                nb::object lowered = lower(test, block);
                return lowered.is_valid() ? replaced(node, "test", lowered) : lowered;
            }
            nb::object body = ast::field(node, KX_NAME("body"));
            const bool in_body = on_path(body);
            const char* branch_field = in_body ? "body" : "orelse";
            nb::object branch = in_body ? body : ast::field(node, KX_NAME("orelse"));
            // Code that neither has an effect nor raises may run whichever
            // branch is taken, where the test changes nothing it reads.
            if (moved_from(branch).pure() && !may_have_effect(test)) {
                nb::object lowered = lower(branch, block);
                return lowered.is_valid() ? replaced(node, branch_field, lowered) : lowered;
            }
            // The result is assigned the other branch first, which declares
            // it before the `if` (a variable first assigned in a block is
            // local to it): only a branch that reads the same whenever it is
            // evaluated, a name or a constant, can be evaluated there.
            nb::object other = in_body ? ast::field(node, KX_NAME("orelse")) : body;
            if (!is_fixed_operand(other)) return {};
            const std::string outcome = new_name("ok");
            block.append(form::assign(outcome, test));
            const std::string result = new_name("r");
            block.append(form::assign(result, other));
            nb::list taken;
            nb::object value = lower(branch, taken);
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
            nb::object second = nb::getattr(node, second_field);
            nb::object kept = read_before(first, moved_from(second), block);
            nb::object lowered = lower(second, block);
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
            // The arguments in order, then the keywords' values.
            nb::object items = ast::field(node, call ? KX_NAME("args") : KX_NAME("elts"));
            nb::object keywords = call ? ast::field(node, KX_NAME("keywords")) : nb::list();
            nb::object holder;
            for (nb::handle item : items)
                if (!holder.is_valid() && on_path(item)) holder = nb::borrow(item);
            for (nb::handle keyword : keywords)
                if (!holder.is_valid() && on_path(ast::field(keyword, KX_NAME("value"))))
                    holder = ast::field(keyword, KX_NAME("value"));
            if (!holder.is_valid()) return {};
            const MovedCode moved = moved_from(holder);
            // The function called is evaluated before its arguments: the
            // object of a method, or the function itself where it is more
            // than a name.
            nb::object new_func = func;
            if (call && ast::kind(func) == ast::Kind::Attribute) {
                nb::object object = ast::field(func, KX_NAME("value"));
                nb::object kept = read_before(object, moved, block);
                if (!kept.is(object)) new_func = replaced(func, "value", kept);
            } else if (call) {
                new_func = read_before(func, moved, block);
            }
            // Each argument before the one that holds the refused expression
            // is read first where it must be.
            nb::list new_items, new_keywords;
            bool found = false;
            auto one_value = [&](nb::handle value) -> nb::object {
                if (found) return nb::borrow(value);
                if (value.is(holder)) {
                    found = true;
                    return lower(value, block);
                }
                if (ast::kind(value) == ast::Kind::Starred)
                    return replaced(value, "value", read_before(ast::field(value, KX_NAME("value")), moved, block));
                return read_before(value, moved, block);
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
            nb::object changed = replaced(node, call ? "args" : "elts", new_items);
            if (!call) return changed;
            if (!new_func.is(func)) changed = replaced(changed, "func", new_func);
            return replaced(changed, "keywords", new_keywords);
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

// `changed`, a copy of the statement `stmt`, with the bodies of `stmt` named
// in angle brackets.
nb::object with_placeholders(nb::handle stmt, nb::object changed) {
    const ast::Kind kind = ast::kind(stmt);
    if (kind == ast::Kind::If) {
        changed = replaced(changed, "body", placeholder_block(ast::field(stmt, KX_NAME("body")),
                                                             diag_text<Diag::note_form_if_body>()));
        return replaced(changed, "orelse", placeholder_block(ast::field(stmt, KX_NAME("orelse")),
                                                            diag_text<Diag::note_form_else_statements>()));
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
// object, the index, and the value there) before its value: where the code
// moved out of the value must come after that read, the target's parts that
// are more than names or constants and its value are read into variables
// first, the operation applied to the variable and the result stored back.
// Null where the statement keeps its target.
std::optional<Rewritten> target_read_first(nb::handle stmt, nb::handle part, FormWriter& writer) {
    nb::object target = ast::field(stmt, KX_NAME("target"));
    const ast::Kind target_kind = ast::kind(target);
    if (target_kind != ast::Kind::Subscript && target_kind != ast::Kind::Attribute) return std::nullopt;
    if (!writer.reads_before(target, writer.moved_from(part))) return std::nullopt;
    nb::list block;
    auto kept = [&](nb::handle node) {
        return writer.is_fixed(node) ? nb::borrow(node) : writer.value_variable(node, block);
    };
    nb::object object = kept(ast::field(target, KX_NAME("value")));
    nb::object place = target_kind == ast::Kind::Subscript
                           ? ast::new_node(ast::Kind::Subscript, object, kept(ast::field(target, KX_NAME("slice"))))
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
    if (kind == ast::Kind::AugAssign)
        if (std::optional<Rewritten> read_first = target_read_first(stmt, part, writer)) return read_first;
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    nb::object changed = with_placeholders(stmt, replaced(stmt, field, value));
    if (kind == ast::Kind::While && nb::len(block) != 0) {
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
    result.one_line = nb::len(block) == 0;
    for (nb::handle statement : block) result.statements.append(statement);
    // An expression statement whose value is now a variable does nothing more.
    if (kind != ast::Kind::Expr || ast::kind(value) != ast::Kind::Name || result.one_line)
        result.statements.append(changed);
    return result;
}

// The statement `stmt` with the refused expression at the end of `path`
// written as `value` in its place, its bodies named in angle brackets; null
// where the path does not lead there from the statement.
nb::object joined_in_place(nb::handle stmt, const std::vector<nb::object>& path, nb::handle value) {
    nb::object changed = nb::borrow(value);
    for (std::size_t k = path.size() - 1; k-- > 0 && changed.is_valid();)
        changed = with_child(path[k], path[k + 1], changed);
    if (changed.is_valid()) changed = with_child(stmt, path.front(), changed);
    return changed.is_valid() ? with_placeholders(stmt, changed) : changed;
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
    FormWriter writer(std::move(new_name), std::move(is_module_name), target);
    writer.set_path(path);
    const bool elif = ast::kind(frame->stmt()) == ast::Kind::If && is_elif(*frame);
    StatementForm result;
    // What the refused expression becomes needs no statements: it takes the
    // expression's place, wherever that stands, and the statement keeps one
    // line.
    if (!writer.target_moved().statements) {
        nb::list none;
        nb::object value = target.write(writer, none);
        nb::object changed =
            value.is_valid() && nb::len(none) == 0 ? joined_in_place(frame->stmt(), path, value) : nb::object();
        if (changed.is_valid()) {
            const std::string text = printed(form::list_of({changed}));
            result.one_line = true;
            result.text = (elif ? "el" : "") + text.substr(0, text.find('\n'));
            return result;
        }
    }
    const std::optional<Rewritten> written = rewritten(frame->stmt(), part, writer);
    if (!written) return std::nullopt;
    const std::string text = printed(written->statements);
    if (written->one_line) {
        result.one_line = true;
        result.text = (elif ? "el" : "") + text.substr(0, text.find('\n'));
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

bool may_raise(nb::handle expr) {
    std::vector<nb::object> pending{nb::borrow(expr)};
    while (!pending.empty()) {
        nb::object node = std::move(pending.back());
        pending.pop_back();
        switch (ast::kind(node)) {
            case ast::Kind::Name:
            case ast::Kind::Constant:
            case ast::Kind::Attribute:
            case ast::Kind::Load:
            case ast::Kind::UnaryOp:
            case ast::Kind::USub:
            case ast::Kind::UAdd:
            case ast::Kind::Not:
            // Comparisons the front end compiles (of numbers, of the same
            // kinds) and their outcomes joined.
            case ast::Kind::Compare:
            case ast::Kind::Eq:
            case ast::Kind::NotEq:
            case ast::Kind::Lt:
            case ast::Kind::LtE:
            case ast::Kind::Gt:
            case ast::Kind::GtE:
            case ast::Kind::Is:
            case ast::Kind::IsNot:
            case ast::Kind::BoolOp:
            case ast::Kind::And:
            case ast::Kind::Or: break;
            default: return true;
        }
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
